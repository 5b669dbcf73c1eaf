// The analytics front end over the real engine on the virtual runtime: the
// queues, start, stamping, collection switches, sessions, user data,
// listeners and URLs, with their stored effects read back from the SQLite
// file and the plist files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FrontEndTestSupport.h"
#include "analytics/MeasurementConfigs.h"
#include "analytics/engine/APMMeasurement.h"
#include "analytics/interface/APMAnalytics.h"
#include "analytics/interface/APMBackgroundURLSessionHandler.h"
#include "analytics/interface/APMClassRegistry.h"
#include "analytics/interface/APMInAppPurchaseTransactionReporter.h"
#include "analytics/interface/APMPaymentQueue.h"
#include "analytics/foundation/APMMainBundle.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "runtime/Runtime.h"

namespace frontendtest {
namespace {

class AnalyticsFrontEndTest : public FrontEndTest {
protected:
    // Pushes a configuration built from these settings for kAppID into the running controller's
    // remote config, so it needs a started controller; ASSERT_TRUE ends the test if the update is
    // refused.
    void configure(const std::map<std::string, std::string>& settings) {
        auto config = analyticstest::configurationWithSettings(kAppID, settings);
        ASSERT_TRUE(APMMeasurement::sharedInstance()->remoteConfigInstance()->updateMeasurementConfig(config.get()));
    }
    // Counts matching monitor reports, unlike hasCode, so a test can tell one report from several,
    // as the check for exactly one 25015 does.
    int reportsWithCode(std::int64_t code) {
        int n = 0;
        for (const auto& report : monitor_->reports) n += report.code == code;
        return n;
    }
};

// Calls made before start are held and replayed in call order once start runs, with the user
// property keeping the "app" origin of the public setter.
TEST_F(AnalyticsFrontEndTest, CallsBeforeStartWaitUntilStartAndArriveInOrder) {
    APMAnalytics::logEventWithName("first", {{"n", 1}});
    APMAnalytics::logEventWithOrigin("app", "second", {{"n", 2}});
    APMAnalytics::setUserPropertyString(rt::Value("gold"), "tier");
    APMAnalytics::logEventWithName("third", {{"n", 3}});
    // However long nobody starts the SDK, nothing leaves the operation queue.
    advance(3600);
    // An hour of virtual time without start creates no controller, so the queued calls cannot have
    // reached any store yet.
    EXPECT_FALSE(APMMeasurement::hasSharedInstance());

    // start drains the held calls, which is why the three names appear here without a separate
    // drain.
    start();
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"first", "second", "third"}));
    auto events = storedEvents();
    // Replayed events keep non-decreasing timestamps, so replay does not reorder them by time.
    for (std::size_t i = 1; i < events.size(); ++i) EXPECT_LE(events[i - 1].timestamp, events[i].timestamp);
    auto properties = storedProperties();
    ASSERT_TRUE(properties.count("tier"));
    EXPECT_EQ(properties["tier"].value, rt::Value("gold"));
    EXPECT_EQ(properties["tier"].origin, "app");
}

// Once a controller exists, a second start with another app ID and the deactivation option changes
// nothing but the monitor's log tag.
TEST_F(AnalyticsFrontEndTest, SecondStartOnlyChecksAndTakesTheLogTag) {
    int willStart = 0;
    // Held in a const for the whole test so the observer keeps counting across both start calls.
    const auto willStartObserver = runtime().notificationCenter().addObserver(
        APMAnalytics::kWillStartNotification, [&](const rt::Notification&) { ++willStart; });
    start();
    auto controller = APMMeasurement::sharedInstance();
    ASSERT_TRUE(controller);
    EXPECT_EQ(willStart, 1);

    // Both the different app ID and the deactivation option here are expected to be ignored, since
    // the controller, its app ID and its enabled state stay as they were.
    APMAnalytics::startWithAppID("1:999:ios:other", "fa",
                                 {{APMAnalytics::kOptionLogTag, "<SecondTag>"},
                                  {APMAnalytics::kOptionCollectionDeactivated, true}});
    drain();
    EXPECT_EQ(willStart, 1);
    EXPECT_EQ(APMMeasurement::sharedInstance(), controller);
    EXPECT_EQ(controller->appID(), kAppID);
    EXPECT_TRUE(controller->isEnabled());
    EXPECT_EQ(APMMeasurement::monitor()->logTag(), "<SecondTag>");

    APMAnalytics::logEventWithName("after", {});
    drain();
    // Only the event logged after the second start is stored, so neither start call stores events
    // of its own in this setup.
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"after"}));
}

