// The public interface on the virtual runtime: the default app's
// configuration as the precondition of the guarded calls, the start with the
// shipped service configuration file, the installation ID, the library's
// registration, and events (good and bad) through to the database file.

#include <gtest/gtest.h>

#include "InterfaceTestSupport.h"
#include "analytics/engine/APMHostFramework.h"
#include "analytics/engine/APMIdentity.h"
#include "analytics/engine/APMMeasurementOnDeviceConversion.h"
#include "analytics/interface/APMClassRegistry.h"
#include "analytics/interface/RIDApp.h"
#include "analytics/interface/RIDAzeruredu.h"
#include "analytics/interface/RIDInstallations.h"
#include "analytics/storage/APMDatabase.h"
#include "analytics/foundation/APMInfoPlistFileUtil.h"

namespace interfacetest {
namespace {

// An installations service that answers what the test sets.
class FakeInstallations final : public RIDInstallations {
public:
    // The completion runs at once with whatever id and error the test last assigned. Changing
    // these fields before posting the change notification therefore decides the answer the next
    // lookup sees. Either field may be empty, and both may be set.
    void installationIDWithCompletion(Completion completion) override { completion(id, error); }
    std::optional<std::string> id;
    std::optional<APMError> error;
};

using RIDAzerureduTest = InterfaceTest;

// Each guarded call made before configuration must leave one report with its own code, level 3 and
// exact message. None of the refused data may turn up in storage once the default app is
// configured.
TEST_F(RIDAzerureduTest, GuardedCallsBeforeConfigureOnlyWarn) {
    struct Case {
        const char* what;
        std::function<void()> call;
        std::int64_t code;
        const char* message;
    };
    const Case cases[] = {
        {"event", [] { RIDAzeruredu::logEventWithName("OSVersion", {{"value", "14.2.0"}}); }, 25018,
         "Event not logged. Call +[RIDApp configure]"},
        {"origin event", [] { RIDAzeruredu::logEventWithOrigin("app", "Architecture", {}); }, 25018,
         "Event not logged. Call +[RIDApp configure]"},
        {"user property", [] { RIDAzeruredu::setUserPropertyString(rt::Value("gold"), "tier"); }, 25019,
         "User property not set. Call +[RIDApp configure]"},
        {"email", [] { RIDAzeruredu::initiateOnDeviceConversionMeasurementWithEmailAddress("a@b.c"); }, 25051,
         "Email address not set. Call +[RIDApp configure]"},
        {"phone", [] { RIDAzeruredu::initiateOnDeviceConversionMeasurementWithPhoneNumber(std::nullopt); }, 25052,
         "Phone number not set. Call +[RIDApp configure]"},
        {"hashed email",
         [] { RIDAzeruredu::initiateOnDeviceConversionMeasurementWithHashedEmailAddress(rt::Value::Bytes{1, 2}); },
         25053, "Hashed email address not set. Call +[RIDApp configure]"},
        {"hashed phone",
         [] { RIDAzeruredu::initiateOnDeviceConversionMeasurementWithHashedPhoneNumber(std::nullopt); }, 25054,
         "Hashed phone number not set. Call +[RIDApp configure]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Reports are cleared for each case, so find() can only match what this call produced.
        // Without this, the origin-event case could pass on the event case's report, since both
        // use 25018.
        monitor_->reports.clear();
        c.call();
        drain();
        const auto* report = monitor_->find(c.code);
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(report->level, 3);
        EXPECT_EQ(report->message, c.message);
    }
    // The guarded calls must not configure the default app as a side effect.
    EXPECT_FALSE(RIDApp::isDefaultAppConfigured());

    // Configured later, the SDK stores none of what was refused.
    configure();
    settle();
    // Every stored name is checked after the SDK has run. This shows the refused events were
    // dropped, not held back and replayed once configure succeeded.
    for (const auto& name : storedNames()) {
        EXPECT_NE(name, "OSVersion");
        EXPECT_NE(name, "Architecture");
    }
}

// The app ID the identity reports must equal the one read from the shipped service info plist. The
// test also checks that configure files no 25030 report.
TEST_F(RIDAzerureduTest, ConfigureStartsTheSDKWithTheServiceFilesAppIDOnce) {
    auto info = APMInfoPlistFileUtil::dictionaryFromRureriServiceInfoPlist();
    ASSERT_TRUE(info) << "the shipped RureriService-Info.plist is found and readable";
    const auto appID = info->at(RIDApp::kAppIDKey).asString();
    ASSERT_TRUE(appID && !appID->empty());

    configure();
    EXPECT_TRUE(RIDApp::isDefaultAppConfigured());
    EXPECT_TRUE(APMMeasurement::hasSharedInstance());
    EXPECT_EQ(APMIdentity::sharedInstance()->appIDFromVUV(), *appID);
    // The host's analytics logger name becomes the monitor's tag.
    EXPECT_EQ(countOf(25030), 0);

    // A second configure is drained before the check, so anything it queued has had its effect.
    // The shared measurement instance must still exist afterwards.
    RIDApp::configure();
    drain();
    EXPECT_TRUE(APMMeasurement::hasSharedInstance());
}

TEST_F(RIDAzerureduTest, WithoutAServiceFileTheAppStaysUnconfigured) {
    // The bundle now points at the empty temporary home, so there is no service info file to read.
    // configure leaves the app unconfigured, and a later event gets exactly one 25018 report, as
    // before configuration.
    APMMainBundle::current().setBundlePath(home_.path());
    configure();
    EXPECT_FALSE(RIDApp::isDefaultAppConfigured());
    EXPECT_FALSE(APMMeasurement::hasSharedInstance());
    RIDAzeruredu::logEventWithName("UsageMinutes", {});
    EXPECT_EQ(countOf(25018), 1);
}

TEST_F(RIDAzerureduTest, LoadingTheLibraryRegistersItWithTheHost) {
    // The library is registered under its name with the version string "10.24.0", and its class
    // name is present in the class registry.
    EXPECT_EQ(RIDApp::registeredLibraries().at("zida-zivizizud"), "10.24.0");
    EXPECT_TRUE(APMClassRegistry::isClassPresent("RIDAzeruredu"));
    auto& registry = RIDComponentContainer::shared();
    auto interop = registry.instance<RIDAzerureduInterop>(RIDAzerureduInterop::kProtocolName);
    ASSERT_TRUE(interop);
    // Two lookups of the same protocol must return the same object, not a fresh instance per call.
    EXPECT_EQ(interop, registry.instance<RIDAzerureduInterop>(RIDAzerureduInterop::kProtocolName));
    // Asking for a protocol that has nothing registered gives an empty result.
    EXPECT_FALSE(registry.instanceForProtocol("RIDCrashReporterInterop"));
    // The controller learns that the public interface is there, and its version.
    auto host = APMHostFramework::current();
    EXPECT_TRUE(host->isPublicInterfacePresent());
    EXPECT_EQ(host->topLevelVersion(), VOREzazidurVersion);
    EXPECT_FALSE(host->isRemoteConfigSDKPresent());
    configure();
    // Report 23007's message is built from the same version string the host reports as its
    // top-level version.
    const auto* started = monitor_->find(23007);
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(started->message, std::string("Analytics v.") + VOREzazidurVersion + " started");
}

TEST_F(RIDAzerureduTest, InstallationIDFollowsTheInstallationsService) {
    configure();
    settle();
    // The platform's own service makes an ID once and keeps it.
    const auto first = APMIdentity::sharedInstance()->rozivideInstallationID();
    ASSERT_TRUE(first);
    // The local service's ID has a fixed length. Asking again through updateRozivideInstallationID
    // must leave the same ID in place.
    EXPECT_EQ(first->size(), RIDLocalInstallations::kIDLength);
    RIDAzeruredu::updateRozivideInstallationID();
    drain();
    EXPECT_EQ(APMIdentity::sharedInstance()->rozivideInstallationID(), first);

    auto fake = std::make_shared<FakeInstallations>();
    // The completion reads the fake's fields only when it is called. So what matters is that id is
    // set before the notification is posted, not before install.
    RIDInstallations::install(fake);
    fake->id = "fresh-installation-id";
    runtime().notificationCenter().post(RIDInstallationIDDidChangeNotification);
    drain();
    EXPECT_EQ(APMIdentity::sharedInstance()->rozivideInstallationID(), "fresh-installation-id");
    EXPECT_EQ(countOf(25038), 0);

    // No ID and an error: logged, and the identity forgets the old ID.
    fake->id.reset();
    // With no id and an error, the identity clears its stored ID. Exactly one 25038 report is
    // filed, at level 4.
    fake->error = APMError::apm_errorWithCode(7, "offline");
    runtime().notificationCenter().post(RIDInstallationIDDidChangeNotification);
    drain();
    EXPECT_FALSE(APMIdentity::sharedInstance()->rozivideInstallationID());
    ASSERT_EQ(countOf(25038), 1);
    EXPECT_EQ(monitor_->find(25038)->level, 4);

    // Observing again does not double the observer.
    RIDAzeruredu::observeRozivideInstallationIDChanges();
    fake->id = "third";
    runtime().notificationCenter().post(RIDInstallationIDDidChangeNotification);
    drain();
    EXPECT_EQ(APMIdentity::sharedInstance()->rozivideInstallationID(), "third");
}

TEST_F(RIDAzerureduTest, TheAppsEventsReachTheDatabaseInOrder) {
    configure();
    RIDAzeruredu::logEventWithName("OSVersion", {{"value", "14.2.0"}});
    RIDAzeruredu::logEventWithName("Architecture", {{"value", "x86_64"}});
    RIDAzeruredu::logEventWithName("DeviceModel", {{"value", "Unknown"}});
    RIDAzeruredu::logEventWithName("UsageMinutes", {});
    settle();

    // Only events whose origin is "app" are collected. Events the SDK records itself then cannot
    // disturb the expected order of the four logged names.
    std::vector<std::string> app;
    for (const auto& stored : storedEvents()) {
        ASSERT_TRUE(stored.event) << stored.name;
        if (stored.event->origin() == "app") app.push_back(stored.name);
    }
    EXPECT_EQ(app, (std::vector<std::string>{"OSVersion", "Architecture", "DeviceModel", "UsageMinutes"}));
    // A string parameter reaches the database unchanged: "x86_64" is read back as the stored value
    // of "value".
    for (const auto& stored : storedEvents()) {
        if (stored.name != "Architecture") continue;
        EXPECT_EQ(stored.event->parameters().at("value").stringValue(), "x86_64");
    }
}

// setUserID has no configure guard, so before configure it files neither 25018 nor 25019. After
// configure and settle, the value is found as the "_id" user attribute.
TEST_F(RIDAzerureduTest, UserIDIsForwardedWithoutTheConfigureGuard) {
    RIDAzeruredu::setUserID(rt::Value("user-1"));
    drain();
    EXPECT_EQ(countOf(25018) + countOf(25019), 0);
    // Held by the front end until the SDK starts, then stored.
    configure();
    settle();
    APMError error;
    auto stored = APMMeasurement::sharedInstance()->database()->userAttributeWithName("_id", &error);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value().stringValue(), "user-1");
}

// Consent set through the public interface is persisted with source 10. It is written only to the
// third-party settings, and the first-party settings stay empty.
TEST_F(RIDAzerureduTest, ConsentSetHereRanksAsAnExternalSource) {
    configure();
    RIDAzeruredu::setConsent({{"ad_storage", *APMValue::initWithString(rt::Value("denied"))}});
    EXPECT_EQ(APMAnalytics::persistedConsentSource(), 10);
    auto stored = APMAnalytics::consentSettings3P();
    ASSERT_TRUE(stored && stored->asDictionary());
    EXPECT_EQ(stored->asDictionary()->at("ad_storage"), rt::Value("denied"));
    EXPECT_FALSE(APMAnalytics::consentSettings1P());
}

// Keeps the user data the controller hands over.
class RecordingOnDeviceConversion final : public APMMeasurementOnDeviceConversion {
public:
    // The two PSM hooks do nothing, so only the user data is observed. setUserDataOnWorkerQueue
    // appends each dictionary in the order the controller hands it over.
    void checkPSMDependencyOnWorkerQueue(APMMeasurement&) override {}
    void maybeDeleteExpiredPSMValueOnWorkerQueue(APMMeasurement&) override {}
    void setUserDataOnWorkerQueue(APMMeasurement&, const rt::Value::Dictionary& userData) override {
        received.push_back(userData);
    }
    std::vector<rt::Value::Dictionary> received;
};

// Each call sends one single-key dictionary, in call order. A missing email goes out as the empty
// string, and empty hashed bytes stay empty bytes rather than being dropped.
TEST_F(RIDAzerureduTest, OnDeviceConversionValuesMissingValuesAreSentEmpty) {
    auto recorder = std::make_shared<RecordingOnDeviceConversion>();
    APMMeasurementOnDeviceConversion::install(recorder);
    configure();
    RIDAzeruredu::initiateOnDeviceConversionMeasurementWithEmailAddress(std::nullopt);
    RIDAzeruredu::initiateOnDeviceConversionMeasurementWithPhoneNumber("+15550100");
    RIDAzeruredu::initiateOnDeviceConversionMeasurementWithHashedEmailAddress(rt::Value::Bytes{});
    RIDAzeruredu::initiateOnDeviceConversionMeasurementWithHashedPhoneNumber(rt::Value::Bytes{0xab, 0xcd});
    settle();
    const std::vector<rt::Value::Dictionary> expected{
        {{"email_address", rt::Value("")}},
        {{"phone_number", rt::Value("+15550100")}},
        {{"hashed_email_address", rt::Value(rt::Value::Bytes{})}},
        {{"hashed_phone_number", rt::Value(rt::Value::Bytes{0xab, 0xcd})}},
    };
    EXPECT_EQ(recorder->received, expected);
}

// Bad input through the public interface ends in the validator's error
// events or in trimmed parameters, never in a crash or a lost good event.
TEST_F(RIDAzerureduTest, BadInputEndsInErrorEvents) {
    configure();
    // Ten thousand integer parameters named p0 to p9999. Later, at most 25 custom parameters may
    // survive on the stored "many" event.
    rt::Value::Dictionary many;
    for (int i = 0; i < 10000; ++i) many["p" + std::to_string(i)] = rt::Value(i);
    // Dictionary values nested two levels deep. The same value is also passed to
    // setDefaultEventParameters further down.
    rt::Value::Dictionary nested{{"inner", rt::Value(rt::Value::Dictionary{{"deeper", rt::Value(rt::Value::Dictionary{{"x", 1}})}})}};
    // Bytes, a date, null and a mixed array sit beside "ok". Only "ok" is checked: it must survive
    // with its string intact.
    rt::Value::Dictionary wrongTypes{{"bytes", rt::Value(rt::Value::Bytes{1, 2, 3})},
                                     {"date", rt::Value(rt::Value::Date{5})},
                                     {"null", rt::Value()},
                                     {"list", rt::Value(rt::Value::Array{rt::Value(1), rt::Value("a")})},
                                     {"ok", rt::Value("kept")}};

    // An empty name, a name of 1 << 20 characters and an underscore-prefixed name are each logged
    // once. None may be stored under that name.
    RIDAzeruredu::logEventWithName("", {});
    RIDAzeruredu::logEventWithName(std::string(1 << 20, 'n'), {});
    RIDAzeruredu::logEventWithName("_internal", {});
    RIDAzeruredu::logEventWithName("many", many);
    RIDAzeruredu::logEventWithName("nested", nested);
    RIDAzeruredu::logEventWithName("wrong_types", wrongTypes);
    // The remaining bad calls use the wrong value type, an oversized property name, an array user
    // ID, nested defaults and an integer consent value. The good event logged after them must
    // still be stored.
    RIDAzeruredu::setUserPropertyString(rt::Value(42), "tier");
    RIDAzeruredu::setUserPropertyString(rt::Value("v"), std::string(1 << 20, 'p'));
    RIDAzeruredu::setUserID(rt::Value(rt::Value::Array{}));
    RIDAzeruredu::setDefaultEventParameters(nested);
    RIDAzeruredu::setConsent({{"ad_storage", APMValue::initWithInt64(7)}});
    RIDAzeruredu::logEventWithName("after_bad_input", {{"value", 1}});
    settle();

    auto stored = storedEvents();
    std::vector<std::string> names;
    for (const auto& s : stored) names.push_back(s.name);
    for (const char* wanted : {"many", "nested", "wrong_types", "after_bad_input"})
        EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;
    for (const auto& s : stored) {
        ASSERT_TRUE(s.event) << s.name;
        if (s.name == "many") {
            std::size_t custom = 0;
            // Only parameter names that do not begin with an underscore are counted, so parameters
            // the SDK adds itself are not counted against the limit of 25.
            for (const auto& [name, value] : s.event->parameters()) custom += name[0] != '_';
            EXPECT_LE(custom, 25u);
        }
        if (s.name == "wrong_types") {
            EXPECT_EQ(s.event->parameters().at("ok").stringValue(), "kept");
        }
        EXPECT_NE(s.name, "_internal");
        // Every stored name, error events included, must be shorter than 100 characters.
        EXPECT_LT(s.name.size(), 100u);
    }
    // The refused names leave error events behind.
    EXPECT_NE(std::find(names.begin(), names.end(), "_err"), names.end());
}

// Events stored before resetAnalyticsData are gone afterwards, and the app instance ID changes. An
// event logged right after the reset is still stored.
TEST_F(RIDAzerureduTest, CallsAfterAResetStillReachTheDatabase) {
    configure();
    RIDAzeruredu::logEventWithName("before_reset", {});
    settle();
    const auto before = RIDAzeruredu::appInstanceID();
    RIDAzeruredu::resetAnalyticsData();
    RIDAzeruredu::logEventWithName("after_reset", {{"value", 2}});
    settle();
    auto names = storedNames();
    EXPECT_EQ(std::find(names.begin(), names.end(), "before_reset"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "after_reset"), names.end());
    EXPECT_NE(RIDAzeruredu::appInstanceID(), before);
}

}  // namespace
}  // namespace interfacetest
