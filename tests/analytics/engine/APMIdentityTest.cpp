/*
 * Tests of the identity component: the app instance ID and its persistence, consent settings that
 * clear it, the advertising-identifier path through a fake platform library, the tracking-status
 * mapping, session stitching tokens, the diversion key, app IDs, version parsing and the
 * identifiers facade. Most tests build an APMIdentity over the shared persisted configuration
 * through makeIdentity, optionally with a FakePlatformIdentity whose fields they change between
 * calls. The clock is stepped with advance to cross rate limits and token lifetimes. Consent
 * changes go through APMConsentSettingsUtil::updateSettings, and remote settings are delivered by
 * opening a database, building a remote config and installing a ConfigEngine. Monitor codes
 * confirm which path ran.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "APMConsentTestSupport.h"
#include "analytics/MeasurementConfigs.h"
#include "analytics/engine/APMConsentSettingsUtil.h"
#include "analytics/engine/APMDefaultIdentitySupport.h"
#include "analytics/engine/APMIdentifiers.h"
#include "analytics/engine/APMIdentity.h"
#include "analytics/storage/APMDatabase.h"
#include "analytics/foundation/APMMainBundle.h"
#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/foundation/APMStringBit.h"

namespace consenttest {
namespace {

// A platform identity library whose answers the test sets.
class FakePlatformIdentity : public APMIdentitySupport {
public:
    bool hasAppDataConsentStatus() override { return hasStatus; }
    std::uint64_t appDataConsentStatus() override { return status; }
    bool hasLimitedAdTracking() override { return supportsLimitedAdTracking; }
    bool limitedAdTracking() override { return false; }
    // Each call counts a fetch, so a test can see when a rate limit skipped the platform.
    std::optional<std::string> resettableDeviceID() override {
        ++fetches;
        return identifier;
    }

    // Defaults: status 3 is available, limited ad tracking is supported, and there is no
    // identifier until a test sets one.
    bool hasStatus = true;
    std::uint64_t status = 3;
    bool supportsLimitedAdTracking = true;
    std::optional<std::string> identifier;
    int fetches = 0;
};

// True only for exactly 32 uppercase hex characters; std::nullopt gives false.
bool isAppInstanceID(const std::optional<std::string>& id) {
    return id && std::regex_match(*id, std::regex("[0-9A-F]{32}"));
}

class APMIdentityTest : public EngineTest {
protected:
    // A null platform means no identity library. Every identity made here reads and writes the
    // same persisted_, so identities in one test share stored state.
    std::shared_ptr<APMIdentity> makeIdentity(std::shared_ptr<FakePlatformIdentity> platform = nullptr) {
        auto support = std::make_shared<APMDefaultIdentitySupport>(std::move(platform));
        return APMIdentity::initWithPersistedConfig(persisted_, support);
    }
    // Applies one consent type. The second argument, 30, is passed unchanged to updateSettings.
    void deny(const char* type) { APMConsentSettingsUtil::updateSettings({{type, text("denied")}}, 30); }
    void grant(const char* type) { APMConsentSettingsUtil::updateSettings({{type, text("granted")}}, 30); }

    // Remote settings the identity reads through the engine's services.
    void deliverSettings(const std::map<std::string, std::string>& settings) {
        auto config = analyticstest::configurationWithSettings("1:123:ios:abc", settings);
        APMError error;
        // An ASSERT failure here returns only from this helper, so the calling test keeps running.
        database_ = std::shared_ptr<APMDatabase>(APMDatabase::initWithDatabaseName("identity.sql", persisted_, &error));
        ASSERT_TRUE(database_) << error.description;
        auto remote = APMRemoteConfig::initWithAppID("1:123:ios:abc", database_, config.get(), nullptr);
        ASSERT_TRUE(remote);
        // Wraps the current services with the new remote config, so the identity reads the
        // delivered settings.
        APMEngineServices::install(std::make_shared<ConfigEngine>(APMEngineServices::current(), remote));
    }

    std::shared_ptr<APMPersistedConfig> persisted_ = APMPersistedConfig::sharedInstance();
    std::shared_ptr<APMDatabase> database_;
};

TEST_F(APMIdentityTest, TheAppInstanceIDIsMadeOnceAndSurvivesARestart) {
    // Drops the local reference before the restart so that sharedInstance is built from scratch.
    persisted_.reset();
    restart();
    persisted_ = APMPersistedConfig::sharedInstance();
    auto identity = APMIdentity::sharedInstance();
    const auto stored = persisted_->appInstanceID();
    EXPECT_TRUE(isAppInstanceID(stored));
    // Repeated reads give the same stored ID.
    EXPECT_EQ(identity->appInstanceID(), stored);
    EXPECT_EQ(identity->appInstanceID(), stored);
    // The store writes itself shortly after a change.
    advance(APMPersistentDictionary::kPersistDelaySeconds + 1);

    // After a second restart the same ID comes back, which shows it was written.
    persisted_.reset();
    restart();
    EXPECT_EQ(APMIdentity::sharedInstance()->appInstanceID(), stored);
}

TEST_F(APMIdentityTest, DeniedAnalyticsStorageClearsTheIDUntilItIsGrantedAgain) {
    auto identity = makeIdentity();
    const auto first = identity->appInstanceID();
    ASSERT_TRUE(isAppInstanceID(first));
    // A token is available before the denial.
    EXPECT_TRUE(identity->sessionStitchingTokenWithSessionNumber(1, false, false));

    // Denial clears the ID in the identity and in the store, and the token becomes unavailable
    // too.
    deny("analytics_storage");
    EXPECT_EQ(identity->appInstanceID(), std::nullopt);
    EXPECT_EQ(persisted_->appInstanceID(), std::nullopt);
    EXPECT_EQ(identity->sessionStitchingTokenWithSessionNumber(1, false, false), std::nullopt);
    // A new identity made while denied stores nothing either.
    EXPECT_TRUE(makeIdentity());
    EXPECT_EQ(persisted_->appInstanceID(), std::nullopt);

    // Granting again makes a new ID that differs from the first.
    grant("analytics_storage");
    const auto again = identity->appInstanceID();
    EXPECT_TRUE(isAppInstanceID(again));
    EXPECT_NE(again, first);
}

TEST_F(APMIdentityTest, WithoutAnIdentityLibraryThereIsNoAdvertisingIdentifier) {
    auto identity = makeIdentity();
    // Code 44003 marks the missing library; the status then reads 6.
    EXPECT_TRUE(monitor_->hasCode(44003));
    EXPECT_EQ(identity->appleConsentStatus(), 6);
    EXPECT_EQ(identity->resettableDeviceID(), std::nullopt);
    EXPECT_EQ(identity->hashedResettableDeviceID(), std::nullopt);
    // Limited ad tracking reads true while hasLimitedAdTracking is false.
    EXPECT_TRUE(identity->limitedAdTracking());
    EXPECT_FALSE(identity->hasLimitedAdTracking());
    EXPECT_EQ(identity->identifierForVendor(), std::nullopt);

    auto support = APMDefaultIdentitySupport::sharedInstance();
    EXPECT_FALSE(support->hasAppDataConsentStatus());
    // The shared support reports no status and an all-ones value.
    EXPECT_EQ(support->appDataConsentStatus(), ~std::uint64_t{0});
}

TEST_F(APMIdentityTest, ANewAdvertisingIdentifierRenewsTheAppInstanceID) {
    auto platform = std::make_shared<FakePlatformIdentity>();
    platform->identifier = "AAAA-1";
    auto identity = makeIdentity(platform);
    // Codes 44000 and 44001 mark a present library.
    EXPECT_TRUE(monitor_->hasCode(44000));
    EXPECT_TRUE(monitor_->hasCode(44001));
    const auto first = persisted_->appInstanceID();

    // The first identifier ever seen only stores its hash.
    EXPECT_EQ(identity->appInstanceID(), first);
    EXPECT_EQ(identity->hashedResettableDeviceID(), apm_MD5String("AAAA-1"));
    EXPECT_EQ(identity->resettableDeviceID(), "AAAA-1");
    // The first identifier ever seen does not count as a reset.
    EXPECT_FALSE(identity->shouldSetLastAdvertisingIDResetUserProperty());
    EXPECT_EQ(identity->appleConsentStatus(), 3);

    // Refreshes are rate-limited once an ID exists.
    const int fetches = platform->fetches;
    platform->identifier = "BBBB-2";
    identity->appInstanceID();
    EXPECT_EQ(platform->fetches, fetches);

    // After 1.5 seconds the new identifier is fetched. It renews the ID, stores the new hash and
    // flags the reset user property.
    advance(1.5);
    const auto renewed = identity->appInstanceID();
    EXPECT_TRUE(isAppInstanceID(renewed));
    EXPECT_NE(renewed, first);
    EXPECT_EQ(identity->hashedResettableDeviceID(), apm_MD5String("BBBB-2"));
    EXPECT_TRUE(identity->shouldSetLastAdvertisingIDResetUserProperty());

    // The zero identifier counts as none: the kept one goes, the stored
    // hash and ID stay.
    advance(1.5);
    platform->identifier = APMDefaultIdentitySupport::kZeroIdentifier;
    EXPECT_EQ(identity->appInstanceID(), renewed);
    EXPECT_EQ(identity->resettableDeviceID(), std::nullopt);
    EXPECT_EQ(identity->hashedResettableDeviceID(), apm_MD5String("BBBB-2"));

    // Denied ad storage removes the hash and the identifier.
    deny("ad_storage");
    // With ad_storage denied, a new identifier changes nothing in the ID.
    advance(1.5);
    platform->identifier = "CCCC-3";
    EXPECT_EQ(identity->appInstanceID(), renewed);
    EXPECT_EQ(identity->hashedResettableDeviceID(), std::nullopt);
    EXPECT_EQ(identity->resettableDeviceID(), std::nullopt);
}

TEST_F(APMIdentityTest, TrackingStatusFromThePlatform) {
    struct Case {
        bool supportsLimitedAdTracking;
        bool hasStatus;
        std::uint64_t status;
        std::int64_t expected;
    };
    // With a status available and limited ad tracking supported, raw 0 to 3 map to 4, 1, 2, 3 and
    // raw 9 maps to 5. No status gives 5, and no limited ad tracking support gives 6.
    const Case cases[] = {
        {true, true, 0, 4}, {true, true, 1, 1}, {true, true, 2, 2}, {true, true, 3, 3},
        {true, true, 9, 5}, {true, false, 3, 5}, {false, true, 3, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status));
        auto platform = std::make_shared<FakePlatformIdentity>();
        platform->supportsLimitedAdTracking = c.supportsLimitedAdTracking;
        platform->hasStatus = c.hasStatus;
        platform->status = c.status;
        EXPECT_EQ(makeIdentity(platform)->appleConsentStatus(), c.expected);
    }
}

TEST_F(APMIdentityTest, TheGateKeepsTheIdentifierUnfetchedUntilTrackingIsAuthorised) {
    // With the gate setting on and status 2, nothing is fetched and the stored hash stays.
    deliverSettings({{"measurement.attmas_gate", "1"}});
    auto platform = std::make_shared<FakePlatformIdentity>();
    platform->identifier = "AAAA-1";
    platform->status = 2;
    persisted_->setHashedResettableDeviceID("stored-hash");
    auto identity = makeIdentity(platform);
    EXPECT_EQ(identity->resettableDeviceID(), std::nullopt);
    EXPECT_EQ(identity->hashedResettableDeviceID(), "stored-hash");

    // Once status 3 is reported and 1.5 seconds pass, the identifier is fetched and replaces the
    // hash.
    platform->status = 3;
    advance(1.5);
    EXPECT_EQ(identity->resettableDeviceID(), "AAAA-1");
    EXPECT_EQ(identity->hashedResettableDeviceID(), apm_MD5String("AAAA-1"));
}

TEST_F(APMIdentityTest, SessionStitchingToken) {
    struct Step {
        std::int64_t session;
        bool expired;
    };
    struct Case {
        const char* name;
        Step first;
        Step second;
        bool kept;
    };
    // Same session and flag keeps the token. The next number after an expired session keeps it. A
    // skipped number, a non-expired predecessor or a changed flag gives a new token.
    const Case cases[] = {
        {"same session", {3, false}, {3, false}, true},
        {"next session after an expired one", {3, true}, {4, false}, true},
        {"a session skipped", {3, true}, {5, false}, false},
        {"next session after one that did not expire", {3, false}, {4, false}, false},
        {"expired flag changed", {3, false}, {3, true}, false},
    };
    auto identity = makeIdentity();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets before each row so the rows are independent.
        identity->resetSessionStitchingToken();
        const auto first = identity->sessionStitchingTokenWithSessionNumber(c.first.session, c.first.expired, false);
        const auto second = identity->sessionStitchingTokenWithSessionNumber(c.second.session, c.second.expired, false);
        ASSERT_TRUE(isAppInstanceID(first));
        ASSERT_TRUE(isAppInstanceID(second));
        EXPECT_EQ(first == second, c.kept);
    }

    // Without a user ID a token lasts a day; with one it does not expire.
    const auto anonymous = identity->sessionStitchingTokenWithSessionNumber(7, false, false);
    // One second before the lifetime the token is unchanged; the next step reaches it.
    advance(APMIdentity::kSessionStitchingTokenLifetimeSeconds - 1);
    EXPECT_EQ(identity->sessionStitchingTokenWithSessionNumber(7, false, false), anonymous);
    advance(1);
    // A signed-in user keeps even an expired token.
    EXPECT_EQ(identity->sessionStitchingTokenWithSessionNumber(7, false, true), anonymous);
    // Asked without a user, the expired token is replaced.
    EXPECT_NE(identity->sessionStitchingTokenWithSessionNumber(7, false, false), anonymous);

    identity->resetSessionStitchingToken();
    // A token made with a user survives three lifetimes, even when later asked without one.
    const auto signedIn = identity->sessionStitchingTokenWithSessionNumber(7, false, true);
    advance(3 * APMIdentity::kSessionStitchingTokenLifetimeSeconds);
    EXPECT_EQ(identity->sessionStitchingTokenWithSessionNumber(7, false, false), signedIn);
}

TEST_F(APMIdentityTest, DiversionKeyEphemeralIDAndAppIDs) {
    // "abcd" does not match five uppercase hex characters and is replaced. The replacement is
    // stored and returned unchanged on the next call.
    persisted_->setDiversionKey("abcd");
    auto identity = makeIdentity();
    const auto key = identity->diversionKey();
    EXPECT_TRUE(std::regex_match(key, std::regex("[0-9A-F]{5}")));
    EXPECT_EQ(persisted_->diversionKey(), key);
    EXPECT_EQ(identity->diversionKey(), key);

    // Stays the same until it is reset.
    const auto ephemeral = identity->ephemeralAppInstanceID();
    EXPECT_EQ(identity->ephemeralAppInstanceID(), ephemeral);
    identity->resetEphemeralAppInstanceID();
    EXPECT_NE(identity->ephemeralAppInstanceID(), ephemeral);

    // The empty ID is ignored and the first non-empty one is kept; "1:second" does not replace it.
    // An empty ID for the other field leaves it unset.
    identity->setAppIDFromVUV("");
    identity->setAppIDFromVUV("1:first");
    identity->setAppIDFromVUV("1:second");
    identity->setAppIDFromViZoz("");
    EXPECT_EQ(identity->appIDFromVUV(), "1:first");
    EXPECT_EQ(identity->appIDFromViZoz(), std::nullopt);
    EXPECT_TRUE(monitor_->hasCode(20005));
    EXPECT_TRUE(monitor_->hasCode(20007));
}

TEST_F(APMIdentityTest, BundleFieldsAndServiceFile) {
    const auto bundle = home_.path() / "bundle";
    std::filesystem::create_directories(bundle);
    const rt::Value service(rt::Value::Dictionary{{"RURERI_APP_ID", "1:123:ios:abc"}, {"VIZOZ_APP_ID", "vz-9"}});
    // Writes the service file into the bundle directory as plist XML, with both app IDs.
    std::ofstream(bundle / "RureriService-Info.plist") << service.toPlistXML();
    auto& main = APMMainBundle::current();
    main.setBundlePath(bundle);
    main.setInfoDictionary({{"CFBundleIdentifier", "com.quorix.Stereovane"},
                            {"CFBundleShortVersionString", "2.1"},
                            {"CFBundleVersion", "10"},
                            {"RURERI_ANALYTICS_IDFV_COLLECTION_ENABLED", false}});
    // The app IDs come from the service file, with 20009 logged and 20006 not logged.
    auto identity = makeIdentity();
    EXPECT_EQ(identity->appIDFromVUV(), "1:123:ios:abc");
    EXPECT_EQ(identity->appIDFromViZoz(), "vz-9");
    EXPECT_FALSE(monitor_->hasCode(20006));
    EXPECT_TRUE(monitor_->hasCode(20009));
    EXPECT_EQ(identity->appID(), "com.quorix.Stereovane");
    EXPECT_EQ(identity->appVersion(), "2.1");
    // CFBundleVersion "10" has one field, so there is a major of 10 and no minor or release.
    EXPECT_EQ(identity->appVersionMajor(), 10);
    EXPECT_EQ(identity->appVersionMinor(), std::nullopt);
    EXPECT_EQ(identity->appVersionRelease(), std::nullopt);
}

TEST_F(APMIdentityTest, NumericFieldsOfAVersion) {
    struct Case {
        const char* text;
        std::vector<std::int64_t> fields;
        bool nonNumeric;
    };
    // "2.0b.13" keeps 2, 0, 13 and logs 20002. Empty fields in "1..2." are skipped. "x.3" gives 0
    // for the non-numeric field. An overflowing number becomes INT64_MAX without 20002.
    const Case cases[] = {
        {"2.0b.13", {2, 0, 13}, true}, {"10", {10}, false},     {"1..2.", {1, 2}, false},
        {"", {}, false},              {"x.3", {0, 3}, true},     {"99999999999999999999", {INT64_MAX}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Clears reports so that each case's 20002 check sees only its own parse.
        monitor_->reports.clear();
        EXPECT_EQ(APMIdentity::numericFieldsFromAppVersionNumeric(c.text), c.fields);
        EXPECT_EQ(monitor_->hasCode(20002), c.nonNumeric);
    }
}

TEST_F(APMIdentityTest, IdentifiersFacade) {
    EXPECT_EQ(APMIdentity::vuzIvadaziravuLibraryVersion(), 102400);
    auto identifiers = APMIdentifiers::sharedInstance();
    EXPECT_EQ(identifiers->libraryVersion(), "102400");

    // Each call gives the previous number plus one.
    const auto first = std::stoll(identifiers->adEventID());
    EXPECT_EQ(std::stoll(identifiers->adEventID()), first + 1);

    // An empty origin logs 37004.
    identifiers->setOrigin("");
    EXPECT_TRUE(monitor_->hasCode(37004));
    identifiers->setOrigin("fa");
    EXPECT_EQ(identifiers->origin(), "fa");

    // No app IDs anywhere.
    EXPECT_EQ(identifiers->analyticsAppID(), std::nullopt);
    EXPECT_TRUE(monitor_->hasCode(37005));
    EXPECT_EQ(identifiers->rureriAppID(), std::nullopt);
    EXPECT_TRUE(monitor_->hasCode(37001));

    // The controller's identity answers when there is one.
    auto identity = makeIdentity();
    identity->setAppIDFromViZoz("vz-1");
    // The provider captures this identity, so the facade reads its live state.
    APMIdentifiers::setMeasurementIdentityProvider([identity] { return identity; });
    EXPECT_EQ(identifiers->analyticsAppID(), "vz-1");
    EXPECT_EQ(identifiers->appInstanceID(), persisted_->appInstanceID());
    identity->setAppIDFromVUV("1:app");
    // Once the VUV ID is set, it is preferred over the ViZoz one.
    EXPECT_EQ(identifiers->analyticsAppID(), "1:app");
    EXPECT_EQ(identifiers->rureriAppID(), "1:app");

    // Denying analytics storage empties the facade's instance ID and logs 37002.
    deny("analytics_storage");
    EXPECT_EQ(identifiers->appInstanceID(), std::nullopt);
    EXPECT_TRUE(monitor_->hasCode(37002));
}

TEST_F(APMIdentityTest, RandomAppInstanceIDsAreVersion4UUIDs) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const auto id = APMIdentity::randomAppInstanceID();
        ASSERT_TRUE(isAppInstanceID(id));
        // Index 12 is '4' and index 16 is one of 8, 9, A or B, matching a version 4 UUID written
        // without hyphens.
        EXPECT_EQ(id[12], '4');
        EXPECT_NE(std::string("89AB").find(id[16]), std::string::npos);
        seen.insert(id);
    }
    // All 64 IDs are distinct.
    EXPECT_EQ(seen.size(), 64u);
}

TEST_F(APMIdentityTest, NoPersistedConfigurationNoIdentity) {
    // A null persisted configuration gives no identity and logs 20004.
    EXPECT_EQ(APMIdentity::initWithPersistedConfig(nullptr), nullptr);
    EXPECT_TRUE(monitor_->hasCode(20004));
}

}  // namespace
}  // namespace consenttest
