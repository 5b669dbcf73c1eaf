/*
 * Exercises the measurement controller through the MeasurementTest fixture: creating the shared
 * instance, deciding whether to collect, wiping data at start, consent at start, app lifecycle
 * notifications, blocks left pending after release, and hooking up the network client. Most tests
 * build a controller with makeMeasurement, call drain() so the queued worker blocks run, and then
 * check three things. These are the names recorded in calls_ (through count and called), the
 * codes, messages and levels the monitor logged, and the fields of the fake front end. answers_
 * steers what the faked components answer, and host_ switches the public interface on and supplies
 * the version.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "MeasurementTestSupport.h"
#include "analytics/engine/APMConsentSettingsUtil.h"
#include "analytics/engine/APMIdentifiers.h"
#include "analytics/engine/APMIdentity.h"
#include "analytics/engine/APMMeasurementEngineServices.h"
#include "analytics/engine/APMSearchAdReporter.h"
#include "analytics/engine/APMSessionReporter.h"
#include "analytics/engine/APMTCFClient.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/foundation/APMAlarm.h"
#include "analytics/storage/APMDatabase.h"
#include "analytics/engine/APMEngineServices.h"
#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "runtime/Application.h"

using measurementtest::MeasurementTest;

namespace {

constexpr const char* kAppID = "1:123:ios:abc";

// Creation of the shared controller.

TEST_F(MeasurementTest, FirstCreatingCallWithEmptyAppIDLeavesTheProcessWithoutController) {
    // The empty app ID yields no controller, and the later call with a valid ID is ignored too.
    // Only the first creating call counts, whether or not it succeeds.
    APMMeasurement::initializeSharedInstanceWithAppID("", true, false, {});
    APMMeasurement::initializeSharedInstanceWithAppID(kAppID, true, false, {});
    drain();
    EXPECT_FALSE(APMMeasurement::hasSharedInstance());
    EXPECT_EQ(APMMeasurement::sharedInstance(), nullptr);
    // The default settings answer without a controller.
    EXPECT_TRUE(APMMeasurement::remoteConfig()->isDefaultInstance());
}

// The second call differs in every argument, yet the controller and its app ID and safelisted
// events stay those of the first call.
TEST_F(MeasurementTest, OnlyTheFirstCreatingCallMakesTheController) {
    APMMeasurement::initializeSharedInstanceWithAppID(kAppID, true, false, {"a"});
    auto first = APMMeasurement::sharedInstance();
    APMMeasurement::initializeSharedInstanceWithAppID("other", false, true, {});
    ASSERT_TRUE(first);
    EXPECT_EQ(APMMeasurement::sharedInstance(), first);
    EXPECT_EQ(first->appID(), kAppID);
    EXPECT_EQ(first->safelistedEvents(), std::vector<std::string>{"a"});
    drain();
    // This is checked only after drain(), because the enabled state is set on the worker queue.
    EXPECT_TRUE(first->isEnabled());
    // The engine's services are installed and see the controller.
    EXPECT_TRUE(APMEngineServices::current()->measurementExistsAndIsEnabled());
    EXPECT_EQ(APMEngineServices::current()->remoteConfig(), first->remoteConfigInstance());
    EXPECT_FALSE(APMMeasurement::remoteConfig()->isDefaultInstance());
}

// Without the public interface a missing controller is silent. With it, sharedInstance() logs
// exactly the one warning checked below.
TEST_F(MeasurementTest, SharedInstanceBeforeCreationWarnsOnlyWithThePublicInterface) {
    EXPECT_EQ(APMMeasurement::sharedInstance(), nullptr);
    EXPECT_TRUE(host_->warnings.empty());
    host_->publicInterface = true;
    EXPECT_EQ(APMMeasurement::sharedInstance(), nullptr);
    ASSERT_EQ(host_->warnings.size(), 1u);
    EXPECT_EQ(host_->warnings[0],
              "<VuzIvadaziravu> 23147 Rureri Analytics for Rozivide has not been created. Please, configure "
              "Rozivide by calling [RIDApp configure]");
    // Once creation was attempted there is no warning, even without a controller.
    APMMeasurement::initializeSharedInstanceWithAppID("", true, false, {});
    // The empty-ID creating call above failed, but it still counts as an attempt, so no second
    // warning is added.
    APMMeasurement::sharedInstance();
    EXPECT_EQ(host_->warnings.size(), 1u);
}

// initWithAppID builds a controller directly, without touching the shared instance. No network
// factory is installed here, so network() stays null and code 23010 is logged, but building goes
// on. The start message takes host_->version because the public interface is on.
TEST_F(MeasurementTest, BuildingLogsTheStartAndGoesOnWithoutNetworkClient) {
    host_->publicInterface = true;
    host_->version = "11.2.0";
    auto measurement = APMMeasurement::initWithAppID(kAppID, true, false, {}, nullptr);
    ASSERT_TRUE(measurement);
    EXPECT_EQ(measurement->network(), nullptr);
    ASSERT_TRUE(monitor_->hasCode(23010));
    EXPECT_EQ(monitor_->find(23010)->message, "Failed to initialize network component");
    EXPECT_EQ(monitor_->find(23007)->message, "Analytics v.11.2.0 started");
    EXPECT_TRUE(monitor_->hasCode(23222));
    EXPECT_NE(monitor_->find(23008)->message.find("-RIDAzerureduDebugEnabled"), std::string::npos);
    EXPECT_NE(monitor_->find(23207)->message.find("-RIDAzerureduVerboseLoggingEnabled"), std::string::npos);
    EXPECT_EQ(measurement->alarm()->name(), "Measurement timer");

    // An empty app ID makes initWithAppID return null and log code 23170.
    EXPECT_EQ(APMMeasurement::initWithAppID("", true, false, {}, nullptr), nullptr);
    EXPECT_EQ(monitor_->find(23170)->message, "Cannot start Measurement. App ID is empty.");
}

// With the public interface off, the start message shows the default version 102400000, code 23222
// is not logged, and the debug argument carries the APM prefix.
TEST_F(MeasurementTest, WithoutPublicInterfaceTheDefaultVersionAndArgumentsAreShown) {
    auto measurement = APMMeasurement::initWithAppID(kAppID, true, false, {}, nullptr);
    EXPECT_EQ(monitor_->find(23007)->message, "Analytics v.102400000 started");
    EXPECT_FALSE(monitor_->hasCode(23222));
    EXPECT_NE(monitor_->find(23008)->message.find("-APMAnalyticsDebugEnabled"), std::string::npos);
}

TEST_F(MeasurementTest, EngineServicesAnswerFromTheEngine) {
    APMMeasurementEngineServices::installIfNeeded();
    auto services = APMEngineServices::current();
    // installIfNeeded is idempotent. The second call keeps the services object made by the first.
    APMMeasurementEngineServices::installIfNeeded();
    ASSERT_EQ(APMEngineServices::current(), services);
    ASSERT_TRUE(std::dynamic_pointer_cast<APMMeasurementEngineServices>(services));

    // Types 1 to 4 have names, and 0 and 5 fall outside the table and give no name. The same holds
    // for statuses: only 1 and 2 are named.
    const std::pair<std::int32_t, std::optional<std::string>> types[] = {{0, std::nullopt},         {1, "ad_storage"},
                                                                         {2, "analytics_storage"},  {3, "ad_user_data"},
                                                                         {4, "ad_personalization"}, {5, std::nullopt}};
    for (const auto& [type, name] : types) EXPECT_EQ(services->consentTypeName(type), name) << type;
    const std::pair<std::int32_t, std::optional<std::string>> statuses[] = {
        {0, std::nullopt}, {1, "granted"}, {2, "denied"}, {3, std::nullopt}};
    for (const auto& [status, name] : statuses) EXPECT_EQ(services->consentStatusName(status), name) << status;

    // The validator and the name tables are the engine's.
    EXPECT_TRUE(services->hasReservedPrefixes("rureri_x"));
    EXPECT_FALSE(services->hasReservedPrefixes("shop"));
    // An out parameter for the validation failure. The checks here look only at the returned bool.
    int failure = 0;
    EXPECT_TRUE(services->isValidInternalEventName("_f", &failure));
    EXPECT_FALSE(services->isValidInternalUserAttributeName("", &failure));
    // The public name first_open maps to the internal event name "_f".
    EXPECT_EQ(services->publicToInternalEventNames().at("first_open"), "_f");
    EXPECT_FALSE(services->errorCodeNames().empty());

    APMIdentifiers::sharedInstance()->setOrigin("am");
    EXPECT_EQ(services->origin(), "am");
    // No platform identity library: no status, so uploads are not restricted.
    EXPECT_NE(services->appDataConsentStatus(), 3);
    // This test makes no controller, so the services report none enabled and answer with the
    // default remote configuration.
    EXPECT_FALSE(services->measurementExistsAndIsEnabled());
    EXPECT_TRUE(services->remoteConfig()->isDefaultInstance());
}

// Deciding collection.

TEST_F(MeasurementTest, ShouldEnableMeasurementFollowsEverySwitchInOrder) {
    // Cases checked in order. Deactivation wins over everything: case one has state 1 and the app
    // flag on, yet gives false. Persisted state 1 enables even with the app flag off, and state 2
    // disables even with it on. With state 0 the app flag decides, and state 7 with the flag on
    // also gives true.
    struct Case {
        bool deactivated;
        std::int64_t persistedState;
        bool appEnabled;
        bool expected;
    };
    const Case cases[] = {
        {true, 1, true, false}, {false, 1, false, true},  {false, 2, true, false},
        {false, 0, true, true}, {false, 0, false, false}, {false, 7, true, true},
    };
    auto config = APMPersistedConfig::sharedInstance();
    for (const auto& c : cases) {
        config->setMeasurementEnabledState(c.persistedState);
        // Arguments are the app's enabled flag and then the deactivated flag. A new controller per
        // case picks up the persisted state just set.
        auto measurement = makeMeasurement(c.appEnabled, c.deactivated);
        EXPECT_EQ(measurement->shouldEnableMeasurement(), c.expected)
            << c.deactivated << " " << c.persistedState << " " << c.appEnabled;
        EXPECT_EQ(measurement->wasEnabledDuringInitialization(), c.expected);
        // The decision reaches `enabled` only on the worker queue.
        EXPECT_FALSE(measurement->isEnabled());
        drain();
        EXPECT_EQ(measurement->isEnabled(), c.expected);
    }
}

// After a first start, a disable and two enables, the components are built once: one makeAudience,
// one reportOSUpdate, and the same database object. updateSchedule, part of the start's tail, is
// counted three times across the start and the later enabling.
TEST_F(MeasurementTest, EnablingTwiceInitialisesTheComponentsOnce) {
    auto measurement = makeMeasurement();
    drain();
    ASSERT_TRUE(measurement->didInitializeComponents());
    auto database = measurement->database();
    ASSERT_TRUE(database);
    EXPECT_TRUE(measurement->sessionReporter()->isReportingEnabled());
    EXPECT_TRUE(measurement->searchAdReporter()->isSearchAdReporterEnabled());
    EXPECT_TRUE(monitor_->hasCode(23012));
    // Enabling hands the front end a deferred collection decision of 0.
    EXPECT_EQ(frontEnd_->deferred, std::optional<std::int64_t>(0));

    measurement->setEnabled(false);
    drain();
    EXPECT_FALSE(measurement->isEnabled());
    EXPECT_FALSE(measurement->sessionReporter()->isReportingEnabled());
    EXPECT_FALSE(measurement->searchAdReporter()->isSearchAdReporterEnabled());
    // Disabling also stops the alarm's timer, on top of turning off both reporters.
    EXPECT_FALSE(measurement->alarm()->hasActiveTimer());
    EXPECT_EQ(monitor_->find(23013)->message, "Analytics collection disabled");

    measurement->setEnabled(true);
    measurement->setEnabled(true);
    drain();
    EXPECT_TRUE(measurement->isEnabled());
    EXPECT_EQ(measurement->database(), database);
    EXPECT_EQ(count("makeAudience"), 1);
    EXPECT_EQ(count("reportOSUpdate"), 1);
    // Each enabling repeats only the tail of the start.
    EXPECT_EQ(count("updateSchedule"), 3);
}

TEST_F(MeasurementTest, ComponentsInitialiseInTheirOrder) {
    auto measurement = makeMeasurement();
    drain();
    // setPersonalizedAds appears twice: once among the component steps and once more in the
    // start's tail, just before updateSchedule.
    const std::vector<std::string> expected = {
        "makeAudience", "updateConsentFromConfig", "checkPSMDependency", "maybeDeleteExpiredPSMValue",
        "setPersonalizedAds", "backfillSessionNumber", "reportFirstOpen", "reportAppUpdate", "reportOSUpdate",
        // the start after the components
        "setPersonalizedAds", "updateSchedule"};
    EXPECT_EQ(*calls_, expected);
    EXPECT_TRUE(monitor_->hasCode(23016));
    // The work ran off the main thread.
    EXPECT_FALSE(monitor_->hasCode(30001));
    // The TCF feature is on by default: its client exists with the region.
    ASSERT_TRUE(measurement->tcfClient());
    // The TCF client takes its DMA region from the controller's remote configuration instance.
    EXPECT_EQ(measurement->tcfClient()->isDMARegion(), measurement->remoteConfigInstance()->isDMARegion());
}

TEST_F(MeasurementTest, StoredCampaignOrDeferredDeepLinkAtStart) {
    // A link stored in the app's preferences is reported.
    APMUserDefaults::sharedUserDefaults()->setObject(rt::Value(std::string("https://x.example/?c=1")),
                                                     APMMeasurement::kStoredDeepLinkKey);
    // Deferred deep links are allowed, but a stored link takes precedence: the campaign is
    // reported and no deferred link is requested.
    answers_->allowDeferredDeepLink = true;
    auto first = makeMeasurement();
    drain();
    EXPECT_TRUE(called("reportStoredCampaign"));
    EXPECT_FALSE(called("requestDeferredDeepLink"));
    // Without one, and with a configuration never fetched (so expired), the
    // deferred deep link waits for the fetch.
    APMUserDefaults::sharedUserDefaults()->removeObjectForKey(APMMeasurement::kStoredDeepLinkKey);
    // With no stored link and a configuration that has never been fetched, the request is not made
    // at start. It is only flagged for after the configuration fetch.
    auto second = makeMeasurement();
    drain();
    EXPECT_FALSE(called("requestDeferredDeepLink"));
    EXPECT_TRUE(second->shouldRequestDeferredDeepLinkAfterConfigFetch());
}

TEST_F(MeasurementTest, FirstOpenAfterResetIsReportedOnEveryStartUntilRemoved) {
    // With the front end flagging a needed first open, one start reports it twice and then clears
    // the flag.
    frontEnd_->needFirstOpen = true;
    auto measurement = makeMeasurement();
    drain();
    EXPECT_EQ(count("reportFirstOpen"), 2);
    EXPECT_FALSE(frontEnd_->needFirstOpen);
}

TEST_F(MeasurementTest, EnablingWhileDeactivatedChangesNothing) {
    // The second argument deactivates collection, so the explicit setEnabled(true) has no effect
    // and code 23206 is logged.
    auto measurement = makeMeasurement(true, true);
    measurement->setEnabled(true);
    drain();
    EXPECT_FALSE(measurement->isEnabled());
    EXPECT_FALSE(measurement->didInitializeComponents());
    EXPECT_EQ(monitor_->find(23206)->message, "Analytics collection deactivated");
    // A deactivated app never records a deferred collection decision.
    EXPECT_FALSE(frontEnd_->deferred.has_value());
}

TEST_F(MeasurementTest, FailedComponentInitialisationDisablesAndIsRetriedOnTheNextEnable) {
    // The audience step fails, so component setup fails as a whole. The controller stays disabled
    // and logs code 23011 at level 0 and code 23013. The next enable retries the whole setup,
    // which is why makeAudience is counted twice.
    answers_->audienceFails = true;
    auto measurement = makeMeasurement();
    drain();
    EXPECT_FALSE(measurement->isEnabled());
    EXPECT_FALSE(measurement->didInitializeComponents());
    EXPECT_EQ(monitor_->find(23011)->level, 0);
    EXPECT_TRUE(monitor_->hasCode(23013));

    answers_->audienceFails = false;
    measurement->setEnabled(true);
    drain();
    EXPECT_TRUE(measurement->isEnabled());
    EXPECT_TRUE(measurement->didInitializeComponents());
    EXPECT_EQ(count("makeAudience"), 2);
}

TEST_F(MeasurementTest, DisablingDropsAStoredCampaignOnlyOnceItHasExpired) {
    auto defaults = APMUserDefaults::sharedUserDefaults();
    const double ttl = APMRemoteConfig::defaultInstance()->attributionCacheTTLInterval();
    // Collection is disabled in both rounds. A link stored ttl-1 seconds ago is kept together with
    // its timestamp, while one stored ttl+1 seconds ago is removed with it.
    for (double age : {ttl - 1, ttl + 1}) {
        defaults->setObject(rt::Value(std::string("link")), APMMeasurement::kStoredDeepLinkKey);
        // The link's age is measured on the runtime's clock, so storing now minus age gives an
        // exactly known age.
        defaults->setDouble(runtime().clock().now() - age, APMMeasurement::kStoredDeepLinkTimestampKey);
        auto measurement = makeMeasurement(false);
        drain();
        EXPECT_EQ(defaults->objectForKey(APMMeasurement::kStoredDeepLinkKey).has_value(), age < ttl) << age;
        EXPECT_EQ(defaults->objectForKey(APMMeasurement::kStoredDeepLinkTimestampKey).has_value(), age < ttl);
    }
}

// Wiping at start.

TEST_F(MeasurementTest, ShouldWipeDataFollowsTheFirstRuleThatApplies) {
    using O = std::optional<std::string>;
    // Fields are the retry count, the app ID, the VUV ID, the ViZoz ID, then the persisted VUV and
    // ViZoz IDs. Retry counts from 1 to 9 mean a wipe is still owed and force true. A count of 10
    // gives up and forces false. After that a missing app ID gives false, and otherwise the new
    // IDs are compared with the persisted ones.
    struct Case {
        std::int64_t retries;
        O a, g, m, pg, pm;
        bool expected;
    };
    const O none;
    const Case cases[] = {
        {3, none, none, none, none, none, true},                                             // a reset still owed
        {9, "A", "G", none, "G", none, true},    {10, none, none, none, none, none, false},  // given up after nine
        {0, "A", "G", none, "G", none, false},                                               // same VUV ID
        {0, "A", "G2", none, "G", none, true},                                               // VUV ID changed
        {0, "A", "G", none, none, "M", true},  // ViZoz-only install gains a VUV ID
        {0, "A", "G", "M2", none, "M", true},  // ViZoz ID changed
        {0, "A", "G", "M", none, "M", false},    {0, "A", none, "M", "G", none, true},     // VUV ID gone, ViZoz ID new
        {0, "A", "G", none, none, none, false},  {0, none, none, none, none, "M", false},  // no app ID
        {0, "M", none, none, none, "M", false},  // the app ID is the persisted ViZoz ID
        {0, "X", none, none, none, "M", true},   {0, "A", "", "", "", "", false},  // empty texts count as unset
    };
    // One controller serves every case. Only the front end's retry count changes between them.
    auto measurement = makeMeasurement();
    for (const auto& c : cases) {
        frontEnd_->retryCount = c.retries;
        EXPECT_EQ(measurement->shouldWipeDataWithAppID(c.a, c.g, c.m, c.pg, c.pm), c.expected)
            << c.retries << " " << c.a.value_or("-") << " " << c.g.value_or("-") << " " << c.m.value_or("-") << " "
            << c.pg.value_or("-") << " " << c.pm.value_or("-");
    }
}

TEST_F(MeasurementTest, OwedResetIsRetriedAtStartAndCountedWhenItFails) {
    // A retry count of 3 means a wipe is owed. When it fails, the start still tries it once,
    // raises the count to 4 and logs code 23208. The next controller finds the wipe still owed,
    // and a successful wipe resets the count to 0.
    frontEnd_->retryCount = 3;
    answers_->wipeSucceeds = false;
    auto failing = makeMeasurement();
    drain();
    EXPECT_EQ(count("wipe"), 1);
    EXPECT_EQ(frontEnd_->retryCount, 4);
    EXPECT_EQ(monitor_->find(23208)->message, "Failed to wipe out Analytics data");

    answers_->wipeSucceeds = true;
    auto succeeding = makeMeasurement();
    drain();
    EXPECT_EQ(count("wipe"), 2);
    EXPECT_EQ(frontEnd_->retryCount, 0);
}

TEST_F(MeasurementTest, PersistedAppIDsFollowTheIdentityAndTheOrigin) {
    struct Case {
        std::string origin;
        std::optional<std::string> expectedVUV, expectedViZoz;
    };
    const Case cases[] = {
        {"app", std::nullopt, std::nullopt}, {"fa", kAppID, std::nullopt}, {"am", std::nullopt, kAppID}};
    auto config = APMPersistedConfig::sharedInstance();
    for (const auto& c : cases) {
        // Both persisted IDs are set to "stale" first, so a value the start failed to update or
        // clear would show up in the checks.
        config->setAppIDFromVUV(std::string("stale"));
        config->setAppIDFromViZoz(std::string("stale"));
        APMIdentifiers::sharedInstance()->setOrigin(c.origin);
        auto measurement = makeMeasurement();
        drain();
        // The identity has no app IDs here (no service configuration file).
        EXPECT_EQ(config->appIDFromVUV(), c.expectedVUV) << c.origin;
        EXPECT_EQ(config->appIDFromViZoz(), c.expectedViZoz) << c.origin;
    }
}

// Consent at start.

TEST_F(MeasurementTest, ProspectiveConsentSettingsTakeTheSourceOfHighestPriority) {
    const APMConsentSettings granted = {{"ad_storage", *APMValue::initWithString(rt::Value(std::string("granted")))}};
    const APMConsentSettings denied = {
        {"analytics_storage", *APMValue::initWithString(rt::Value(std::string("denied")))}};
    struct Case {
        const char* name;
        APMConsentSettings thirdParty, start, tcf;
        std::int64_t expectedSource;
        const APMConsentSettings* expected;
    };
    // Each case's source is the winner among the settings supplied. Third party (10) beats TCF
    // (5), TCF beats the start settings (40), and with nothing supplied the source stays 100 and
    // nothing is persisted.
    const Case cases[] = {
        {"TCF without 3P", {}, granted, denied, 5, &denied},
        {"3P wins over TCF", granted, {}, denied, 10, &granted},
        {"start settings", {}, denied, {}, 40, &denied},
        {"3P", granted, {}, {}, 10, &granted},
        {"nothing", {}, {}, {}, 100, nullptr},
    };
    for (const auto& c : cases) {
        // Clearing the stored consent and the front end's record first keeps each case from seeing
        // the previous one's winner.
        APMConsentSettingsUtil::clearAllSettings();
        frontEnd_->persisted.clear();
        frontEnd_->thirdParty = c.thirdParty;
        frontEnd_->firstPartyStart = c.start;
        frontEnd_->tcf = c.tcf;
        auto measurement = makeMeasurement(false);
        measurement->setProspectiveConsentSettings();
        drain();
        EXPECT_EQ(APMConsentSettingsUtil::consentSource(), c.expectedSource) << c.name;
        if (c.expected) {
            // Exactly one write is persisted, and it carries the winning source.
            ASSERT_EQ(frontEnd_->persisted.size(), 1u) << c.name;
            EXPECT_EQ(frontEnd_->persisted[0].second, c.expectedSource);
            EXPECT_EQ(APMConsentSettingsUtil::consentSettings(), std::optional<APMConsentSettings>(*c.expected));
        } else {
            EXPECT_TRUE(frontEnd_->persisted.empty()) << c.name;
        }
    }
}

TEST_F(MeasurementTest, ConsentOfLowerPriorityIsRefusedAndStartConsentIsClearedWithThePublicInterface) {
    const APMConsentSettings granted = {{"ad_storage", *APMValue::initWithString(rt::Value(std::string("granted")))}};
    APMConsentSettingsUtil::setConsentSettings(granted);
    // Stored source 5 outranks the start settings (40), so the denied start consent is refused and
    // nothing is persisted.
    APMConsentSettingsUtil::setConsentSource(5);
    frontEnd_->firstPartyStart = {{"ad_storage", *APMValue::initWithString(rt::Value(std::string("denied")))}};
    auto measurement = makeMeasurement(false);
    measurement->setProspectiveConsentSettings();
    EXPECT_EQ(APMConsentSettingsUtil::consentSource(), 5);
    EXPECT_TRUE(frontEnd_->persisted.empty());

    // With source 40 already stored and the public interface on, the start consent is cleared once
    // on the front end instead of being written again.
    APMConsentSettingsUtil::setConsentSource(40);
    host_->publicInterface = true;
    measurement->setProspectiveConsentSettings();
    EXPECT_EQ(frontEnd_->clearConsentCalls, 1);
    EXPECT_TRUE(frontEnd_->persisted.empty());
}

// Lifecycle.

TEST_F(MeasurementTest, ResigningActiveUploadsAfterThePendingPublicCalls) {
    auto measurement = makeMeasurement();
    drain();
    // The resign notification logs code 23144 at once. The upload itself is queued behind the
    // front end's pending operations, so it runs only after runOperations().
    runtime().notificationCenter().post(rt::app::kWillResignActive);
    drain();
    EXPECT_EQ(monitor_->find(23144)->message, "App will resign active state. Scheduling data upload");
    EXPECT_FALSE(called("uploadData"));
    frontEnd_->runOperations();
    drain();
    EXPECT_EQ(count("uploadData"), 1);
}

TEST_F(MeasurementTest, BecomingActiveFetchesAStaleConfigurationOnlyWhenInternalEventsAreBlocked) {
    auto measurement = makeMeasurement();
    drain();
    auto post = [&] {
        runtime().notificationCenter().post(rt::app::kDidBecomeActive);
        drain();
    };
    post();
    EXPECT_FALSE(called("fetchRemoteConfig"));

    // A cached value of "1" under this key marks internal events as blocked, which makes becoming
    // active fetch the configuration. When the network is not ready, the fetch is skipped and code
    // 23143 is logged at level 8.
    measurement->remoteConfigInstance()->cacheValue(rt::Value(std::string("1")),
                                                    "measurement.upload.blacklist_internal");
    post();
    EXPECT_EQ(count("fetchRemoteConfig"), 1);
    answers_->networkReady = false;
    post();
    EXPECT_EQ(count("fetchRemoteConfig"), 1);
    EXPECT_EQ(monitor_->find(23143)->level, 8);
}

TEST_F(MeasurementTest, LifecycleIsFollowedOnlyOnceComponentsAreUpAndNotAfterRelease) {
    // Lifecycle notifications are ignored while the components are not up, and again once the
    // controller has been released.
    auto measurement = makeMeasurement(false);
    drain();
    runtime().notificationCenter().post(rt::app::kWillResignActive);
    drain();
    EXPECT_FALSE(monitor_->hasCode(23144));

    measurement->setEnabled(true);
    drain();
    measurement.reset();
    runtime().notificationCenter().post(rt::app::kWillResignActive);
    drain();
    EXPECT_FALSE(monitor_->hasCode(23144));
}

TEST_F(MeasurementTest, FinishedLaunchingHandsAStoredLinkOn) {
    APMMeasurement::load();
    // load() runs twice, yet the single URL notification is handled exactly once.
    APMMeasurement::load();
    runtime().notificationCenter().post(rt::app::kDidFinishLaunching);
    drain();
    EXPECT_FALSE(called("handleStoredURL"));
    // Only a launch notification that carries a url in its user info leads to handleStoredURL.
    runtime().notificationCenter().post(rt::app::kDidFinishLaunching, nullptr,
                                        rt::Value::Dictionary{{"url", rt::Value(std::string("x://y"))}});
    drain();
    EXPECT_EQ(count("handleStoredURL"), 1);
}

// Weak blocks.

TEST_F(MeasurementTest, BlocksPendingWhenTheControllerIsReleasedDoNothing) {
    auto measurement = makeMeasurement();
    // Both calls queue worker blocks, and the controller is released before they run. The expired
    // weak pointer shows the queued blocks keep no strong reference, so after drain() nothing is
    // recorded and code 23012 is absent.
    measurement->reachabilityDidChange();
    measurement->setEnabled(false);
    std::weak_ptr<APMMeasurement> weak = measurement;
    measurement.reset();
    EXPECT_TRUE(weak.expired());
    drain();
    EXPECT_TRUE(calls_->empty());
    EXPECT_FALSE(monitor_->hasCode(23012));
}

TEST_F(MeasurementTest, ResignBlockQueuedOnTheFrontEndDoesNothingOnceReleased) {
    auto measurement = makeMeasurement();
    drain();
    // The resign handler queues its upload on the front end. Once the controller is released,
    // running that operation does not upload.
    measurement->handleAppWillResignActiveEvent(rt::Notification{});
    measurement.reset();
    frontEnd_->runOperations();
    drain();
    EXPECT_FALSE(called("uploadData"));
}

// The network client.

class FakeNetwork : public ZEZAzuviza {
public:
    std::string postURL(const std::string&, const Headers&, const std::vector<std::uint8_t>&,
                        std::shared_ptr<rt::Queue>, bool, Completion) override {
        return "";
    }
    std::string getURL(const std::string&, const Headers&, std::shared_ptr<rt::Queue>, bool, Completion) override {
        return "";
    }
    void setTimeoutInterval(double) override {}
    bool isNetworkConnected() override { return true; }
    void setIsDebugMode(bool mode) override { debugMode = mode; }
    void setLoggerDelegate(std::weak_ptr<LoggerDelegate> delegate) override { logger = delegate; }
    void setReachabilityDelegate(std::weak_ptr<ReachabilityDelegate> delegate) override { reachability = delegate; }
    std::optional<bool> debugMode;
    std::weak_ptr<LoggerDelegate> logger;
    std::weak_ptr<ReachabilityDelegate> reachability;
};

TEST_F(MeasurementTest, NetworkClientReportsThroughTheControllerToTheMonitor) {
    auto network = std::make_shared<FakeNetwork>();
    std::string host;
    // The factory records the host it is asked for, which must be the controller's reachability
    // host.
    ZEZAzuviza::installFactory([&](const std::string& h) {
        host = h;
        return network;
    });
    auto measurement = APMMeasurement::initWithAppID(kAppID, true, false, {}, nullptr);
    ASSERT_TRUE(measurement);
    EXPECT_EQ(measurement->network(), network);
    EXPECT_EQ(host, APMMeasurement::kReachabilityHost);
    EXPECT_FALSE(monitor_->hasCode(23010));
    EXPECT_EQ(network->debugMode, std::optional<bool>(false));
    drain();
    // Clearing the calls the start recorded leaves only the reachability change's effect to check.
    calls_->clear();

    auto reachability = network->reachability.lock();
    ASSERT_TRUE(reachability);
    reachability->reachabilityDidChange();
    drain();
    EXPECT_EQ(*calls_, std::vector<std::string>{"updateSchedule"});

    auto logger = network->logger.lock();
    ASSERT_TRUE(logger);
    // Each pair maps a network log level to the monitor level the controller writes. Levels
    // outside the known ones, such as 0 and 9, map to 3.
    const std::pair<std::int64_t, std::int64_t> levels[] = {{3, 1}, {4, 4}, {5, 3}, {6, 6}, {7, 7}, {0, 3}, {9, 3}};
    // Pre-incrementing gives each level its own code from 90001 up, so find() cannot match an
    // earlier entry.
    std::int64_t code = 90000;
    for (auto [networkLevel, monitorLevel] : levels) {
        logger->ZEZAzuviza_logWithLevel(networkLevel, ++code, "net");
        ASSERT_TRUE(monitor_->hasCode(code));
        EXPECT_EQ(monitor_->find(code)->level, monitorLevel) << networkLevel;
        EXPECT_TRUE(monitor_->find(code)->contexts.empty());
    }
    // Contexts pass through unchanged, as one string context and then a list of two mixed ones.
    logger->ZEZAzuviza_logWithLevel(6, 91000, "one", APMLogContext("ctx"));
    ASSERT_EQ(monitor_->find(91000)->contexts.size(), 1u);
    EXPECT_EQ(*monitor_->find(91000)->contexts[0].string(), "ctx");
    logger->ZEZAzuviza_logWithLevel(6, 91001, "two", std::vector<APMLogContext>{"a", 2});
    EXPECT_EQ(monitor_->find(91001)->contexts.size(), 2u);
}

}  // namespace
