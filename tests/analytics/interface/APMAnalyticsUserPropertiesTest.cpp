// The front end's user properties, user ID, consent and reset, with their
// effects read back from the SQLite file, the persisted configuration's
// plist file and the defaults suite's plist file.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "FrontEndTestSupport.h"
#include "analytics/MeasurementConfigs.h"
#include "analytics/engine/APMConsentSettingsUtil.h"
#include "analytics/engine/APMIdentity.h"
#include "analytics/engine/APMMeasurement.h"
#include "analytics/interface/APMAnalytics.h"
#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"

namespace frontendtest {
namespace {

APMConsentSettings consent(std::initializer_list<std::pair<const char*, rt::Value>> entries) {
    APMConsentSettings settings;
    for (const auto& [type, value] : entries) settings.emplace(type, APMValue(APMValueType::String, value));
    return settings;
}

class FrontEndUserPropertiesTest : public FrontEndTest {
protected:
    // Counts matching reports so a test can expect an exact number, such as two 25005 reports.
    int reportsWithCode(std::int64_t code) {
        int n = 0;
        for (const auto& report : monitor_->reports) n += report.code == code;
        return n;
    }
};

// setUserID stores "_id" with the "app" origin, a non-text ID is refused with 25004 and keeps the
// old one, and clearing the ID also removes "_lair".
TEST_F(FrontEndUserPropertiesTest, UserIDIsSetAndRemovedWithTheLastAdvertisingIDReset) {
    start();
    APMAnalytics::setUserID(rt::Value("user-1"));
    // An internal property that the later clearing of the user ID is expected to remove too.
    APMAnalytics::sharedInstance()->setInternalUserProperty(rt::Value(1), "_lair", "auto");
    drain();
    auto properties = storedProperties();
    ASSERT_TRUE(properties.count("_id"));
    EXPECT_EQ(properties["_id"].value, rt::Value("user-1"));
    EXPECT_EQ(properties["_id"].origin, "app");
    ASSERT_TRUE(properties.count("_lair"));

    APMAnalytics::setUserID(rt::Value(7));
    drain();
    EXPECT_TRUE(monitor_->hasCode(25004));
    EXPECT_EQ(storedProperties()["_id"].value, rt::Value("user-1"));

    APMAnalytics::setUserID(std::nullopt);
    drain();
    properties = storedProperties();
    EXPECT_FALSE(properties.count("_id"));
    EXPECT_FALSE(properties.count("_lair"));
}

// Each bad name or value gives either one new error event with the code shown or, for a non-text
// value, only a monitor report, and none is stored.
TEST_F(FrontEndUserPropertiesTest, BadUserPropertyNamesAndValues) {
    start();
    struct Case {
        const char* name;
        std::string property;
        std::optional<rt::Value> value;
        // The error event's code; 0 for none.
        std::int64_t errorCode;
        // The monitor code; 0 for none.
        std::int64_t monitorCode;
    };
    const std::vector<Case> cases = {
        {"reserved prefix", "rozivide_tier", rt::Value("gold"), 15, 0},
        {"name too long", std::string(25, 'p'), rt::Value("gold"), 6, 0},
        {"empty name", "", rt::Value("gold"), 6, 0},
        {"internal name", "_tier", rt::Value("gold"), 6, 0},
        {"value too long", "tier", rt::Value(std::string(37, 'v')), 7, 0},
        {"value not a text", "tier", rt::Value(3), 0, 25003},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The count is taken per case so the check sees only the error event this case adds.
        const auto before = storedErrorCodes().size();
        monitor_->reports.clear();
        APMAnalytics::setUserPropertyString(c.value, c.property);
        drain();
        auto codes = storedErrorCodes();
        if (c.errorCode) {
            ASSERT_EQ(codes.size(), before + 1);
            EXPECT_EQ(codes.back(), c.errorCode);
        } else {
            EXPECT_EQ(codes.size(), before);
        }
        if (c.monitorCode) {
            EXPECT_TRUE(monitor_->hasCode(c.monitorCode));
        }
    }
    // None of them was stored.
    auto properties = storedProperties();
    EXPECT_FALSE(properties.count("tier"));
    EXPECT_FALSE(properties.count("rozivide_tier"));

    // A nil value removes the property.
    APMAnalytics::setUserPropertyString(rt::Value("gold"), "tier");
    drain();
    EXPECT_TRUE(storedProperties().count("tier"));
    // std::nullopt removes a stored property rather than storing an empty one.
    APMAnalytics::setUserPropertyString(std::nullopt, "tier");
    drain();
    EXPECT_FALSE(storedProperties().count("tier"));
}

// The error event for a too-long value carries the property name in "_ev" and the value's length,
// 37, in "_el"; the first "_err" row is checked and the loop returns.
TEST_F(FrontEndUserPropertiesTest, TheErrorEventNamesTheProperty) {
    start();
    APMAnalytics::setUserPropertyString(rt::Value(std::string(37, 'v')), "tier");
    drain();
    for (const auto& row : storedEvents()) {
        if (row.name != "_err") continue;
        ASSERT_TRUE(row.event);
        EXPECT_EQ(row.event->parameters().at("_ev").stringValue(), "tier");
        EXPECT_EQ(row.event->parameters().at("_el").int64Value(), 37);
        return;
    }
    ADD_FAILURE() << "no error event stored";
}

// Origins of 33 characters and of none are each refused with 25005, so two reports, while 32
// characters are kept in full.
TEST_F(FrontEndUserPropertiesTest, OriginsOfOneToThirtyTwoCharacters) {
    start();
    auto analytics = APMAnalytics::sharedInstance();
    analytics->setInternalUserProperty(rt::Value("a"), "too_long", std::string(33, 'o'));
    analytics->setInternalUserProperty(rt::Value("b"), "empty", "");
    analytics->setInternalUserProperty(rt::Value("c"), "longest", std::string(32, 'o'));
    drain();
    EXPECT_EQ(reportsWithCode(25005), 2);
    auto properties = storedProperties();
    EXPECT_FALSE(properties.count("too_long"));
    EXPECT_FALSE(properties.count("empty"));
    ASSERT_TRUE(properties.count("longest"));
    EXPECT_EQ(properties["longest"].origin, std::string(32, 'o'));
}

// Numbers keep int or double as given and get the "auto" origin; a number given as text is dropped
// without an error event, and only the reserved prefix adds error 15.
TEST_F(FrontEndUserPropertiesTest, NumbersKeepTheirKindAndTheAutoOrigin) {
    start();
    APMAnalytics::setUserAttributeNumber(rt::Value(2.5), "ratio");
    APMAnalytics::setUserAttributeNumber(rt::Value(3), "count");
    APMAnalytics::setUserAttributeNumber(rt::Value("4"), "text");
    APMAnalytics::setUserAttributeNumber(rt::Value(1), "rozivide_count");
    drain();
    auto properties = storedProperties();
    ASSERT_TRUE(properties.count("ratio") && properties.count("count"));
    EXPECT_EQ(properties["ratio"].value, rt::Value(2.5));
    EXPECT_EQ(properties["ratio"].origin, "auto");
    EXPECT_EQ(properties["count"].value, rt::Value(3));
    EXPECT_EQ(properties["count"].origin, "auto");
    EXPECT_FALSE(properties.count("text"));
    EXPECT_FALSE(properties.count("rozivide_count"));
    EXPECT_EQ(storedErrorCodes(), (std::vector<std::int64_t>{15}));

    // Removing "_id", which was never set here, is expected not to disturb the removal of "ratio".
    APMAnalytics::removeUserAttributeForName("ratio");
    APMAnalytics::removeUserAttributeForName("_id");
    drain();
    EXPECT_FALSE(storedProperties().count("ratio"));
}

// This property name is turned into the boolean allow_personalized_ads in the persisted
// configuration: "NO" becomes false, "true" becomes true, and std::nullopt removes the key.
TEST_F(FrontEndUserPropertiesTest, AllowPersonalizedAdsGoesToThePersistedConfiguration) {
    start();
    const std::string key = "/rureri/measurement/allow_personalized_ads";
    APMAnalytics::setUserPropertyString(rt::Value("NO"), "allow_personalized_ads");
    advance(5);
    auto stored = persistedConfigFile();
    ASSERT_TRUE(stored.count(key));
    EXPECT_EQ(stored.at(key), rt::Value(false));
    APMAnalytics::setUserPropertyString(rt::Value("true"), "allow_personalized_ads");
    advance(5);
    EXPECT_EQ(persistedConfigFile().at(key), rt::Value(true));
    // Never stored as a user property of its own.
    EXPECT_FALSE(storedProperties().count("allow_personalized_ads"));

    APMAnalytics::setUserPropertyString(std::nullopt, "allow_personalized_ads");
    advance(5);
    EXPECT_FALSE(persistedConfigFile().count(key));
}

// Before any start, setConsent writes the suite at once; invalid values are reported twice with
// 25042 and dropped, the unknown type is dropped, and a call without a key stores source 30.
TEST_F(FrontEndUserPropertiesTest, ConsentValuesOtherThanGrantedAndDeniedAreDropped) {
    APMAnalytics::setConsent(consent({{"ad_storage", "granted"},
                                      {"analytics_storage", "maybe"},
                                      {"ad_user_data", 1},
                                      {"not_a_consent_type", "granted"}}));
    EXPECT_EQ(reportsWithCode(25042), 2);
    auto suite = suiteFile();
    ASSERT_TRUE(suite.count("consent_settings"));
    const auto* stored = suite.at("consent_settings").asDictionary();
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, (rt::Value::Dictionary{{"ad_storage", "granted"}}));
    EXPECT_EQ(suite.at("consent_source"), rt::Value(30));

