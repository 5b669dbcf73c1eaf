/*
 * Checks the consent store behind APMConsentSettingsUtil, whose static setters and getters share
 * one state across calls. The first tests show that each test starts from source 100, version 1
 * and no settings. Set consent, remote defaults, delegation and regional defaults go in through
 * setters. They are read back as denial flags, the ad_personalization value, signal and diagnostic
 * strings, a description and a transition check. Rows within one test reset or overwrite what they
 * read, because setters' effects persist into later calls.
 */
#include <gtest/gtest.h>

#include "APMConsentTestSupport.h"
#include "analytics/engine/APMConsentSettingsUtil.h"
#include "analytics/foundation/APMMainBundle.h"

namespace consenttest {
namespace {

using Util = APMConsentSettingsUtil;

class APMConsentSettingsUtilTest : public EngineTest {};

// Builds consent settings from pairs of type name and status text, wrapping each status as a text
// APMValue; an empty list gives empty settings, not absent ones.
APMConsentSettings settingsOf(std::initializer_list<std::pair<const char*, const char*>> entries) {
    APMConsentSettings settings;
    for (const auto& [type, status] : entries) settings.emplace(type, *APMValue::initWithString(rt::Value(status)));
    return settings;
}

// Pins the number-to-name tables: types run 1 to 4 and statuses 1 to 2, anything outside answers
// nullopt, and APMConsentTypes lists the four names in number order.
TEST_F(APMConsentSettingsUtilTest, TypeAndStatusNamesByNumber) {
    EXPECT_EQ(APMConsentTypeName(1), "ad_storage");
    EXPECT_EQ(APMConsentTypeName(2), "analytics_storage");
    EXPECT_EQ(APMConsentTypeName(3), "ad_user_data");
    EXPECT_EQ(APMConsentTypeName(4), "ad_personalization");
    EXPECT_EQ(APMConsentTypeName(0), std::nullopt);
    EXPECT_EQ(APMConsentTypeName(5), std::nullopt);
    EXPECT_EQ(APMConsentStatusName(1), "granted");
    EXPECT_EQ(APMConsentStatusName(2), "denied");
    EXPECT_EQ(APMConsentStatusName(3), std::nullopt);
    EXPECT_EQ(APMConsentTypes(),
              (std::vector<std::string>{"ad_storage", "analytics_storage", "ad_user_data", "ad_personalization"}));
}

// Every answer of the store for one state, worked out by hand.
struct StateCase {
    const char* name;
    APMConsentSettings consent;
    std::int64_t source;
    // A nullopt here clears that map for the row, since the loop passes all three maps every time.
    std::optional<APMConsentStatusMap> defaults;
    std::optional<APMConsentStatusMap> delegated;
    std::optional<APMConsentStatusMap> regional;
    bool adStorageDenied;
    bool analyticsStorageDenied;
    bool adUserDataDenied;
    // Expected adPersonalization(): 1 where ad_personalization ends granted, 0 in the row where
    // its default has no regional entry, nullopt where nothing sets it.
    std::optional<std::int64_t> adPersonalization;
    const char* signals;
    const char* diagnostics;
};

TEST_F(APMConsentSettingsUtilTest, AnswersForATableOfStates) {
    APMConsentSettings nonText;
    // An integer where text is expected; its row expects the same diagnostics as the upper-case
    // denial row with the same source 30, yet no denial.
    nonText.emplace("ad_storage", APMValue::initWithInt64(2));
    // Notable rows: DENIED counts as denied in any case; ad_user_data set to default with no
    // regional defaults reads as denied while analytics_storage does not; a delegated type follows
    // ad_storage even when that is itself default and resolved regionally; a set status beats a
    // remote default for the same type.
    const StateCase cases[] = {
        {"nothing set", {}, 0, {}, {}, {}, false, false, false, std::nullopt, "G1--", "19999"},
        {"upper-case denial", settingsOf({{"ad_storage", "DENIED"}}), 30, {}, {}, {},
         true, false, false, std::nullopt, "G10-", "15999"},
        {"default without regional defaults",
         settingsOf({{"ad_user_data", "default"}, {"analytics_storage", "default"}}), 40, {}, {}, {},
         false, false, true, std::nullopt, "G1-1", "19889"},
        {"ad_user_data delegated to a denied ad_storage", settingsOf({{"ad_storage", "denied"}}), 10, {},
         APMConsentStatusMap{{"ad_user_data", "ad_storage"}}, {}, true, false, true, std::nullopt, "G10-", "15929"},
        {"delegated to ad_storage left to its denied regional default", settingsOf({{"ad_storage", "default"}}), 10,
         {}, APMConsentStatusMap{{"ad_user_data", "ad_storage"}}, APMConsentStatusMap{{"ad_storage", "denied"}}, true,
         false, true, std::nullopt, "G10-", "18929"},
        {"remote defaults fill the gaps", settingsOf({{"analytics_storage", "granted"}}), 5,
         APMConsentStatusMap{{"ad_user_data", "denied"}, {"ad_personalization", "granted"},
                             {"analytics_storage", "denied"}},
         {}, {}, false, false, true, 1, "G1-1", "19711"},
        {"regional defaults resolve default",
         settingsOf({{"ad_user_data", "Default"}, {"ad_storage", "default"}, {"ad_personalization", "default"}}), 20,
         {}, {}, APMConsentStatusMap{{"ad_user_data", "granted"}, {"ad_storage", "denied"}},
         true, false, false, 0, "G10-", "18988"},
        {"a value that is not text matches nothing", nonText, 30, {}, {}, {},
         false, false, false, std::nullopt, "G1--", "15999"},
        {"set consent wins over a remote default", settingsOf({{"ad_personalization", "granted"}}), 30,
         APMConsentStatusMap{{"ad_personalization", "denied"}}, {}, {}, false, false, false, 1, "G1--", "19995"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing first and passing every map, nullopt included, keeps the previous row from
        // leaking into this one.
        Util::clearAllSettings();
        Util::setDefaultSettings(c.defaults);
        Util::setDelegatedSettings(c.delegated);
        Util::setRegionalDefaults(c.regional);
        // An empty consent skips updateSettings, so the row reads a store with no settings rather
        // than an empty map.
        if (!c.consent.empty()) Util::updateSettings(c.consent, c.source);
        EXPECT_EQ(Util::isAdStorageDenied(), c.adStorageDenied);
        EXPECT_EQ(Util::isAnalyticsStorageDenied(), c.analyticsStorageDenied);
        EXPECT_EQ(Util::isAdUserDataDenied(), c.adUserDataDenied);
        EXPECT_EQ(Util::adPersonalization(), c.adPersonalization);
        EXPECT_EQ(Util::consentSignals(), c.signals);
        EXPECT_EQ(Util::consentDiagnostics(), c.diagnostics);
    }
}

TEST_F(APMConsentSettingsUtilTest, SettersAreSeenByLaterGettersAndKeepTheirSource) {
    EXPECT_EQ(Util::consentSource(), 100);
    EXPECT_EQ(Util::version(), 1);
    EXPECT_EQ(Util::consentSettings(), std::nullopt);

    Util::setConsentSettings(settingsOf({{"ad_storage", "granted"}}));
    Util::setConsentSource(40);
    EXPECT_EQ(Util::consentSource(), 40);
    EXPECT_EQ(Util::consentDiagnostics(), "14999");
    // A merge into the stored map: ad_storage is replaced and analytics_storage added, as the next
    // check shows.
    Util::updateSettings(settingsOf({{"ad_storage", "denied"}, {"analytics_storage", "granted"}}));
    EXPECT_EQ(Util::consentSettings(), settingsOf({{"ad_storage", "denied"}, {"analytics_storage", "granted"}}));
    // A merge without a source keeps each type's code, which for the new
    // type is still "not set".
    EXPECT_EQ(Util::consentDiagnostics(), "14999");

    Util::setDiagnosticSource(7, "ad_storage");
    EXPECT_EQ(Util::consentDiagnostics(), "17999");
    // Rewrites codes from the current source 40, undoing the ad_storage override and giving
    // analytics_storage a code, which the sourceless merge did not.
    Util::refreshDiagnosticSources(true);
    EXPECT_EQ(Util::consentDiagnostics(), "14499");

    // No settings: back to source 100 and nothing set.
    Util::setConsentSettings(std::nullopt);
    EXPECT_EQ(Util::consentSource(), 100);
    EXPECT_EQ(Util::consentDiagnostics(), "19999");
    EXPECT_FALSE(Util::isAdStorageDenied());

    // Version 3 is refused and 1 kept, while 2 is accepted.
    Util::setVersion(3);
    EXPECT_EQ(Util::version(), 1);
    Util::setVersion(2);
    EXPECT_EQ(Util::version(), 2);
}

// Only the current source is set, then a given one is compared; 5 and 10 count as equal, every
// equal pair also counts as higher, and a given source of lower number outranks a higher one.
TEST_F(APMConsentSettingsUtilTest, SourcePriorities) {
    struct Case {
        std::int64_t current;
        std::int64_t given;
        bool equal;
        bool higher;
    };
    const Case cases[] = {
        {10, 5, true, true},  {5, 10, true, true},    {20, 40, false, false}, {40, 20, false, true},
        {100, 40, false, true}, {30, 30, true, true}, {5, 20, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.current) + " <- " + std::to_string(c.given));
        Util::setConsentSource(c.current);
        EXPECT_EQ(Util::isConsentSourceEqualPriority(c.given), c.equal);
        EXPECT_EQ(Util::isConsentSourceHigherPriority(c.given), c.higher);
    }
}

// Both rows name ad_storage and analytics_storage, an absent one reading granted, and add
// ad_user_data or ad_personalization only when set; a regionally resolved status is marked
// (default).
TEST_F(APMConsentSettingsUtilTest, Description) {
    Util::setConsentSettings(settingsOf({{"ad_user_data", "granted"}}));
    EXPECT_EQ(Util::description(), "ad_storage is granted. analytics_storage is granted. ad_user_data is granted.");

    Util::setConsentSettings(settingsOf({{"ad_storage", "default"}, {"ad_personalization", "denied"}}));
    Util::setRegionalDefaults(APMConsentStatusMap{{"ad_storage", "denied"}});
    EXPECT_EQ(Util::description(),
              "ad_storage is denied (default). analytics_storage is granted. ad_personalization is denied.");
}

// True only when current ad_user_data reads granted, in any case, and the previous settings were
// absent or not granted; no current settings gives false.
TEST_F(APMConsentSettingsUtilTest, TransitionOfAdUserDataToConsented) {
    struct Case {
        const char* name;
        std::optional<APMConsentSettings> previous;
        std::optional<APMConsentSettings> current;
        bool transitioned;
    };
    const Case cases[] = {
        {"from nothing", std::nullopt, settingsOf({{"ad_user_data", "granted"}}), true},
        {"from denied, any case", settingsOf({{"ad_user_data", "denied"}}), settingsOf({{"ad_user_data", "GRANTED"}}),
         true},
        {"unchanged", settingsOf({{"ad_user_data", "granted"}}), settingsOf({{"ad_user_data", "granted"}}), false},
        {"granted before", settingsOf({{"ad_user_data", "granted"}}),
         settingsOf({{"ad_user_data", "granted"}, {"ad_storage", "denied"}}), false},
        {"no current settings", settingsOf({{"ad_user_data", "denied"}}), std::nullopt, false},
        {"still denied", std::nullopt, settingsOf({{"ad_user_data", "denied"}}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Util::setConsentSettings(c.current);
        EXPECT_EQ(Util::didTransitionAdUserDataToConsented(c.previous), c.transitioned);
    }
}

TEST_F(APMConsentSettingsUtilTest, RemovalAndClearing) {
    Util::updateSettings(settingsOf({{"ad_personalization", "granted"}, {"ad_storage", "denied"}}), 30);
    Util::setDefaultSettings(APMConsentStatusMap{{"ad_user_data", "denied"}});
    Util::unsetAdPersonalization();
    EXPECT_EQ(Util::consentSettings(), settingsOf({{"ad_storage", "denied"}}));
    EXPECT_EQ(Util::adPersonalization(), std::nullopt);

    // Clearing drops set consent, remote defaults and source together, so the denied ad_user_data
    // default no longer applies.
    Util::clearAllSettings();
    EXPECT_EQ(Util::consentSource(), 100);
    EXPECT_EQ(Util::consentSettings(), std::nullopt);
    EXPECT_EQ(Util::defaultSettings(), std::nullopt);
    EXPECT_FALSE(Util::isAdUserDataDenied());
    EXPECT_EQ(Util::consentDiagnostics(), "19999");
}

// Only the four type keys survive; values pass unchecked, so the status x is kept.
TEST_F(APMConsentSettingsUtilTest, SettingsFromDictionaryKeepOnlyTheFourTypes) {
    auto given = settingsOf({{"ad_storage", "granted"}, {"other", "denied"}, {"ad_user_data", "x"}});
    EXPECT_EQ(Util::consentSettingsFromDictionary(given), settingsOf({{"ad_storage", "granted"}, {"ad_user_data", "x"}}));
}

// Bundle defaults accept default in any case, booleans, numbers or text with a truth value for the
// first three types; ad_personalization is read only from text, so boolean true is dropped, and an
// array is skipped.
TEST_F(APMConsentSettingsUtilTest, InfoDictionaryDefaults) {
    struct Case {
        const char* name;
        rt::Value::Dictionary info;
        APMConsentSettings expected;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"default in any case, booleans and numbers",
         {{"RURERI_ANALYTICS_DEFAULT_ALLOW_AD_STORAGE", rt::Value("DEFAULT")},
          {"RURERI_ANALYTICS_DEFAULT_ALLOW_ANALYTICS_STORAGE", rt::Value(false)},
          {"RURERI_ANALYTICS_DEFAULT_ALLOW_AD_USER_DATA", rt::Value(1)}},
         settingsOf({{"ad_storage", "default"}, {"analytics_storage", "denied"}, {"ad_user_data", "granted"}})},
        {"text read by its truth value", {{"RURERI_ANALYTICS_DEFAULT_ALLOW_AD_STORAGE", rt::Value("YES")},
                                          {"RURERI_ANALYTICS_DEFAULT_ALLOW_ANALYTICS_STORAGE", rt::Value("no")}},
         settingsOf({{"ad_storage", "granted"}, {"analytics_storage", "denied"}})},
        {"personalisation only as text",
         {{"RURERI_ANALYTICS_DEFAULT_ALLOW_AD_PERSONALIZATION_SIGNALS", rt::Value(true)}}, {}},
        {"personalisation text",
         {{"RURERI_ANALYTICS_DEFAULT_ALLOW_AD_PERSONALIZATION_SIGNALS", rt::Value("false")}},
         settingsOf({{"ad_personalization", "denied"}})},
        {"a value of no truth is skipped",
         {{"RURERI_ANALYTICS_DEFAULT_ALLOW_AD_STORAGE", rt::Value(rt::Value::Array{})}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        APMMainBundle::current().setInfoDictionary(c.info);
        EXPECT_EQ(Util::consentSettingsFromPlist(), c.expected);
    }
}

}  // namespace
}  // namespace consenttest