// Each case builds conditions in which start is refused with its own monitor code and no
// controller is created, even though a call is waiting.
TEST_F(AnalyticsFrontEndTest, StartRefusals) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& bundle)> setUp;
        const char* origin;
        std::int64_t code;
    };
    const std::vector<Case> cases = {
        {"older library", [](const auto&) { APMClassRegistry::registerClassName("RIDADatabase"); }, "fa", 25029},
        {"public interface present, other origin", [](const auto&) {}, "am", 25026},
        {"service file without the public interface",
         [](const std::filesystem::path& bundle) {
             APMClassRegistry::unregisterClassName("RIDAzeruredu");
             std::filesystem::create_directories(bundle);
             std::ofstream(bundle / "RureriService-Info.plist") << rt::Value(rt::Value::Dictionary{}).toPlistXML();
         },
         "fa", 25027},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own virtual runtime, which the case later runs until idle, together
        // with a newly installed recording monitor, so codes from one case are not seen by the
        // next.
        auto runtime = rt::Runtime::createVirtual();
        monitor_ = analyticstest::RecordingMonitor::install(analyticstest::RecordingMonitor::silentLogger());
        // A bundle directory named after the case keeps the plist of the third case away from the
        // others.
        const auto bundle = home_.path() / c.name;
        APMMainBundle::current().setBundlePath(bundle);
        // Registered before setUp so that the third case can unregister it and the other two start
        // with it present.
        APMClassRegistry::registerClassName("RIDAzeruredu");
        c.setUp(bundle);
        // A call is queued before start so the test shows that a waiting call does not by itself
        // produce a controller.
        APMAnalytics::logEventWithName("waiting", {});
        APMAnalytics::startWithAppID(kAppID, c.origin, {});
        runtime->runUntilIdle();
        EXPECT_TRUE(monitor_->hasCode(c.code));
        EXPECT_FALSE(APMMeasurement::hasSharedInstance());
    }
}

TEST_F(AnalyticsFrontEndTest, BadStartOptionsAreLoggedAndStartGoesOn) {
    // The second name is one character over the limit of event names.
    start({{APMAnalytics::kOptionLogTag, ""},
           {APMAnalytics::kOptionSafelistedEvents, rt::Value::Array{"ok", std::string(41, 'n')}}});
    // Each bad option is reported to the monitor with its own code, and start still goes on to
    // create the controller.
    EXPECT_TRUE(monitor_->hasCode(25030));
    EXPECT_TRUE(monitor_->hasCode(25035));
    ASSERT_TRUE(APMMeasurement::sharedInstance());
    // The whole list is dropped, so nothing is safelisted.
    EXPECT_TRUE(APMMeasurement::sharedInstance()->safelistedEvents().empty());
}

// screen_view events go to the screen reporter synchronously, with no drain and no controller,
// stamped with the current virtual clock time.
TEST_F(AnalyticsFrontEndTest, ScreenViewGoesToTheReporterEvenBeforeStart) {
    APMAnalytics::logEventWithName("screen_view", {{"screen_name", "Menu"}});
    APMAnalytics::logInternalEventWithOrigin("auto", "screen_view", {{"screen_name", "Launch"}});
    // Both the public and the internal path reach the reporter, in call order.
    ASSERT_EQ(screens_->views.size(), 2u);
    EXPECT_EQ(screens_->views[0].parameters.at("screen_name"), rt::Value("Menu"));
    EXPECT_EQ(screens_->views[0].timestamp, runtime().clock().now());
    EXPECT_EQ(screens_->views[1].parameters.at("screen_name"), rt::Value("Launch"));
    start();
    // After start nothing is stored for them, so screen_view events go only to the reporter here.
    EXPECT_TRUE(storedNames().empty());
}