    // When nothing valid is left, 25041 is reported and the stored settings stay as they were.
    APMAnalytics::setConsent(consent({{"analytics_storage", "maybe"}, {"other", "granted"}}));
    EXPECT_TRUE(monitor_->hasCode(25041));
    EXPECT_EQ(suiteFile().at("consent_settings"), suite.at("consent_settings"));
}

// A lower source number ranks stronger: 30 for first party, 10 for external, 5 for TCF; a weaker
// call is refused with 25043 and leaves the source as it was.
TEST_F(FrontEndUserPropertiesTest, StrongerConsentSourcesWin) {
    struct Step {
        const char* key;
        const char* status;
        bool accepted;
        std::int64_t sourceAfter;
    };
    const std::vector<Step> steps = {
        {"consent_settings", "granted", true, 30},
        {"consent_settings_3p", "denied", true, 10},       // external over first party
        {"consent_settings", "granted", false, 10},        // first party under external
        {"consent_settings_tcf", "granted", true, 5},      // TCF over external
        {"consent_settings", "denied", false, 5},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.key) + " " + step.status);
        monitor_->reports.clear();
        APMAnalytics::setConsent(consent({{"ad_storage", step.status}}), step.key);
        EXPECT_EQ(monitor_->hasCode(25043), !step.accepted);
        EXPECT_EQ(APMConsentSettingsUtil::consentSource(), step.sourceAfter);
        EXPECT_EQ(suiteFile().at("consent_source"), rt::Value(static_cast<long long>(step.sourceAfter)));
    }
    // The refused first-party "denied" did not apply, so ad storage follows the accepted TCF
    // "granted".
    EXPECT_TRUE(APMConsentSettingsUtil::isAdStorageDenied() == false);
    auto suite = suiteFile();
    EXPECT_TRUE(suite.count("consent_settings_tcf"));
    EXPECT_TRUE(suite.count("consent_settings_3p"));
}

