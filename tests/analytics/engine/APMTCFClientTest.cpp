/*
 * Tests how the TCF client turns the consent values that a consent-management platform writes into
 * the shared user defaults into three things: a logged "_tcf" event, a consent update with source
 * "consent_settings_tcf", and a copy kept in the client's own defaults suite. The fixture writes
 * platform keys with write(). forgetEverything() clears the defaults, the copy, the bundle's info
 * dictionary and the recorded events and consents, and tcfdValues() reads back each logged "_tcfd"
 * parameter. Table-driven tests call forgetEverything() before every case, so a copy left by an
 * earlier case cannot hide a change. A change is judged against the persisted copy, so unchanged
 * data logs nothing, even after restart().
 */
#include <gtest/gtest.h>

#include "APMConsentTestSupport.h"
#include "analytics/engine/APMTCFClient.h"
#include "analytics/foundation/APMMainBundle.h"
#include "analytics/configuration/APMPersistedConfig.h"

namespace consenttest {
namespace {

// A vendor string where only our vendor (ID 755) has consented.
std::string vendorsWithRureri() {
    // Vendor IDs count from 1, so ID 755 needs a string of 755 characters with the flag at index
    // 754; every other vendor stays '0'.
    std::string vendors(755, '0');
    vendors[754] = '1';
    return vendors;
}

class APMTCFClientTest : public EngineTest {
protected:
    // Writes the values the way a consent-management platform does: into the
    // app's own preferences.
    void write(const std::string& key, rt::Value value) {
        // Writes go to the shared defaults, not to client.userDefaults(), which holds the client's
        // own copy that the first test inspects.
        APMUserDefaults::sharedUserDefaults()->setObject(std::move(value), key);
    }
    // Sets every key the client reads to a value under which consent applies (GDPR applies,
    // advertiser consent mode on, vendor flag set), so a consent update is expected unless a case
    // overrides one key afterwards.
    void writeFullConsent() {
        write("IABTCF_CmpSdkID", rt::Value(300));
        write("IABTCF_PolicyVersion", rt::Value(4));
        write("IABTCF_EnableAdvertiserConsentMode", rt::Value(true));
        write("IABTCF_gdprApplies", rt::Value(1));
        write("IABTCF_VendorConsents", rt::Value(vendorsWithRureri()));
        write("IABTCF_PurposeConsents", rt::Value("1011"));
    }
    // Between the cases of one test: no platform values, no copy of them,
    // nothing recorded.
    void forgetEverything() {
        APMUserDefaults::sharedUserDefaults()->clearAllData();
        // The copy is cleared through a fresh client; the last test shows that clearing it this
        // way makes old data count as a change again.
        APMTCFClient().clearPersistedValues();
        APMMainBundle::current().setInfoDictionary({});
        frontEnd_->events.clear();
        frontEnd_->consents.clear();
    }
    std::vector<std::string> tcfdValues() const {
        std::vector<std::string> values;
        for (const auto& event : frontEnd_->events) {
            // Every recorded event must be the automatic "_tcf" event; a "_tcfd" value that is not
            // text shows up as "?" so the comparison fails readably.
            EXPECT_EQ(event.origin, "auto");
            EXPECT_EQ(event.name, "_tcf");
            values.push_back(event.parameters.at("_tcfd").stringValue().value_or("?"));
        }
        return values;
    }
};

TEST_F(APMTCFClientTest, AChangeIsLoggedStoredAndAppliedAsConsent) {
    writeFullConsent();
    APMTCFClient client;
    client.setConsentFromTCFData();

    // A first sighting of the data gives exactly one event and one consent update; the expected
    // "_tcfd" string is compared literally.
    EXPECT_EQ(tcfdValues(), std::vector<std::string>{"14I4f"});
    ASSERT_EQ(frontEnd_->consents.size(), 1u);
    EXPECT_EQ(frontEnd_->consents[0].source, "consent_settings_tcf");
    // Purposes "1011": ad storage (1) and personalisation (3 and 4) granted,
    // ad user data denied for want of purpose 7.
    EXPECT_EQ(frontEnd_->consents[0].settings,
              (APMConsentSettings{{"ad_storage", text("granted")},
                                  {"ad_personalization", text("granted")},
                                  {"ad_user_data", text("denied")}}));

    // The suite the client keeps to detect changes: its string representation, the raw platform
    // values it read and the enabled flag.
    auto suite = client.userDefaults();
    EXPECT_EQ(suite->stringForKey("tcf_StringRepresentation"),
              "isTCFDataEnabled=1,isAdvertiserConsentModeEnabled=1,cmpSDKID=300,hasRureriInVendorConsents=1,"
              "gdprApplies=1,policyVersion=4,purposeConsents=1011");
    EXPECT_EQ(suite->integerForKey("IABTCF_CmpSdkID"), 300);
    EXPECT_EQ(suite->stringForKey("IABTCF_PurposeConsents"), "1011");
    EXPECT_TRUE(suite->boolForKey("RURERI_ANALYTICS_TCF_DATA_ENABLED"));

    // Unchanged data: nothing more.
    client.setConsentFromTCFData();
    // Both counts stay at 1, since nothing differs from what the first call stored.
    EXPECT_EQ(frontEnd_->events.size(), 1u);
    EXPECT_EQ(frontEnd_->consents.size(), 1u);

    // A value removed by the platform is removed from the copy as well.
    APMUserDefaults::sharedUserDefaults()->removeObjectForKey("IABTCF_PurposeConsents");
    client.setConsentFromTCFData();
    // Removing the purpose string is a change, so a second event is logged, and without purpose 1
    // ad storage becomes denied.
    EXPECT_EQ(frontEnd_->events.size(), 2u);
    EXPECT_EQ(suite->objectForKey("IABTCF_PurposeConsents"), std::nullopt);
    EXPECT_EQ(frontEnd_->consents.back().settings.at("ad_storage"), text("denied"));
}

TEST_F(APMTCFClientTest, NothingSetByAnyPlatformIsNoChange) {
    APMTCFClient client;
    client.setConsentFromTCFData();
    // With nothing written, the representation holds only the enabled flag, and that alone is not
    // a change: no event, no consent and no stored copy.
    EXPECT_EQ(client.stringRepresentationFromTCFData(), "isTCFDataEnabled=1");
    EXPECT_TRUE(frontEnd_->events.empty());
    EXPECT_TRUE(frontEnd_->consents.empty());
    EXPECT_EQ(client.userDefaults()->objectForKey("tcf_StringRepresentation"), std::nullopt);
}

TEST_F(APMTCFClientTest, DataThatDoesNotApplyIsLoggedButSetsNoConsent) {
    struct Case {
        const char* name;
        const char* key;
        rt::Value value;
    };
    // Each case starts from full consent and overrides one key; the event is still logged but no
    // consent update follows. The 754 ones end just before index 754, where the vendor flag
    // belongs; appending 'x' reaches that index with a character other than '1'. The last case
    // shows the mode flag must be a boolean, not the text "1".
    const Case cases[] = {
        {"gdpr does not apply", "IABTCF_gdprApplies", rt::Value(0)},
        {"vendor string too short", "IABTCF_VendorConsents", rt::Value(std::string(754, '1'))},
        {"our vendor bit is not 1", "IABTCF_VendorConsents", rt::Value(std::string(754, '1') + "x")},
        {"advertiser consent mode off", "IABTCF_EnableAdvertiserConsentMode", rt::Value(false)},
        {"advertiser consent mode as text", "IABTCF_EnableAdvertiserConsentMode", rt::Value("1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from empty storage so only this case's values decide the outcome.
        forgetEverything();
        writeFullConsent();
        write(c.key, c.value);
        APMTCFClient client;
        client.setConsentFromTCFData();
        EXPECT_EQ(frontEnd_->events.size(), 1u);
        EXPECT_TRUE(frontEnd_->consents.empty());
    }
}

TEST_F(APMTCFClientTest, TheAppCanTurnTCFDataOff) {
    struct Case {
        const char* name;
        std::optional<rt::Value> value;
        bool enabled;
    };
    // The switch comes from the app's info dictionary: absent or the number 1 leaves TCF data
    // enabled, while false or text that is not a number turns it off.
    const Case cases[] = {
        {"absent", std::nullopt, true},
        {"number 1", rt::Value(1), true},
        {"false", rt::Value(false), false},
        {"text is not a number", rt::Value("YES"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forgetEverything();
        rt::Value::Dictionary info;
        if (c.value) info["RURERI_ANALYTICS_TCF_DATA_ENABLED"] = *c.value;
        APMMainBundle::current().setInfoDictionary(info);
        writeFullConsent();
        APMTCFClient client;
        EXPECT_EQ(client.tcfData().isTCFDataEnabled(), c.enabled);
        client.setConsentFromTCFData();
        // Turned off, the client still logs one event, with a different "_tcfd" value, but sets no
        // consent.
        EXPECT_EQ(tcfdValues(), std::vector<std::string>{c.enabled ? "14I4f" : "14I4b"});
        EXPECT_EQ(frontEnd_->consents.size(), c.enabled ? 1u : 0u);
    }
}

TEST_F(APMTCFClientTest, SummaryValue) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, rt::Value>> values;
        bool dmaRegion;
        const char* summary;
    };
    // Summary strings are compared literally. Out-of-range or negative CMP ID and policy values
    // give the same summary as no values at all, as do values of the wrong type; per the case
    // name, 4095 and 63 are the largest values that fit.
    const Case cases[] = {
        {"nothing, outside the DMA region", {}, false, "10004"},
        {"nothing, DMA region", {}, true, "10005"},
        {"largest two-character CMP ID and policy", {{"IABTCF_CmpSdkID", 4095}, {"IABTCF_PolicyVersion", 63}}, false,
         "1___4"},
        {"CMP ID out of range", {{"IABTCF_CmpSdkID", 4096}, {"IABTCF_PolicyVersion", 64}}, false, "10004"},
        {"negative values", {{"IABTCF_CmpSdkID", -1}, {"IABTCF_PolicyVersion", -1}}, false, "10004"},
        {"a double CMP ID is truncated", {{"IABTCF_CmpSdkID", 300.9}}, false, "14I04"},
        {"values of the wrong type count as absent",
         {{"IABTCF_CmpSdkID", "300"}, {"IABTCF_gdprApplies", "1"}, {"IABTCF_EnableAdvertiserConsentMode", "1"}},
         false, "10004"},
        {"flags", {{"IABTCF_gdprApplies", true}, {"IABTCF_EnableAdvertiserConsentMode", 2}}, false, "1000e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forgetEverything();
        for (const auto& [key, value] : c.values) write(key, value);
        APMTCFClient client;
        // The DMA-region flag must be set before readTCFData(); it alone turns the summary of
        // empty data from "10004" into "10005".
        client.setIsDMARegion(c.dmaRegion);
        client.readTCFData();
        EXPECT_EQ(client.tcfBundleParameterValue(), c.summary);
    }
}

TEST_F(APMTCFClientTest, PurposeAndVendorBits) {
    struct Case {
        const char* purposes;
        std::optional<std::int64_t> policy;
        bool adStorage;
        bool personalization;
        bool canAccessAdUserData;
        bool adUserData;
    };
    // Columns: ad storage, personalisation, access to ad user data, ad user data. With policy 4,
    // access holds in every row, even for an empty string; with policy 3 or none it does not. Ad
    // user data is granted only for "1011001" with policy 4: "0111111" has '1' in position 7 yet
    // is denied, together with ad storage, as position 1 is '0'. Any character other than '1'
    // counts as not granted, so "1x11" still grants 3 and 4, while in the multibyte case the
    // fourth byte is not '1'.
    const Case cases[] = {
        {"1011", 4, true, true, true, false},
        {"1011001", 4, true, true, true, true},
        {"1011001", 3, true, true, false, false},
        {"1011001", std::nullopt, true, true, false, false},
        {"0111111", 4, false, true, true, false},
        {"1x11", 4, true, true, true, false},
        {"1a1\xE2\x80\x8B", 4, true, false, true, false},
        {"", 4, false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.purposes);
        forgetEverything();
        write("IABTCF_PurposeConsents", rt::Value(c.purposes));
        if (c.policy) write("IABTCF_PolicyVersion", rt::Value(static_cast<long long>(*c.policy)));
        APMTCFData data;
        // Reads the data directly, without a client, so no event or consent is involved.
        data.readFromUserDefaults();
        EXPECT_EQ(data.isAdStoragePurposeGranted(), c.adStorage);
        EXPECT_EQ(data.isAdPersonalizationPurposeGranted(), c.personalization);
        EXPECT_EQ(data.canAccessAdUserDataPurpose(), c.canAccessAdUserData);
        EXPECT_EQ(data.isAdUserDataPurposeGranted(), c.adUserData);
    }
    // A purpose string of the wrong type reads as absent.
    write("IABTCF_PurposeConsents", rt::Value(1011));
    APMTCFData data;
    data.readFromUserDefaults();
    EXPECT_EQ(data.purposeConsents(), std::nullopt);
    EXPECT_FALSE(data.isAdStoragePurposeGranted());
}

TEST_F(APMTCFClientTest, AChangeIsLoggedOncePerChangeAcrossRestarts) {
    // The empty check after the first logged event shows that restart() starts the recording
    // afresh while the persisted copy survives it.
    restart();
    writeFullConsent();
    APMTCFClient().setConsentFromTCFData();
    EXPECT_EQ(frontEnd_->events.size(), 1u);

    restart();
    APMTCFClient().setConsentFromTCFData();
    EXPECT_TRUE(frontEnd_->events.empty());

    restart();
    // Adding purpose 7 under policy 4 is a change: one event, and ad user data is now granted.
    write("IABTCF_PurposeConsents", rt::Value("1011001"));
    APMTCFClient().setConsentFromTCFData();
    EXPECT_EQ(tcfdValues(), std::vector<std::string>{"14I4f"});
    EXPECT_EQ(frontEnd_->consents.at(0).settings.at("ad_user_data"), text("granted"));

    // Forgetting the copy makes the same data a change again.
    restart();
    APMTCFClient client;
    // Only the copy is cleared; the platform values remain, so the same data is compared against
    // nothing.
    client.clearPersistedValues();
    client.setConsentFromTCFData();
    EXPECT_EQ(frontEnd_->events.size(), 1u);
}

}  // namespace
}  // namespace consenttest