// The current screen's three parameters are added together to events that do not set "_sn", and
// none of them is added to one that does.
TEST_F(AnalyticsFrontEndTest, ScreenParametersAreAddedUnlessTheEventNamesItsScreen) {
    start();
    // Sets what the fake screen reporter presents as the current screen, which the front end reads
    // when it logs later events.
    screens_->screen = {{"_sn", "Menu"}, {"_sc", "MenuView"}, {"_si", 7}};
    APMAnalytics::logEventWithName("plain", {});
    // Only internal events may carry internal parameters such as "_sn".
    APMAnalytics::logInternalEventWithOrigin("app", "named", {{"_sn", "Own"}});
    drain();
    auto events = storedEvents();
    std::map<std::string, APMParameters> byName;
    for (const auto& row : events) {
        // Rows without a decoded event are skipped; keying by name keeps the last row of each
        // name.
        if (row.event) byName[row.name] = row.event->parameters();
    }
    ASSERT_TRUE(byName.count("plain") && byName.count("named"));
    EXPECT_EQ(byName["plain"].at("_sn").stringValue(), "Menu");
    EXPECT_EQ(byName["plain"].at("_sc").stringValue(), "MenuView");
    EXPECT_EQ(byName["plain"].at("_si").int64Value(), 7);
    EXPECT_EQ(byName["named"].at("_sn").stringValue(), "Own");
    EXPECT_FALSE(byName["named"].count("_sc"));
    EXPECT_FALSE(byName["named"].count("_si"));
}

// Each bad name becomes one "_err" event instead of the named event, so four calls give four error
// rows and no other stored names.
TEST_F(AnalyticsFrontEndTest, BadPublicEventNamesSendErrorEvents) {
    start();
    APMAnalytics::logEventWithName("", {});
    // A name of 1 << 20, that is 1048576, characters, far over any name limit.
    APMAnalytics::logEventWithName(std::string(1 << 20, 'x'), {});
    APMAnalytics::logEventWithName("rozivide_campaign", {});
    APMAnalytics::logEventWithName("_internal", {});
    drain();
    // A reserved prefix: 13; empty, too long or internal-looking: 2.
    auto codes = storedErrorCodes();
    EXPECT_EQ(codes.size(), 4u);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 13), 1);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 2), 3);
    for (const auto& name : storedNames()) EXPECT_EQ(name, "_err");
}

// The deactivation start option wins over a later enable call, yet that call is still written to
// the app's standard defaults suite.
TEST_F(AnalyticsFrontEndTest, DeactivatedCollectionStaysOffButTheSwitchPersists) {
    start({{APMAnalytics::kOptionCollectionDeactivated, true}});
    auto controller = APMMeasurement::sharedInstance();
    ASSERT_TRUE(controller);
    EXPECT_FALSE(controller->isEnabled());

    // An enable request made after a deactivated start.
    APMAnalytics::setAnalyticsEnabled(true, true);
    drain();
    EXPECT_FALSE(controller->isEnabled());
    // The front end's own flag stays off too: listeners hear only events of
    // an enabled collection.
    std::vector<std::string> heard;
    APMAnalytics::addLogEventListener([&](const APMEvent& event) { heard.push_back(event.name()); });
    APMAnalytics::logEventWithName("ignored", {});
    drain();
    EXPECT_TRUE(heard.empty());
    // The controller never initialized its components, and the stored names below confirm that
    // nothing was stored.
    EXPECT_FALSE(controller->didInitializeComponents());
    EXPECT_TRUE(storedNames().empty());
    // The app's own preferences keep the switch: 1 enabled.
    auto app = readPlistFile(home_.path() / "defaults" / (std::string(rt::Runtime::kStandardSuite) + ".plist"));
    ASSERT_TRUE(app.count("/rureri/measurement/measurement_enabled_state"));
    EXPECT_EQ(app.at("/rureri/measurement/measurement_enabled_state").asInt(), 1);
}

