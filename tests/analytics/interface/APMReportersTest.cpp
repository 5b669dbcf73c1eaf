// The session, screen-view and ad-exposure reporters over the real front end
// and engine on the virtual runtime: the app's lifecycle comes as the
// runtime's notifications, screen views through the public interface, and
// every event is read back from the SQLite file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FrontEndTestSupport.h"
#include "analytics/MeasurementConfigs.h"
#include "analytics/engine/APMAdExposureReporter.h"
#include "analytics/engine/APMEvent.h"
#include "analytics/engine/APMExperimentManagerProvider.h"
#include "analytics/engine/APMMeasurement.h"
#include "analytics/engine/APMScreenViewReporter.h"
#include "analytics/engine/APMSessionReporter.h"
#include "analytics/interface/APMAnalytics.h"
#include "analytics/configuration/APMEManagerSeam.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "runtime/Application.h"
#include "runtime/Runtime.h"

namespace frontendtest {
namespace {

// Drives the session, screen-view and ad-exposure reporters through a started front end. Each
// helper posts a lifecycle notification or logs an event, then drains the runtime so queued work
// has run before the stored events are read. Tests take a mark at the current number of stored
// events and compare only what came after it, by name and by parameters read with sentinel
// defaults. configure() replaces the remote configuration and the ScriptedFlags object installed
// in SetUp holds the experiment flags, so a test can change switches between lifecycle steps.
// advance() moves the clock, and that is how engagement and exposure durations are produced.
constexpr const char* kEngagementInterval = "measurement.session.event_user_engagement_interval";
constexpr const char* kBackgrounded = "measurement.lifecycle.app_backgrounded_tracking";
// Experiment flags, which decide the engagement reporting switches before
// the remote configuration does.
constexpr const char* kEfficient = "efficient_engagement_reporting_enabled";
constexpr const char* kRedundantRemoval = "redundant_engagement_removal_enabled";

// An experiment manager whose flags the test sets.
class ScriptedFlags final : public APMEManagerSeam,
                            public APMEFlagSource,
                            public std::enable_shared_from_this<ScriptedFlags> {
public:
    // Looked up by flag(); a test can assign or clear it between notifications, as the
    // backgrounding test does to switch efficient reporting off.
    std::map<std::string, rt::Value> flags;

    // Every registration hands back this same object as the flag source, so all registrations read
    // the one flags map; shared_from_this needs the object to be owned by a shared_ptr, as
    // experiments_ is.
    std::shared_ptr<APMEFlagSource> registerSDKProperty(const std::string&, std::int64_t,
                                                       const std::map<std::string, rt::Value>&) override {
        return shared_from_this();
    }
    std::vector<std::int64_t> experimentIDs() const override { return {}; }
    void reset() override {}
    // A name not in the map comes back as nullopt, so an unset flag is reported as absent rather
    // than as false.
    std::optional<rt::Value> flag(const std::string& name) const override {
        auto it = flags.find(name);
        if (it == flags.end()) return std::nullopt;
        return it->second;
    }
    // Reports success without touching the string argument, so snapshot activation never fails
    // here.
    bool activateLatestSnapshot(std::string*) override { return true; }
    void setDelegate(std::weak_ptr<Delegate>) override {}
};

class ReportersTest : public FrontEndTest {
protected:
    // Both installs come before start(); the experiment manager is the member declared below, so
    // the tests keep a handle on its flags.
    void SetUp() override {
        // The real screen-view reporter, listening to the app.
        APMScreenViewReporter::install(nullptr);
        APMExperimentManagerProvider::install(experiments_);
        start();
    }
    std::shared_ptr<ScriptedFlags> experiments_ = std::make_shared<ScriptedFlags>();
    // A refused update fails the test through ASSERT_TRUE; inside a void helper that assertion
    // returns only from the helper, and the calling test goes on.
    void configure(const std::map<std::string, std::string>& settings) {
        auto config = analyticstest::configurationWithSettings(kAppID, settings);
        ASSERT_TRUE(APMMeasurement::sharedInstance()->remoteConfigInstance()->updateMeasurementConfig(config.get()));
    }
    // Draining after posting lets every reaction to the notification, including event storage,
    // finish before the caller reads the store.
    void post(const char* name) {
        runtime().notificationCenter().post(name);
        drain();
    }
    // An empty argument leaves its key out entirely, so screenView("", "") logs a screen_view with
    // no parameters at all.
    void screenView(const std::string& name, const std::string& screenClass) {
        rt::Value::Dictionary parameters;
        if (!name.empty()) parameters.insert_or_assign("screen_name", rt::Value(name));
        if (!screenClass.empty()) parameters.insert_or_assign("screen_class", rt::Value(screenClass));
        APMAnalytics::logEventWithName("screen_view", parameters);
        drain();
    }
    // The events stored from the given index on.
    std::vector<StoredEvent> storedSince(std::size_t first) {
        // Reads the whole store on each call; a first index at or past the end yields an empty
        // vector instead of an invalid range.
        auto all = storedEvents();
        if (first >= all.size()) return {};
        return {all.begin() + static_cast<std::ptrdiff_t>(first), all.end()};
    }
    static std::vector<std::string> namesOf(const std::vector<StoredEvent>& events) {
        std::vector<std::string> names;
        for (const auto& event : events) names.push_back(event.name);
        return names;
    }
    // A missing parameter gives -1, so an absent value fails an equality check against an expected
    // non-negative number instead of throwing.
    static std::int64_t integer(const StoredEvent& event, const std::string& name) {
        const auto& parameters = event.event->parameters();
        auto found = parameters.find(name);
        return found == parameters.end() ? -1 : found->second.int64Value();
    }
    // A missing parameter and a value with no string form both give the empty string.
    static std::string text(const StoredEvent& event, const std::string& name) {
        const auto& parameters = event.event->parameters();
        auto found = parameters.find(name);
        return found == parameters.end() ? "" : found->second.stringValue().value_or("");
    }
    static bool has(const StoredEvent& event, const std::string& name) {
        return event.event->parameters().count(name) > 0;
    }
    // Seconds on the runtime's clock, the clock that advance() moves.
    double now() { return runtime().clock().now(); }
};

TEST_F(ReportersTest, SessionsAndEngagementFollowTheAppsLifecycle) {
    // The first launch: first open, its session and engagement.
    EXPECT_EQ(namesOf(storedEvents()), (std::vector<std::string>{"_f", "_s", "_e"}));
    // 10800000 ms is three hours, the same span that the later advance(10800) covers.
    configure({{kEngagementInterval, "10800000"}});  // milliseconds
    post(rt::app::kDidBecomeActive);
    // Later checks index from this mark so that only events logged after the first launch are
    // compared.
    const std::size_t mark = storedEvents().size();
    EXPECT_EQ(mark, 3u) << "the session of the first open goes on";

    // Two hours in the foreground are reported as one hour.
    advance(2 * 3600);
    post(rt::app::kWillResignActive);
    auto events = storedSince(mark);
    ASSERT_EQ(namesOf(events), (std::vector<std::string>{"_e"}));
    EXPECT_EQ(integer(events[0], "_et"), 3600000);
    EXPECT_EQ(events[0].event->origin(), "auto");

    // Back after longer than the timeout: a new session, numbered on.
    advance(1801);
    const double activation = now();
    post(rt::app::kDidBecomeActive);
    events = storedSince(mark + 1);
    ASSERT_EQ(namesOf(events), (std::vector<std::string>{"_s"}));
    // The session ID is the activation time in whole seconds, truncated by the cast, and the same
    // ID and number are persisted as user properties.
    EXPECT_EQ(integer(events[0], "_sid"), static_cast<std::int64_t>(activation));
    EXPECT_EQ(integer(events[0], "_sno"), 2);
    auto properties = storedProperties();
    EXPECT_EQ(properties.at("_sid").value, rt::Value(static_cast<long long>(activation)));
    EXPECT_EQ(properties.at("_sno").value, rt::Value(2));

    // The engagement timer reports on its own while the app stays active,
    // and cuts nothing when the app is gone.
    advance(10800);
    // mark + 2 skips the resignation's _e and the new _s; the 10800 s advance equals the
    // configured interval, so the timer fires with no notification posted.
    events = storedSince(mark + 2);
    ASSERT_EQ(namesOf(events), (std::vector<std::string>{"_e"}));
    EXPECT_EQ(integer(events[0], "_et"), 3600000);
}

TEST_F(ReportersTest, ResigningWithRedundantEngagementRemovedLogsOnlyAppBackgrounded) {
    configure({{kBackgrounded, "1"}});
    // With both flags on, resigning is expected to put the engagement time into _ab instead of
    // logging _e.
    experiments_->flags = {{kEfficient, rt::Value(true)}, {kRedundantRemoval, rt::Value(true)}};
    post(rt::app::kDidBecomeActive);
    const std::size_t mark = storedEvents().size();
    // 5.25 s in the foreground becomes 5250 ms in the _et of _ab.
    advance(5.25);
    post(rt::app::kWillResignActive);
    auto events = storedSince(mark);
    ASSERT_EQ(namesOf(events), (std::vector<std::string>{"_ab"}));
    EXPECT_EQ(integer(events[0], "_et"), 5250);

    // Without efficient reporting "_e" is logged and "_ab" carries no time.
    experiments_->flags.clear();
    post(rt::app::kDidBecomeActive);
    advance(2);
    post(rt::app::kWillResignActive);
    // mark + 1 skips the first resignation's _ab; the 2 s of this foreground period go to _e as
    // 2000 ms.
    events = storedSince(mark + 1);
    ASSERT_EQ(namesOf(events), (std::vector<std::string>{"_e", "_ab"}));
    EXPECT_EQ(integer(events[0], "_et"), 2000);
    EXPECT_FALSE(has(events[1], "_et"));
}

TEST_F(ReportersTest, ScreenViewsCarryTheirPreviousScreenAndCutEngagement) {
    post(rt::app::kDidBecomeActive);
    const std::size_t mark = storedEvents().size();

    // Taken before logging because the stored timestamp is expected to equal the call time
    // exactly, with no clock movement in between.
    const double firstCall = now();
    screenView("home", "HomeView");
    auto events = storedSince(mark);
    ASSERT_EQ(namesOf(events), (std::vector<std::string>{"_vs"}));
    const auto& first = events[0];
    EXPECT_EQ(first.event->origin(), "app");
    EXPECT_DOUBLE_EQ(first.timestamp, firstCall);
    EXPECT_EQ(text(first, "_sn"), "home");
    EXPECT_EQ(text(first, "_sc"), "HomeView");
    EXPECT_EQ(integer(first, "_mst"), 1);
    // The first screen has no previous instance, so there is no _pi.
    EXPECT_FALSE(has(first, "_pi"));
    // Kept to check that the next screen's ID is this one plus one and that the engagement is
    // charged to this ID.
    const std::int64_t firstID = integer(first, "_si");

    // 3 s later: engagement on the first screen, then the second screen.
    advance(3);
    screenView("settings", "SettingsView");
    // Expected IDs: firstID on the engagement and firstID + 1 on settings, with home's ID, name
    // and class as the previous screen.
    events = storedSince(mark + 1);
    ASSERT_EQ(namesOf(events), (std::vector<std::string>{"_e", "_vs"}));
    EXPECT_EQ(integer(events[0], "_et"), 3000);
    EXPECT_EQ(text(events[0], "_sn"), "home");
    EXPECT_EQ(integer(events[0], "_si"), firstID);
    EXPECT_EQ(integer(events[1], "_si"), firstID + 1);
    EXPECT_EQ(integer(events[1], "_pi"), firstID);
    EXPECT_EQ(text(events[1], "_pn"), "home");
    EXPECT_EQ(text(events[1], "_pc"), "HomeView");

    // Other events carry the current screen.
    APMAnalytics::logEventWithName("tap", {});
    drain();
    // mark + 3 skips the first _vs, the _e and the second _vs.
    events = storedSince(mark + 3);
    ASSERT_EQ(namesOf(events), (std::vector<std::string>{"tap"}));
    EXPECT_EQ(integer(events[0], "_si"), firstID + 1);

    // Under a second on a screen logs no engagement.
    advance(0.5);
    // The empty class leaves screen_class out of the parameters, so the stored _vs has no _sc.
    screenView("about", "");
    // mark + 4 also skips the tap.
    events = storedSince(mark + 4);
    ASSERT_EQ(namesOf(events), (std::vector<std::string>{"_vs"}));
    EXPECT_TRUE(monitor_->hasCode(31014)) << "a screen without class is logged when its event is built";
    EXPECT_EQ(text(events[0], "_sn"), "about");
    EXPECT_FALSE(has(events[0], "_sc"));
}

TEST_F(ReportersTest, BadScreenViewsChangeNothing) {
    post(rt::app::kDidBecomeActive);
    screenView("home", "HomeView");
    const std::size_t mark = storedEvents().size();
    // A copy of the current screen parameters, compared after the two refused views to show that
    // nothing changed.
    const auto before = APMScreenViewReporter::sharedInstance()->screenParameters();

    // A 101-character class and then a 101-character name are each expected to be refused with a
    // code of their own and to store nothing.
    screenView("home", std::string(101, 'c'));
    EXPECT_TRUE(monitor_->hasCode(31028));
    screenView(std::string(101, 'n'), "HomeView");
    EXPECT_TRUE(monitor_->hasCode(31027));
    EXPECT_EQ(storedEvents().size(), mark);
    EXPECT_EQ(APMScreenViewReporter::sharedInstance()->screenParameters(), before);

    // Neither name nor class: "_vs" with the instance ID alone.
    screenView("", "");
    // mark is still the right start because the refused views stored nothing.
    auto events = storedSince(mark);
    ASSERT_EQ(namesOf(events), (std::vector<std::string>{"_vs"}));
    EXPECT_TRUE(has(events[0], "_si"));
    EXPECT_FALSE(has(events[0], "_sn"));
    EXPECT_FALSE(has(events[0], "_sc"));
}

TEST_F(ReportersTest, AdExposureIsCutAtScreenChangesAndNeverUnderASecond) {
    post(rt::app::kDidBecomeActive);
    screenView("home", "HomeView");
    auto ads = APMAdExposureReporter::sharedInstance();
    const std::size_t mark = storedEvents().size();
    // at() and value() throw if the current screen has no integer _si, which fails the test here.
    const std::int64_t homeID = APMScreenViewReporter::sharedInstance()->screenParameters().at("_si").asInt().value();

    // 1.5 s on one screen: one piece of each.
    ads->beginAdUnitExposure("banner");
    drain();
    advance(1.5);
    ads->endAdUnitExposure("banner");
    drain();
    auto events = storedSince(mark);
    // 1.5 s gives an _xt of 1500 ms on both the unit event and the aggregate event, each tagged
    // with home's _si.
    ASSERT_EQ(namesOf(events), (std::vector<std::string>{"_xu", "_xa"}));
    for (const auto& event : events) {
        EXPECT_EQ(event.event->origin(), "am");
        EXPECT_EQ(integer(event, "_xt"), 1500);
        EXPECT_EQ(integer(event, "_si"), homeID);
    }
    EXPECT_EQ(text(events[0], "_ai"), "banner");

    // Under a second: nothing.
    ads->beginAdUnitExposure("banner");
    drain();
    advance(0.5);
    ads->endAdUnitExposure("banner");
    drain();
    // mark + 2 counts only the two events of the first exposure.
    EXPECT_EQ(storedEvents().size(), mark + 2);

    // Two begins need two ends; a screen change cuts the exposure with the
    // previous screen's parameters and restarts it.
    ads->beginAdUnitExposure("banner");
    ads->beginAdUnitExposure("banner");
    drain();
    advance(2);
    screenView("settings", "SettingsView");
    // The screen change stores _e, then the cut pieces for 2 s on home, then the new _vs; both cut
    // pieces carry home's name.
    events = storedSince(mark + 2);
    ASSERT_EQ(namesOf(events), (std::vector<std::string>{"_e", "_xu", "_xa", "_vs"}));
    EXPECT_EQ(integer(events[1], "_xt"), 2000);
    EXPECT_EQ(text(events[1], "_sn"), "home");
    EXPECT_EQ(text(events[2], "_sn"), "home");
    advance(1.25);
    ads->endAdUnitExposure("banner");
    drain();
    // One end after two begins closes nothing, so the count stays at mark + 6.
    EXPECT_EQ(storedEvents().size(), mark + 6);
    ads->endAdUnitExposure("banner");
    drain();
    events = storedSince(mark + 6);
    ASSERT_EQ(namesOf(events), (std::vector<std::string>{"_xu", "_xa"}));
    // The restarted exposure counts from the screen change: 1.25 s gives 1250 ms, on settings.
    EXPECT_EQ(integer(events[0], "_xt"), 1250);
    EXPECT_EQ(text(events[0], "_sn"), "settings");
}

TEST_F(ReportersTest, AdUnitsBeyondTheLimitAndUnknownEndsAreRefused) {
    post(rt::app::kDidBecomeActive);
    auto ads = APMAdExposureReporter::sharedInstance();
    // unit0 to unit99 are begun with no monitor code; the 101st distinct unit brings 1002.
    for (int i = 0; i < 100; ++i) ads->beginAdUnitExposure("unit" + std::to_string(i));
    drain();
    EXPECT_FALSE(monitor_->hasCode(1002));
    ads->beginAdUnitExposure("unit100");
    drain();
    EXPECT_TRUE(monitor_->hasCode(1002));
    // The code for an end with no matching begin is checked with no drain first.
    ads->endAdUnitExposure("never-begun");
    EXPECT_TRUE(monitor_->hasCode(1004));
    // Empty names are expected to give a code for the begin and another for the end.
    ads->beginAdUnitExposure("");
    ads->endAdUnitExposure("");
    EXPECT_TRUE(monitor_->hasCode(1000));
    EXPECT_TRUE(monitor_->hasCode(1003));
}

TEST_F(ReportersTest, NotificationsOutOfOrderAndBadTimeoutsAreHarmless) {
    // Resignation before any activation, twice, then two activations.
    post(rt::app::kWillResignActive);
    post(rt::app::kWillResignActive);
    post(rt::app::kDidBecomeActive);
    post(rt::app::kDidBecomeActive);
    EXPECT_EQ(namesOf(storedEvents()), (std::vector<std::string>{"_f", "_s", "_e"}));

    auto sessions = APMMeasurement::sharedInstance()->sessionReporter();
    // A negative interval is reported and stored as 0.0.
    APMAnalytics::setSessionTimeoutInterval(-5);
    drain();
    EXPECT_TRUE(monitor_->hasCode(33001));
    EXPECT_EQ(sessions->timeoutSessionInterval(), 0.0);
    // With timeout 0 any elapsed clock time expires the session.
    advance(0.001);
    EXPECT_TRUE(sessions->isSessionExpired());

    // A huge timeout keeps the session through a month in the background.
    APMAnalytics::setSessionTimeoutInterval(1e300);
    // 1e300 s far exceeds the 2592000 s advanced, so the session stays unexpired.
    post(rt::app::kWillResignActive);
    advance(86400 * 30);
    EXPECT_FALSE(sessions->isSessionExpired());
}

}  // namespace
}  // namespace frontendtest