// The stored source picks the key: 5 goes to the TCF key, 10 to 20 to the external key, and 21 or
// more to the first-party key; on restore a source of 50 is ranked 40.
TEST_F(FrontEndUserPropertiesTest, PersistedConsentKeysAndTheirRankOnRestore) {
    struct Case {
        std::int64_t source;
        const char* key;
        // The rank the restored settings get.
        std::int64_t restored;
    };
    const std::vector<Case> cases = {
        {5, "consent_settings_tcf", 5},
        {10, "consent_settings_3p", 10},
        {20, "consent_settings_3p", 20},
        {21, "consent_settings", 21},
        {30, "consent_settings", 30},
        {50, "consent_settings", 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        APMAnalytics::clearConsent();
        APMAnalytics::persistConsentSettings(consent({{"analytics_storage", "denied"}}), c.source);
        auto suite = suiteFile();
        for (const char* key : {"consent_settings_tcf", "consent_settings_3p", "consent_settings"}) {
            EXPECT_EQ(suite.count(key), std::string(key) == c.key ? 1u : 0u) << key;
        }
        EXPECT_EQ(APMAnalytics::persistedConsentSource(), c.source);
        // Clears the in-memory settings so the load below reads only what the suite holds.
        APMConsentSettingsUtil::clearAllSettings();
        APMAnalytics::loadPersistedConsentSettings();
        EXPECT_EQ(APMConsentSettingsUtil::consentSource(), c.restored);
        EXPECT_TRUE(APMConsentSettingsUtil::isAnalyticsStorageDenied());
    }
    // A stored external dictionary is ranked at most as a restored one even
    // when the stored source says first party.
    APMAnalytics::clearConsent();
    // Stored under the external key, then the stored source is overwritten to 30; the restore
    // still ranks it 20.
    APMAnalytics::persistConsentSettings(consent({{"ad_storage", "denied"}}), 10);
    APMAnalytics::userDefaults()->setObject(rt::Value(30), "consent_source");
    APMConsentSettingsUtil::clearAllSettings();
    APMAnalytics::loadPersistedConsentSettings();
    EXPECT_EQ(APMConsentSettingsUtil::consentSource(), 20);
}

// Consent persisted under the external key outranks a first-party call after a simulated relaunch,
// and clearConsent removes every consent key and resets the source to 100.
TEST_F(FrontEndUserPropertiesTest, ConsentSurvivesARelaunchAndClearConsentForgetsIt) {
    APMAnalytics::setConsent(consent({{"analytics_storage", "denied"}}), "consent_settings_3p");
    // Start options' consent waits in the suite until the controller has
    // weighed it.
    APMAnalytics::startWithAppID(kAppID, "fa", {{"ad_storage", "granted"}, {"ad_personalization", "denied"}});
    // Consent from the start options is staged under its own key until the controller, after the
    // drain, has taken it.
    ASSERT_TRUE(suiteFile().count("consent_settings_on_start"));
    EXPECT_EQ(suiteFile().at("consent_settings_on_start"),
              rt::Value(rt::Value::Dictionary{{"ad_storage", "granted"}, {"ad_personalization", "denied"}}));
    drain();
    EXPECT_FALSE(suiteFile().count("consent_settings_on_start"));

    // A new process over the same files.
    drain();
    // The fixture's monitor, screens and runtime are dropped and a new virtual runtime is made
    // over the same defaults directory.
    monitor_.reset();
    screens_.reset();
    runtime_.reset();
    runtime_ = rt::Runtime::createVirtual({.defaultsDirectory = home_.path() / "defaults"});
    monitor_ = analyticstest::RecordingMonitor::install(analyticstest::RecordingMonitor::silentLogger());
    // Nothing is loaded yet after the relaunch: 100 ranks below every source used here.
    EXPECT_EQ(APMConsentSettingsUtil::consentSource(), 100);
    APMAnalytics::setConsent(consent({{"ad_storage", "granted"}}));
    // The restored external settings outrank the first-party call.
    EXPECT_TRUE(monitor_->hasCode(25043));
    EXPECT_EQ(APMConsentSettingsUtil::consentSource(), 10);
    EXPECT_TRUE(APMConsentSettingsUtil::isAnalyticsStorageDenied());

    APMAnalytics::clearConsent();
    auto suite = suiteFile();
    for (const char* key : {"consent_source", "consent_settings_3p", "consent_settings", "consent_settings_on_start",
                            "deferred_consent_reset", "consent_settings_tcf"}) {
        EXPECT_FALSE(suite.count(key)) << key;
    }
    EXPECT_EQ(APMConsentSettingsUtil::consentSource(), 100);
    EXPECT_FALSE(APMConsentSettingsUtil::isAnalyticsStorageDenied());
}

// Resets asked for before start stage a new 32-character app instance ID and count each request;
// start clears both keys, and a later reset stamps the load time, drops stored events and changes
// the ID.
TEST_F(FrontEndUserPropertiesTest, ResetStoresANewAppInstanceIDAndCountsUntilTheControllerConfirms) {
    // Resets asked for before start are counted at once and done after it.
    APMAnalytics::resetAnalyticsData();
    APMAnalytics::resetAnalyticsData();
    auto suite = suiteFile();
    EXPECT_EQ(suite.at("reset_retry_count"), rt::Value(2));
    EXPECT_EQ(suite.at("need_first_open_after_reset"), rt::Value(true));
    const auto newID = suite.at("app_instance_id_after_reset").asString();
    ASSERT_TRUE(newID);
    EXPECT_EQ(newID->size(), 32u);
    EXPECT_EQ(APMAnalytics::appInstanceID(), newID);

    start();
    suite = suiteFile();
    EXPECT_FALSE(suite.count("reset_retry_count"));
    EXPECT_FALSE(suite.count("app_instance_id_after_reset"));
    EXPECT_EQ(APMAnalytics::appInstanceID(), newID);
    // Five virtual seconds let the new ID be written to the persisted configuration.
    advance(5);
    auto persisted = persistedConfigFile();
    ASSERT_TRUE(persisted.count("/rureri/measurement/app_instance_id"));
    EXPECT_EQ(persisted.at("/rureri/measurement/app_instance_id").asString(), newID);

    // A reset after start replaces the ID and drops the stored events.
    APMAnalytics::logEventWithName("before_reset", {});
    drain();
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"before_reset"}));
    const double before = APMAnalytics::loadTimestamp();
    // Ten seconds pass so the reset's new load timestamp is plainly later than the old one.
    advance(10);
    APMAnalytics::resetAnalyticsData();
    EXPECT_GT(APMAnalytics::loadTimestamp(), before);
    EXPECT_EQ(APMAnalytics::loadTimestamp(), runtime().clock().now());
    drain();
    EXPECT_TRUE(storedNames().empty());
    EXPECT_NE(APMAnalytics::appInstanceID(), newID);
    EXPECT_FALSE(suiteFile().count("reset_retry_count"));
}

// With analytics storage denied, a reset stages no new ID and counts one retry; the controller
// still resets, reporting 23218 and not 25037, and clears the count.
TEST_F(FrontEndUserPropertiesTest, ResetWhileAnalyticsStorageIsDenied) {
    start();
    APMAnalytics::setConsent(consent({{"analytics_storage", "denied"}}));
    APMAnalytics::resetAnalyticsData();
    auto suite = suiteFile();
    EXPECT_FALSE(suite.count("app_instance_id_after_reset"));
    EXPECT_EQ(suite.at("reset_retry_count"), rt::Value(1));
    EXPECT_FALSE(APMAnalytics::appInstanceID());
    drain();
    // The controller reset all the same, with no app instance ID.
    EXPECT_TRUE(monitor_->hasCode(23218));
    EXPECT_FALSE(monitor_->hasCode(25037));
    EXPECT_FALSE(suiteFile().count("reset_retry_count"));
    EXPECT_FALSE(APMAnalytics::appInstanceID());
}

}  // namespace
}  // namespace frontendtest