// Enable and disable requests arrive as notifications whose sender must be the object passed in
// the configuration option; a later setAnalyticsEnabled call still switches collection back on.
TEST_F(AnalyticsFrontEndTest, CollectionSwitchesAndTheConfigurationNotification) {
    static int configuration;
    // The option carries the static int's address as an integer, and the notification's sender is
    // compared with that address.
    start({{APMAnalytics::kOptionConfiguration, static_cast<long long>(reinterpret_cast<std::intptr_t>(&configuration))}});
    auto controller = APMMeasurement::sharedInstance();
    ASSERT_TRUE(controller && controller->isEnabled());

    // Posts from the configuration object with the given user info and drains so the switch has
    // taken effect before the checks.
    auto post = [&](rt::Value::Dictionary info) {
        runtime().notificationCenter().post(APMAnalytics::kConfigurationSetEnabledNotification, &configuration,
                                            std::move(info));
        drain();
    };
    // The user info key is the notification name itself; false switches collection off.
    post({{APMAnalytics::kConfigurationSetEnabledNotification, false}});
    EXPECT_FALSE(controller->isEnabled());
    APMAnalytics::logEventWithName("while_off", {});
    drain();
    // A text value instead of a bool is reported with 25000 and leaves collection off.
    post({{APMAnalytics::kConfigurationSetEnabledNotification, "YES"}});
    EXPECT_TRUE(monitor_->hasCode(25000));
    EXPECT_FALSE(controller->isEnabled());
    // Another sender's notification is not the configuration's.
    static int other;
    // The same payload from another sender is not acted on.
    runtime().notificationCenter().post(APMAnalytics::kConfigurationSetEnabledNotification, &other,
                                        {{APMAnalytics::kConfigurationSetEnabledNotification, true}});
    drain();
    EXPECT_FALSE(controller->isEnabled());

    APMAnalytics::setAnalyticsEnabled(true);
    drain();
    EXPECT_TRUE(controller->isEnabled());
    APMAnalytics::logEventWithName("while_on", {});
    drain();
    // "while_off" was dropped while collection was off, so only the later event is stored.
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"while_on"}));
}

// The session ID completion runs on the default global queue in each case: before start with error
// 13, after start with the "_sid" value, and with the API switched off by configuration.
TEST_F(AnalyticsFrontEndTest, SessionIDAnswersOnTheDefaultGlobalQueue) {
    struct Answer {
        std::int64_t id = -1;
        std::optional<APMError> error;
        bool onGlobalQueue = false;
    };
    auto ask = [&] {
        // Shared so the completion, which may run later on another queue, writes into storage that
        // outlives it.
        auto answer = std::make_shared<std::optional<Answer>>();
        APMAnalytics::sessionIDWithCompletion([this, answer](std::int64_t id, std::optional<APMError> error) {
            *answer = Answer{id, error, runtime().global(rt::QoS::Default).isCurrent()};
        });
        drain();
        EXPECT_TRUE(answer->has_value());
        // value_or returns the default Answer, with id -1, when no answer came, so the later
        // checks fail instead of reading an empty optional.
        return answer->value_or(Answer{});
    };

    auto before = ask();
    EXPECT_EQ(before.id, 0);
    ASSERT_TRUE(before.error);
    EXPECT_EQ(before.error->code, 13);
    EXPECT_EQ(before.error->description, "Analytics uninitialized");
    EXPECT_TRUE(before.onGlobalQueue);

    start();
    // Stores the value the next query reads as the session ID.
    APMAnalytics::sharedInstance()->setInternalUserProperty(rt::Value(1234567), "_sid", "auto");
    drain();
    auto value = ask();
    EXPECT_EQ(value.id, 1234567);
    EXPECT_FALSE(value.error);
    EXPECT_TRUE(value.onGlobalQueue);

    // The remote setting "0" switches the session ID API off without stopping the controller.
    configure({{"measurement.api.session_id", "0"}});
    auto disabled = ask();
    EXPECT_EQ(disabled.id, 0);
    ASSERT_TRUE(disabled.error);
    EXPECT_EQ(disabled.error->description, "Session ID API disabled");
    EXPECT_TRUE(disabled.onGlobalQueue);

    // A null completion cannot be answered and is reported to the monitor with 25050.
    APMAnalytics::sessionIDWithCompletion(nullptr);
    EXPECT_TRUE(monitor_->hasCode(25050));
}

// setUserData holds back the operation queue for kUserDataOperationQueuePauseSeconds, so later
// calls stay queued until that much virtual time passes; with collection off the call is reported
// with 25044.
TEST_F(AnalyticsFrontEndTest, UserDataPausesTheOperationQueueForHalfASecond) {
    start();
    APMAnalytics::setUserData({{"email_address", "someone@example.com"}});
    APMAnalytics::logEventWithName("after_user_data", {});
    drain();
    // Draining alone does not release the queue while the pause lasts.
    EXPECT_TRUE(storedNames().empty());
    advance(APMAnalytics::kUserDataOperationQueuePauseSeconds);
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"after_user_data"}));

    APMAnalytics::setAnalyticsEnabled(false);
    drain();
    // setUserData with collection off, which the test expects to be reported after the pause.
    APMAnalytics::setUserData({{"email_address", "someone@example.com"}});
    advance(APMAnalytics::kUserDataOperationQueuePauseSeconds);
    EXPECT_TRUE(monitor_->hasCode(25044));
}

// Default parameters are merged into events logged while they are set, and std::nullopt clears
// them for later events.
TEST_F(AnalyticsFrontEndTest, DefaultParametersReachStoredEvents) {
    start();
    APMAnalytics::setDefaultEventParameters(rt::Value::Dictionary{{"channel", "beta"}});
    APMAnalytics::logEventWithName("with_default", {{"own", 1}});
    APMAnalytics::setDefaultEventParameters(std::nullopt);
    APMAnalytics::logEventWithName("without_default", {});
    drain();
    std::map<std::string, APMParameters> byName;
    for (const auto& row : storedEvents()) {
        if (row.event) byName[row.name] = row.event->parameters();
    }
    ASSERT_TRUE(byName.count("with_default") && byName.count("without_default"));
    EXPECT_EQ(byName["with_default"].at("channel").stringValue(), "beta");
    EXPECT_EQ(byName["with_default"].at("own").int64Value(), 1);
    EXPECT_FALSE(byName["without_default"].count("channel"));
}

// Listeners hear stored events; while an interceptor is set, events go to it instead of the store,
// already carrying the screen parameters; removing listeners and clearing the interceptor stop
// both.
TEST_F(AnalyticsFrontEndTest, InterceptorAndListeners) {
    start();
    std::vector<std::string> heard;
    auto token = APMAnalytics::addLogEventListener([&](const APMEvent& event) { heard.push_back(event.name()); });
    ASSERT_TRUE(token);
    APMAnalytics::logEventWithName("heard", {});
    drain();
    EXPECT_EQ(heard, (std::vector<std::string>{"heard"}));

    std::vector<std::pair<std::string, APMParameters>> intercepted;
    // The interceptor receives raw dictionary values; this converts those APMValue can take and
    // drops the rest.
    APMAnalytics::setLogEventInterceptor(
        [&](const std::string&, const std::string& name, const rt::Value::Dictionary& parameters, double) {
            APMParameters values;
            for (const auto& [key, value] : parameters) {
                if (auto made = APMValue::valueFromObject(value)) values.emplace(key, *made);
            }
            intercepted.emplace_back(name, values);
        });
    screens_->screen = {{"_sn", "Menu"}};
    APMAnalytics::logEventWithName("taken", {{"k", "v"}});
    drain();
    ASSERT_EQ(intercepted.size(), 1u);
    EXPECT_EQ(intercepted[0].first, "taken");
    EXPECT_EQ(intercepted[0].second.at("_sn").stringValue(), "Menu");
    // The intercepted event was not stored, so only the earlier "heard" is found.
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"heard"}));

    // A second removal of the same token, a removal with no token, a null listener and a null
    // interceptor; the monitor codes below are expected from these calls.
    APMAnalytics::removeLogEventListener(token);
    APMAnalytics::removeLogEventListener(token);
    APMAnalytics::removeLogEventListener(std::nullopt);
    EXPECT_FALSE(APMAnalytics::addLogEventListener(nullptr));
    APMAnalytics::setLogEventInterceptor(nullptr);
    APMAnalytics::logEventWithName("unheard", {});
    drain();
    EXPECT_EQ(heard, (std::vector<std::string>{"heard"}));
    // 25015 is expected exactly once, while 25013 and 25012 are expected at least once.
    EXPECT_EQ(reportsWithCode(25015), 1);
    EXPECT_TRUE(monitor_->hasCode(25013));
    EXPECT_TRUE(monitor_->hasCode(25012));
}

// Removing a token when no listener was ever added is reported with 25014.
TEST_F(AnalyticsFrontEndTest, RemovingAListenerBeforeAnyWasAdded) {
    start();
    APMAnalytics::removeLogEventListener(APMAnalytics::LogEventListenerToken{42});
    drain();
    EXPECT_TRUE(monitor_->hasCode(25014));
}

// The open-URL listener hears URLs opened before and after start, but a user activity's webpage
// URL does not reach it.
TEST_F(AnalyticsFrontEndTest, OpenURLListenerHearsEveryOpenedURL) {
    std::vector<std::string> opened;
    APMAnalytics::setOpenURLListener([&](const std::string& url) { opened.push_back(url); });
    APMAnalytics::handleOpenURL("stereovane://launch");
    drain();
    start();
    APMAnalytics::handleOpenURL("stereovane://menu");
    APMAnalytics::handleUserActivity(rt::Value::Dictionary{{"webpageURL", "https://quorix.example/x"}});
    drain();
    EXPECT_EQ(opened, (std::vector<std::string>{"stereovane://launch", "stereovane://menu"}));
}

// A numeric "_aeid" text from origin "am" is stored as a number, while a text that is not a number
// stays text and is reported with 25024.
TEST_F(AnalyticsFrontEndTest, AdEventIDTextBecomesANumberForTheAdLibrary) {
    start();
    std::vector<rt::Value> ids;
    APMAnalytics::setLogEventInterceptor(nullptr);
    auto token = APMAnalytics::addLogEventListener([&](const APMEvent& event) {
        auto found = event.parameters().find("_aeid");
        if (found != event.parameters().end()) ids.push_back(found->second.value());
    });
    (void)token;
    APMAnalytics::sharedInstance()->instanceLogInternalEventWithOrigin("am", "_ae", {{"_aeid", "123"}});
    APMAnalytics::sharedInstance()->instanceLogInternalEventWithOrigin("am", "_ae", {{"_aeid", "12ab"}});
    drain();
    EXPECT_TRUE(monitor_->hasCode(25024));
    // Events of the ad library never reach the listeners; the stored rows
    // show the values.
    std::vector<rt::Value> stored;
    for (const auto& row : storedEvents()) {
        if (row.name != "_ae" || !row.event) continue;
        stored.push_back(row.event->parameters().at("_aeid").value());
    }
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0], rt::Value(123));
    EXPECT_EQ(stored[1], rt::Value("12ab"));
    EXPECT_TRUE(ids.empty());
}

// Property queries answer on the queue passed in, and the bad-argument calls are each reported
// while the one with no queue still answers with an empty dictionary.
TEST_F(AnalyticsFrontEndTest, UserPropertyQueriesAnswerOnTheGivenQueue) {
    start();
    APMAnalytics::setUserPropertyString(rt::Value("gold"), "tier");
    APMAnalytics::setUserAttributeNumber(rt::Value(2.5), "ratio");
    // Shared so callbacks that run later on the main queue write into storage that outlives the
    // call.
    auto answers = std::make_shared<std::vector<rt::Value::Dictionary>>();
    auto& main = runtime().main();
    APMAnalytics::userPropertiesIncludingInternal(false, &main, [&, answers](const rt::Value::Dictionary& d) {
        EXPECT_TRUE(main.isCurrent());
        answers->push_back(d);
    });
    std::int64_t max = 0;
    // The test expects a maximum of 25 user properties for origin "fiam".
    APMAnalytics::sharedInstance()->maxUserPropertiesForOrigin("fiam", &main, [&](std::int64_t n) { max = n; });
    drain();
    ASSERT_EQ(answers->size(), 1u);
    EXPECT_EQ(answers->at(0).at("tier"), rt::Value("gold"));
    EXPECT_EQ(answers->at(0).at("ratio"), rt::Value(2.5));
    EXPECT_EQ(max, 25);

    // No queue: an empty dictionary is still delivered.
    APMAnalytics::userPropertiesIncludingInternal(false, nullptr, [&](const rt::Value::Dictionary& d) {
        answers->push_back(d);
    });
    // With a null callback, an empty origin or a null queue, each of these calls is expected to
    // produce one of the codes checked below.
    APMAnalytics::userPropertiesIncludingInternal(false, &main, nullptr);
    APMAnalytics::sharedInstance()->maxUserPropertiesForOrigin("", &main, [](std::int64_t) {});
    APMAnalytics::sharedInstance()->maxUserPropertiesForOrigin("fiam", nullptr, [](std::int64_t) {});
    APMAnalytics::sharedInstance()->maxUserPropertiesForOrigin("fiam", &main, nullptr);
    drain();
    ASSERT_EQ(answers->size(), 2u);
    EXPECT_TRUE(answers->at(1).empty());
    for (std::int64_t code : {25006, 25007, 25009, 25010, 25011}) EXPECT_TRUE(monitor_->hasCode(code)) << code;

    // With collection off, the query answers with an empty dictionary and reports 25008.
    APMAnalytics::setAnalyticsEnabled(false);
    APMAnalytics::userPropertiesIncludingInternal(true, &main, [&](const rt::Value::Dictionary& d) {
        answers->push_back(d);
    });
    drain();
    ASSERT_EQ(answers->size(), 3u);
    EXPECT_TRUE(answers->at(2).empty());
    EXPECT_TRUE(monitor_->hasCode(25008));
}

// Fake payment queue: observers are kept as weak_ptr so the fake does not keep APMAnalytics alive,
// and removals are only counted.
class RecordingPaymentQueue final : public APMPaymentQueue {
public:
    void addTransactionObserver(std::weak_ptr<APMAnalytics> observer) override { observers.push_back(observer); }
    void removeTransactionObserver(const APMAnalytics*) override { ++removals; }
    std::vector<std::weak_ptr<APMAnalytics>> observers;
    int removals = 0;
};

// Fake reporter that records each forwarded batch with its queue and each directly reported
// product with its quantity.
class RecordingPurchaseReporter final : public APMInAppPurchaseTransactionReporter {
public:
    void paymentQueue(std::shared_ptr<APMPaymentQueue> queue,
                      const std::vector<APMPaymentTransaction>& transactions) override {
        batches.emplace_back(queue, transactions);
    }
    void reportTransactionWithProductID(const std::string& productID, std::int64_t quantity, const std::string&,
                                        const std::string&, double, const rt::Value&, const rt::Value&,
                                        const rt::Value&) override {
        reported.emplace_back(productID, quantity);
    }
    std::vector<std::pair<std::shared_ptr<APMPaymentQueue>, std::vector<APMPaymentTransaction>>> batches;
    std::vector<std::pair<std::string, std::int64_t>> reported;
};

// start registers the shared APMAnalytics as the payment queue's observer; it passes only
// purchased transactions on to the reporter while collection is on, while direct transaction
// reports reach the reporter either way.
TEST_F(AnalyticsFrontEndTest, PurchasesReachTheReporterThroughTheDuplicateFilter) {
    auto paymentQueue = std::make_shared<RecordingPaymentQueue>();
    APMPaymentQueue::install(paymentQueue);
    auto reporter = std::make_shared<RecordingPurchaseReporter>();
    APMInAppPurchaseTransactionReporter::install(reporter);
    start();
    ASSERT_EQ(paymentQueue->observers.size(), 1u);
    auto observer = paymentQueue->observers[0].lock();
    ASSERT_EQ(observer, APMAnalytics::sharedInstance());

    APMPaymentTransaction purchased;
    purchased.transactionState = APMPaymentTransaction::kStatePurchased;
    purchased.productIdentifier = "lens.pack";
    APMPaymentTransaction failed = purchased;
    failed.transactionState = APMPaymentTransaction::kStateFailed;
    // A purchased and a failed copy of the same product; only the purchased one reaches the
    // reporter.
    observer->paymentQueue(paymentQueue, {purchased, failed});
    drain();
    ASSERT_EQ(reporter->batches.size(), 1u);
    EXPECT_EQ(reporter->batches[0].first, paymentQueue);
    ASSERT_EQ(reporter->batches[0].second.size(), 1u);
    EXPECT_EQ(reporter->batches[0].second[0].productIdentifier, "lens.pack");

    // Nothing is filtered or reported while collection is off.
    APMAnalytics::setAnalyticsEnabled(false);
    observer->paymentQueue(paymentQueue, {purchased});
    drain();
    EXPECT_EQ(reporter->batches.size(), 1u);

    // Reported with no drain and with collection off, and the reporter still gets it.
    APMAnalytics::logTransactionWithProductID("lens.pack", 2, "t1", "t0", 1700000000, rt::Value(), rt::Value(),
                                              rt::Value());
    EXPECT_EQ(reporter->reported, (std::vector<std::pair<std::string, std::int64_t>>{{"lens.pack", 2}}));
}

// maybeEnableTagManager calls the class's "initializeSharedInstance" message only when the class
// is registered, answers the message and has a body; an answer without a body is reported with
// 25016.
TEST_F(AnalyticsFrontEndTest, TagManagerIsStartedWhenItsClassIsPresent) {
    struct Case {
        const char* name;
        bool present;
        bool answers;
        bool implemented;
        bool initialized;
        bool logged;
    };
    const std::vector<Case> cases = {
        {"absent", false, false, false, false, false},
        {"present, not answering", true, false, false, false, false},
        {"present and answering", true, true, true, true, false},
        {"answering without an implementation", true, true, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        monitor_->reports.clear();
        bool initialized = false;
        APMClassRegistry::ClassMessages messages;
        if (c.answers) {
            // An empty std::function stands for a message the class answers without an
            // implementation.
            messages["initializeSharedInstance"] =
                c.implemented ? std::function<void()>([&] { initialized = true; }) : std::function<void()>();
        }
        if (c.present) {
            APMClassRegistry::registerClassName("RTMManager", messages);
        } else {
            APMClassRegistry::unregisterClassName("RTMManager");
        }
        // Synchronous: the checks follow with no drain.
        APMAnalytics::maybeEnableTagManager();
        EXPECT_EQ(initialized, c.initialized);
        EXPECT_EQ(monitor_->hasCode(25016), c.logged);
    }
}

// Without an installed handler the completion runs at once; with one, it is handed to the handler
// and runs only when the handler calls it.
TEST_F(AnalyticsFrontEndTest, BackgroundURLSessionEventsAreDoneAtOnceWithoutBackgroundSessions) {
    bool completed = false;
    APMAnalytics::handleEventsForBackgroundURLSession("com.quorix.upload", [&] { completed = true; });
    EXPECT_TRUE(completed);

    struct Recording final : APMBackgroundURLSessionHandler {
        void handleEventsForBackgroundURLSessionID(const std::string& id, rt::Block done) override {
            ids.push_back(id);
            pending = std::move(done);
        }
        std::vector<std::string> ids;
        rt::Block pending;
    };
    auto handler = std::make_shared<Recording>();
    APMBackgroundURLSessionHandler::install(handler);
    completed = false;
    APMAnalytics::handleEventsForBackgroundURLSession("com.quorix.upload", [&] { completed = true; });
    EXPECT_EQ(handler->ids, (std::vector<std::string>{"com.quorix.upload"}));
    EXPECT_FALSE(completed);
    handler->pending();
    EXPECT_TRUE(completed);
}

// ad_personalization consent is written to the persisted configuration as the boolean
// allow_personalized_ads value, false for "denied" and true for "granted".
TEST_F(AnalyticsFrontEndTest, AdPersonalizationConsentSetsTheAllowPersonalizedAdsProperty) {
    start();
    const std::string key = "/rureri/measurement/allow_personalized_ads";
    auto status = [](const char* text) {
        return APMConsentSettings{{"ad_personalization", APMValue(APMValueType::String, rt::Value(text))}};
    };
    APMAnalytics::setConsent(status("denied"));
    // Five virtual seconds let the persisted configuration be written before the file is read.
    advance(5);
    auto persisted = persistedConfigFile();
    ASSERT_TRUE(persisted.count(key));
    EXPECT_EQ(persisted.at(key), rt::Value(false));
    APMAnalytics::setConsent(status("granted"));
    advance(5);
    EXPECT_EQ(persistedConfigFile().at(key), rt::Value(true));
}

}  // namespace
}  // namespace frontendtest
