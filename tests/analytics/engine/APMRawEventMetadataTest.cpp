// The metadata message raw events are stored with: its identifier, consent,
// DMA and data-control fields, and the whole message built over a real
// identity, real remote settings and a real database file, read back by
// protoc against the generated schema.

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "APMConsentTestSupport.h"
#include "analytics/engine/APMConsentSettingsUtil.h"
#include "analytics/engine/APMDefaultIdentitySupport.h"
#include "analytics/engine/APMIdentity.h"
#include "analytics/engine/APMRawEventMetadata.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/proto/APMPBSlots.h"
#include "analytics/storage/APMDatabase.h"
#include "analytics/foundation/APMEnvironmentInfo.h"
#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"

namespace consenttest {
namespace {

namespace slot = APMBundleSlot;

// A message over an empty buffer, so every field starts unset.
std::unique_ptr<APMPBMeasurementBundle> emptyBundle() { return APMPBMeasurementBundle::initWithBuffer({}); }

// Unset string fields read as "", so an expectation of "" here passes both for an absent field and
// for an empty one.
std::string fieldText(const APMPBMeasurementBundle& bundle, std::int32_t field) {
    return APMPBGetString(&bundle, field).value_or("");
}

// Builds a user property entry with its name at accessor index 1 and its integer value at index 3.
// The protoc test below shows these two as schema fields 2 and 4, so each accessor index is one
// below its schema number.
std::shared_ptr<NANOMessageBase> userAttribute(const std::string& name, std::int64_t value) {
    std::shared_ptr<NANOMessageBase> attribute = APMPBUserAttribute::initWithBuffer({});
    APMPBSetStringField(attribute.get(), 1, name);
    APMPBSetInt64Field(attribute.get(), 3, value);
    return attribute;
}

// Replaces the whole repeated user properties field with the given entries.
void setUserAttributes(APMPBMeasurementBundle& bundle, std::vector<APMPBObject> entries) {
    APMPBSetRepeated(&bundle, slot::kUserAttributes, &entries);
}

// Name and integer value of each user property entry, in order.
std::vector<std::pair<std::string, std::int64_t>> userAttributes(const APMPBMeasurementBundle& bundle) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    // The read is typed as user property messages, so each entry holds the shared message pointer
    // alternative that std::get expects. Any other alternative would make std::get throw.
    const auto entries = APMPBGetRepeated(&bundle, slot::kUserAttributes, &APMPBUserAttribute::messageClass());
    for (const auto& entry : *entries) {
        auto& message = std::get<std::shared_ptr<NANOMessageBase>>(entry);
        out.emplace_back(APMPBGetString(message.get(), 1).value_or(""), APMPBGetInt64(message.get(), 3));
    }
    return out;
}

// Baseline identity inputs: limited ad tracking is supported and off, the status is 3, and there
// is no vendor ID. Each case then overrides the status and the vendor ID.
APMBundleIdentifiers identifiers() {
    APMBundleIdentifiers fields;
    fields.newerPlatform = true;
    fields.appleConsentStatus = 3;
    fields.hasLimitedAdTracking = true;
    fields.limitedAdTracking = false;
    fields.resettableDeviceID = "AD-ID";
    fields.appInstanceID = "INSTANCE";
    return fields;
}

// Each row sets the consent signals text, the tracking gate, the tracking status and an optional
// vendor ID, then lists the expected advertising ID, vendor ID, instance ID and written status. As
// the case names show, a '0', 'D' or 'd' in the third character of the signals denies ad storage
// and in the fourth denies analytics storage. The expected status is empty where the field must be
// absent. An empty expected identifier means unset or empty, because fieldText cannot tell the two
// apart.
TEST(APMRawEventMetadataFieldsTest, IdentifierFieldsFollowConsentTrackingAndTheIdentity) {
    struct Case {
        const char* what;
        std::string signals;
        bool gate;
        std::int64_t status;
        std::optional<std::string> vendor;
        std::string ad, vendorOut, instance;
        std::optional<std::int32_t> statusOut;
    };
    // The "G1" row shows that signals shorter than four characters neither grant nor deny. The ad
    // ID and instance ID stay, and the signals text is not written. The gated status-2 row drops
    // the ad ID while the ungated one keeps it. Status 6 is left out of the message entirely.
    const Case cases[] = {
        {"everything granted", "G111", true, 3, "VENDOR", "AD-ID", "", "INSTANCE", 3},
        {"ad storage denied uses the vendor ID", "G101", false, 3, "VENDOR", "", "VENDOR", "INSTANCE", 3},
        {"ad storage denied by D", "G1D1", false, 3, std::nullopt, "", "", "INSTANCE", 3},
        {"analytics storage denied keeps only the ad ID", "G110", false, 3, "VENDOR", "AD-ID", "", "", 3},
        {"both denied leave no identifier", "G1dd", false, 3, "VENDOR", "", "", "", 3},
        {"gated tracking not authorised", "G111", true, 2, std::nullopt, "", "", "INSTANCE", 2},
        {"ungated tracking not authorised", "G111", false, 2, std::nullopt, "AD-ID", "", "INSTANCE", 2},
        {"status 6 is not written", "G111", false, 6, std::nullopt, "AD-ID", "", "INSTANCE", std::nullopt},
        {"short signals decide nothing", "G1", true, 3, std::nullopt, "AD-ID", "", "INSTANCE", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto fields = identifiers();
        fields.appleConsentStatus = c.status;
        fields.identifierForVendor = c.vendor;
        auto bundle = emptyBundle();
        // The last argument is the overwrite flag. With true, the signals passed here decide,
        // rather than any text already stored in the message.
        APMSetIdentifierFieldsInBundle(*bundle, c.signals, c.gate, fields, true);
        EXPECT_EQ(fieldText(*bundle, slot::kResettableDeviceID), c.ad);
        EXPECT_EQ(fieldText(*bundle, slot::kVendorID), c.vendorOut);
        EXPECT_EQ(fieldText(*bundle, slot::kAppInstanceID), c.instance);
        EXPECT_EQ(APMPBHasField(bundle.get(), slot::kTrackingAuthorizationStatus), c.statusOut.has_value());
        if (c.statusOut) {
            EXPECT_EQ(APMPBGetInt32(bundle.get(), slot::kTrackingAuthorizationStatus), *c.statusOut);
        }
        // The signals text is written only when it has at least four characters. "G1" has two, so
        // it leaves the field unset.
        EXPECT_EQ(fieldText(*bundle, slot::kConsentSignals), c.signals.size() >= 4 ? c.signals : "");
        // The limited-ad-tracking flag is written in every row, because the baseline reports the
        // flag as supported.
        EXPECT_TRUE(APMPBHasField(bundle.get(), slot::kLimitedAdTracking));
    }
}

// Without overwrite, the signals already stored in the message decide consent and are kept. Fields
// that are already set are not replaced by new values.
TEST(APMRawEventMetadataFieldsTest, WithoutOverwriteTheStoredConsentDecidesAndSetIdentifiersStay) {
    auto bundle = emptyBundle();
    APMPBSetStringField(bundle.get(), slot::kConsentSignals, "G101");
    APMPBSetStringField(bundle.get(), slot::kResettableDeviceID, "OLD-AD");
    APMPBSetStringField(bundle.get(), slot::kAppInstanceID, "OLD-INSTANCE");
    // The stored text denies ad storage, so the ad ID goes although the new
    // signals grant it.
    APMSetIdentifierFieldsInBundle(*bundle, "G111", false, identifiers(), false);
    // The stored "G101" survives although "G111" was passed, and "OLD-INSTANCE" is not replaced by
    // "INSTANCE".
    EXPECT_EQ(fieldText(*bundle, slot::kConsentSignals), "G101");
    EXPECT_EQ(fieldText(*bundle, slot::kResettableDeviceID), "");
    EXPECT_EQ(fieldText(*bundle, slot::kAppInstanceID), "OLD-INSTANCE");

    // With overwrite the new signals decide; an ad ID already set stays.
    APMPBSetStringField(bundle.get(), slot::kResettableDeviceID, "OLD-AD");
    APMSetIdentifierFieldsInBundle(*bundle, "G111", false, identifiers(), true);
    // With overwrite, the stored text becomes "G111". The ad ID that was already set stays
    // "OLD-AD" instead of taking "AD-ID".
    EXPECT_EQ(fieldText(*bundle, slot::kConsentSignals), "G111");
    EXPECT_EQ(fieldText(*bundle, slot::kResettableDeviceID), "OLD-AD");

    // Empty signals clear the stored text; short ones leave it.
    APMSetIdentifierFieldsInBundle(*bundle, "G1", false, identifiers(), true);
    // "G1" is too short to replace the stored text, but an empty string removes the field
    // entirely.
    EXPECT_EQ(fieldText(*bundle, slot::kConsentSignals), "G111");
    APMSetIdentifierFieldsInBundle(*bundle, "", false, identifiers(), true);
    EXPECT_FALSE(APMPBHasField(bundle.get(), slot::kConsentSignals));

    // Without limited-ad-tracking support the flag is not written.
    auto plain = emptyBundle();
    auto fields = identifiers();
    fields.hasLimitedAdTracking = false;
    APMSetIdentifierFieldsInBundle(*plain, "G111", false, fields, true);
    EXPECT_FALSE(APMPBHasField(plain.get(), slot::kLimitedAdTracking));
    // With limited ad tracking unsupported, the advertising ID is also left out here, even though
    // every signal grants and the gate is off.
    EXPECT_EQ(fieldText(*plain, slot::kResettableDeviceID), "");
}

// Each data-control name removes or shortens particular bundle fields. The applied names are
// recorded in the redacted-fields list.
TEST(APMRawEventMetadataFieldsTest, DataControlsRedactTheirFieldsAndAreListed) {
    auto bundle = emptyBundle();
    APMPBSetStringField(bundle.get(), slot::kOSVersion, "14.2.1");
    APMPBSetStringField(bundle.get(), slot::kDeviceModel, "ThinkPad");
    APMPBSetStringField(bundle.get(), slot::kAppInstanceID, "INSTANCE");
    APMPBSetStringField(bundle.get(), slot::kSessionStitchingToken, "TOKEN");
    setUserAttributes(*bundle, {userAttribute("_id", 1), userAttribute("level", 2), userAttribute("_id", 3)});

    // Counts calls to the ephemeral ID provider, so the test can show that it is consulted only
    // when the instance ID is controlled.
    int asked = 0;
    auto ephemeral = [&] {
        ++asked;
        return std::string("EPHEMERAL");
    };
    // "os_version" cuts "14.2.1" down to its leading "14". It touches no other field and never
    // calls the provider.
    APMApplyDataControlsToBundle(*bundle, {"os_version"}, ephemeral);
    EXPECT_EQ(fieldText(*bundle, slot::kOSVersion), "14");
    EXPECT_EQ(fieldText(*bundle, slot::kDeviceModel), "ThinkPad");
    EXPECT_EQ(asked, 0);

    // "user_id" removes every "_id" user property, here both entries, and keeps "level".
    // "enhanced_user_id" removes the session stitching token. "app_instance_id" swaps the instance
    // ID for the provider's value.
    APMApplyDataControlsToBundle(*bundle, {"app_instance_id", "user_id", "device_model", "enhanced_user_id"},
                                 ephemeral);
    EXPECT_FALSE(APMPBHasField(bundle.get(), slot::kAppInstanceID));
    EXPECT_EQ(fieldText(*bundle, slot::kEphemeralAppInstanceID), "EPHEMERAL");
    EXPECT_EQ(userAttributes(*bundle), (std::vector<std::pair<std::string, std::int64_t>>{{"level", 2}}));
    EXPECT_FALSE(APMPBHasField(bundle.get(), slot::kDeviceModel));
    EXPECT_FALSE(APMPBHasField(bundle.get(), slot::kSessionStitchingToken));
    auto redacted = APMPBGetRepeated(bundle.get(), slot::kRedactedFields);
    ASSERT_TRUE(redacted);
    std::vector<std::string> names;
    for (const auto& entry : *redacted) names.push_back(*std::get<rt::Value>(entry).asString());
    // The list after this call holds exactly these four names in sorted order, not in the order
    // they were passed. "os_version" from the first call does not appear.
    EXPECT_EQ(names, (std::vector<std::string>{"app_instance_id", "device_model", "enhanced_user_id", "user_id"}));

    auto device = emptyBundle();
    APMPBSetStringField(device.get(), slot::kOSVersion, "15");
    APMPBSetStringField(device.get(), slot::kDeviceModel, "ThinkPad");
    // "device_info" removes the device model. The OS version "15" stays as it was.
    APMApplyDataControlsToBundle(*device, {"device_info"}, ephemeral);
    EXPECT_EQ(fieldText(*device, slot::kOSVersion), "15");
    EXPECT_FALSE(APMPBHasField(device.get(), slot::kDeviceModel));

    auto untouched = emptyBundle();
    APMApplyDataControlsToBundle(*untouched, {}, ephemeral);
    // With no controls, the redacted list still exists but is empty, so dereferencing it here is
    // valid.
    EXPECT_TRUE(APMPBGetRepeated(untouched.get(), slot::kRedactedFields)->empty());
}

// Consent equality compares the signals text, the diagnostics text, the core platform services
// text, the DMA region and the "_npa" user property. A null message on either side is never equal.
TEST(APMRawEventMetadataFieldsTest, SameConsentComparesConsentTextsRegionAndNonPersonalizedAds) {
    auto base = [] {
        auto bundle = emptyBundle();
        APMPBSetStringField(bundle.get(), slot::kConsentSignals, "G111");
        APMPBSetStringField(bundle.get(), slot::kConsentDiagnostics, "19");
        APMPBSetBoolField(bundle.get(), slot::kDMARegion, true);
        return bundle;
    };
    auto reference = base();
    EXPECT_FALSE(APMBundlesHaveSameConsent(reference.get(), nullptr));
    EXPECT_FALSE(APMBundlesHaveSameConsent(nullptr, reference.get()));

    // A message that differs only by an event still counts as having the same consent.
    auto withEvent = base();
    std::vector<APMPBObject> events{std::shared_ptr<NANOMessageBase>(APMPBEvent::initWithBuffer({}))};
    APMPBSetStringField(std::get<std::shared_ptr<NANOMessageBase>>(events[0]).get(), 1, "_e");
    APMPBSetRepeated(withEvent.get(), slot::kEvents, &events);
    EXPECT_TRUE(APMBundlesHaveSameConsent(reference.get(), withEvent.get()));

    struct Change {
        const char* what;
        std::function<void(APMPBMeasurementBundle&)> apply;
        bool same;
    };
    // An unset services field and an empty services text compare equal, but "-" does not. User
    // properties other than "_npa" are ignored.
    const Change changes[] = {
        {"other signals", [](auto& b) { APMPBSetStringField(&b, slot::kConsentSignals, "G101"); }, false},
        {"other diagnostics", [](auto& b) { APMPBSetStringField(&b, slot::kConsentDiagnostics, "15"); }, false},
        {"services set", [](auto& b) { APMPBSetStringField(&b, slot::kCorePlatformServices, "-"); }, false},
        {"empty services text", [](auto& b) { APMPBSetStringField(&b, slot::kCorePlatformServices, ""); }, true},
        {"other region", [](auto& b) { APMPBSetBoolField(&b, slot::kDMARegion, false); }, false},
        {"an npa on one side", [](auto& b) { setUserAttributes(b, {userAttribute("_npa", 1)}); }, false},
        {"other user properties", [](auto& b) { setUserAttributes(b, {userAttribute("level", 1)}); }, true},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        auto other = base();
        change.apply(*other);
        EXPECT_EQ(APMBundlesHaveSameConsent(reference.get(), other.get()), change.same);
    }

    // Only the "_npa" value is compared, so value 1 matches value 1 even when other properties
    // differ, while 1 against 0 differs.
    auto npaOne = base(), npaOneAgain = base(), npaZero = base();
    setUserAttributes(*npaOne, {userAttribute("level", 4), userAttribute("_npa", 1)});
    setUserAttributes(*npaOneAgain, {userAttribute("_npa", 1)});
    setUserAttributes(*npaZero, {userAttribute("_npa", 0)});
    EXPECT_TRUE(APMBundlesHaveSameConsent(npaOne.get(), npaOneAgain.get()));
    EXPECT_FALSE(APMBundlesHaveSameConsent(npaOne.get(), npaZero.get()));
    // The "_npa" lookup returns that entry's message, or null when the message has no such
    // property.
    ASSERT_TRUE(APMNonPersonalizedAdsAttribute(*npaOne));
    EXPECT_EQ(APMPBGetInt64(APMNonPersonalizedAdsAttribute(*npaOne).get(), 3), 1);
    EXPECT_FALSE(APMNonPersonalizedAdsAttribute(*reference));
}

TEST(APMRawEventMetadataFieldsTest, FirstOpenIsFoundAmongTheEvents) {
    auto bundle = emptyBundle();
    EXPECT_FALSE(APMBundleHasFirstOpenEvent(*bundle));
    std::vector<APMPBObject> events;
    for (const char* name : {"_e", "_f"}) {
        std::shared_ptr<NANOMessageBase> event = APMPBEvent::initWithBuffer({});
        APMPBSetStringField(event.get(), 1, name);
        events.push_back(event);
        // The repeated field is rewritten after each push. The first check therefore sees only
        // "_e", which is not a first open, and the second sees both "_e" and "_f".
        APMPBSetRepeated(bundle.get(), slot::kEvents, &events);
        EXPECT_EQ(APMBundleHasFirstOpenEvent(*bundle), std::string(name) == "_f");
    }
}

// A platform identity library with an advertising identifier.
class FakePlatformIdentity : public APMIdentitySupport {
public:
    bool hasAppDataConsentStatus() override { return true; }
    std::uint64_t appDataConsentStatus() override { return status; }
    bool hasLimitedAdTracking() override { return true; }
    bool limitedAdTracking() override { return false; }
    std::optional<std::string> resettableDeviceID() override { return "6D92078A-8246-4BA4-AE5B-76104861E7DC"; }
    // Authorisation status reported to the identity; a test may change it before building a new
    // identity around this object.
    std::uint64_t status = 3;
};

class APMRawEventMetadataTest : public EngineTest {
protected:
    // Opens the database file over the shared persisted config and builds the identity around the
    // fake platform. A failed open is reported with the error text.
    APMRawEventMetadataTest() {
        APMError error;
        database_ = std::shared_ptr<APMDatabase>(APMDatabase::initWithDatabaseName("metadata.sql", persisted_, &error));
        EXPECT_TRUE(database_) << error.description;
        identity_ = APMIdentity::initWithPersistedConfig(
            persisted_, std::make_shared<APMDefaultIdentitySupport>(std::make_shared<FakePlatformIdentity>()));
        identity_->setAppIDFromVUV("1:123:ios:abc");
    }

    // Remote settings with the given settings and, when given, core platform
    // services and the DMA region of the consent configuration.
    std::shared_ptr<APMRemoteConfig> remoteConfig(const std::map<std::string, std::string>& settings,
                                                  const std::vector<std::string>& services = {},
                                                  bool dmaRegion = true) {
        // The app ID goes in field 1, the settings entries (name at 0, value at 1) in field 3, and
        // the consent config in field 12. The consent config holds the services list in its field
        // 2 and the region flag in its field 3.
        auto config = APMPBMeasurementConfig::initWithBuffer({});
        APMPBSetStringField(config.get(), 1, "1:123:ios:abc");
        std::vector<APMPBObject> entries;
        for (const auto& [name, value] : settings) {
            std::shared_ptr<NANOMessageBase> setting = APMPBSetting::initWithBuffer({});
            APMPBSetStringField(setting.get(), 0, name);
            APMPBSetStringField(setting.get(), 1, value);
            entries.push_back(setting);
        }
        APMPBSetRepeated(config.get(), 3, &entries);
        auto consent = APMPBConsentConfig::initWithBuffer({});
        std::vector<APMPBObject> serviceEntries;
        for (const auto& name : services) {
            std::shared_ptr<NANOMessageBase> entry = APMPBCorePlatformServiceEntry::initWithBuffer({});
            APMPBSetStringField(entry.get(), 0, name);
            serviceEntries.push_back(entry);
        }
        APMPBSetRepeated(consent.get(), 2, &serviceEntries);
        APMPBSetBoolField(consent.get(), 3, dmaRegion);
        APMPBSetMessage(config.get(), 12, *consent);
        // The remote settings are built against this fixture's database. The test fails at once if
        // they cannot be built.
        auto remote = APMRemoteConfig::initWithAppID("1:123:ios:abc", database_, config.get(), nullptr);
        EXPECT_TRUE(remote);
        return remote;
    }

    // The last dependency reports whether the session has expired, and it always returns the flag
    // fixed here.
    APMRawEventMetadata metadata(std::shared_ptr<APMRemoteConfig> config, bool sessionExpired = false) {
        return APMRawEventMetadata({identity_, std::move(config), persisted_, database_,
                                    [sessionExpired] { return sessionExpired; }});
    }

    // Writes a user property with origin "app" into the database, so the builder can pick it up
    // later. The default time is 1700000000 seconds.
    void storeUserAttribute(const std::string& name, std::int64_t value, double time = 1700000000) {
        auto attribute = APMUserAttribute::initWithOrigin("app", name, APMValue::initWithInt64(value), time);
        ASSERT_TRUE(attribute);
        APMError error;
        ASSERT_TRUE(database_->updateUserAttribute(&*attribute, &error)) << error.description;
    }

    // Serialises the message and runs protoc to decode it against the schema. The decoded text, or
    // protoc's error output, is returned.
    std::string protocDecode(const APMPBMeasurementBundle& bundle) {
        auto bytes = bundle.protoBuffer();
        EXPECT_TRUE(bytes);
        const auto in = home_.path() / "protoc-in";
        const auto out = home_.path() / "protoc-out";
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        // Standard error is sent to the same file, so a failed decode returns protoc's message,
        // which the status check below prints.
        const std::string command = std::string(PROTOC_EXECUTABLE) + " --decode=apmpb.MeasurementBundle -I '" +
                                    APMPB_SCHEMA_DIR + "' apmpb.proto < '" + in.string() + "' > '" + out.string() +
                                    "' 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream result(out, std::ios::binary);
        std::string decoded((std::istreambuf_iterator<char>(result)), std::istreambuf_iterator<char>());
        EXPECT_EQ(status, 0) << decoded;
        return decoded;
    }

    std::shared_ptr<APMPersistedConfig> persisted_ = APMPersistedConfig::sharedInstance();
    std::shared_ptr<APMDatabase> database_;
    std::shared_ptr<APMIdentity> identity_;
};

TEST_F(APMRawEventMetadataTest, TheMessageCarriesTheHeaderFieldsAndUserPropertiesAsProtocReadsThem) {
    // Ad storage, analytics storage and ad user data are all granted, so every identifier and the
    // service list can appear.
    APMConsentSettingsUtil::updateSettings({{kAPMConsentTypeAdStorage, text("granted")},
                                            {kAPMConsentTypeAnalyticsStorage, text("granted")},
                                            {kAPMConsentTypeAdUserData, text("granted")}},
                                           kAPMConsentSourceAPI);
    storeUserAttribute("_npa", 1);
    // Services given as "zeta", "alpha" come out sorted and joined with no separator, as
    // "alphazeta".
    auto config = remoteConfig({}, {"zeta", "alpha"});
    auto user = APMUserAttribute::initWithOrigin("app", "level", APMValue::initWithInt64(7), 1700000000.5);
    ASSERT_TRUE(user);

    // The stored "_npa" from the database is appended after the given "level" property.
    auto bundle = metadata(config).createRawEventMetadataWithUserAttributes({*user});
    ASSERT_TRUE(bundle);
    EXPECT_EQ(APMPBGetInt32(bundle.get(), slot::kProtocolVersion), 1);
    EXPECT_EQ(fieldText(*bundle, slot::kPlatform), "macos");
    EXPECT_EQ(APMPBGetString(bundle.get(), slot::kAppID), identity_->appID());
    // An App Store build writes no store text; any other build writes "manual_install".
    EXPECT_EQ(fieldText(*bundle, slot::kAppStore), APMIdentity::isFromAppStore() ? "" : "manual_install");
    EXPECT_EQ(fieldText(*bundle, slot::kAnalyticsAppID), "1:123:ios:abc");
    EXPECT_FALSE(APMPBHasField(bundle.get(), slot::kAdsAppID));
    EXPECT_EQ(APMPBGetInt64(bundle.get(), slot::kLibraryVersion), APMIdentity::vuzIvadaziravuLibraryVersion());
    EXPECT_EQ(fieldText(*bundle, slot::kConsentSignals), APMConsentSettingsUtil::consentSignals());
    EXPECT_EQ(fieldText(*bundle, slot::kResettableDeviceID), "6D92078A-8246-4BA4-AE5B-76104861E7DC");
    EXPECT_EQ(APMPBGetString(bundle.get(), slot::kAppInstanceID), identity_->appInstanceID());
    EXPECT_EQ(APMPBGetInt32(bundle.get(), slot::kTrackingAuthorizationStatus), 3);
    EXPECT_EQ(fieldText(*bundle, slot::kConsentDiagnostics), APMConsentSettingsUtil::consentDiagnostics());
    EXPECT_TRUE(APMPBGetBool(bundle.get(), slot::kDMARegion));
    EXPECT_EQ(fieldText(*bundle, slot::kCorePlatformServices), "alphazeta");
    auto& environment = APMEnvironmentInfo::sharedInstance();
    EXPECT_EQ(fieldText(*bundle, slot::kDeviceModel), environment.deviceModel());
    EXPECT_EQ(fieldText(*bundle, slot::kOSVersion), environment.deviceOSVersion());
    EXPECT_EQ(APMPBGetInt32(bundle.get(), slot::kTimeZoneOffsetMinutes), environment.timeZoneOffsetMinutes());
    // The stored "_npa" follows the given user properties.
    EXPECT_EQ(userAttributes(*bundle), (std::vector<std::pair<std::string, std::int64_t>>{{"level", 7}, {"_npa", 1}}));

    const std::string decoded = protocDecode(*bundle);
    // The user property time 1700000000.5 seconds decodes as 1700000000500, so times are written
    // in milliseconds. Name and value show as fields 2 and 4, and only these substrings must occur
    // in the decoded text.
    for (const std::string expected :
         {"field_1: 1\n", "field_8: \"macos\"\n", "user_attributes {\n  field_1: 1700000000500\n  field_2: \"level\"\n"
                                                  "  field_4: 7\n}\n",
          "field_2: \"_npa\"\n  field_4: 1\n", "field_25: \"1:123:ios:abc\"\n", "field_73: \"alphazeta\"\n",
          "field_72: true\n", "field_53: 3\n"}) {
        EXPECT_NE(decoded.find(expected), std::string::npos) << expected << " in\n" << decoded;
    }
}

// The stored "_npa" is appended only when user properties are given. It is also dropped when DMA
// consent is off, which removes the diagnostics, region and services fields as well.
TEST_F(APMRawEventMetadataTest, WithoutUserPropertiesOrDMAConsentNothingIsAdded) {
    storeUserAttribute("_npa", 1);
    auto withDMA = metadata(remoteConfig({}, {"alpha"})).createRawEventMetadataWithUserAttributes({});
    EXPECT_TRUE(userAttributes(*withDMA).empty());

    // The setting value "0" turns DMA consent off, as the assertion below checks.
    auto config = remoteConfig({{"measurement.upload.dma_consent_enabled", "0"}}, {"alpha"});
    ASSERT_FALSE(config->DMAConsentEnabled());
    auto user = APMUserAttribute::initWithOrigin("app", "level", APMValue::initWithInt64(7), 1700000000);
    auto bundle = metadata(config).createRawEventMetadataWithUserAttributes({*user});
    EXPECT_EQ(userAttributes(*bundle), (std::vector<std::pair<std::string, std::int64_t>>{{"level", 7}}));
    EXPECT_FALSE(APMPBHasField(bundle.get(), slot::kConsentDiagnostics));
    EXPECT_FALSE(APMPBHasField(bundle.get(), slot::kDMARegion));
    EXPECT_FALSE(APMPBHasField(bundle.get(), slot::kCorePlatformServices));
}

TEST_F(APMRawEventMetadataTest, DMAFieldsFollowTheRegionServicesAndAdUserData) {
    struct Case {
        const char* what;
        std::vector<std::string> services;
        bool region;
        bool adUserDataDenied;
        std::optional<std::string> expected;
    };
    // Denied ad user data, or an empty service list, writes "-". Outside the region the services
    // field stays unset. Otherwise the services are sorted and joined, so "b", "a" becomes "ab".
    const Case cases[] = {
        {"ad user data denied", {"b", "a"}, true, true, "-"},
        {"no services", {}, true, false, "-"},
        {"outside the region", {"b", "a"}, false, false, std::nullopt},
        {"sorted and joined", {"b", "a"}, true, false, "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto config = remoteConfig({}, c.services, c.region);
        auto bundle = emptyBundle();
        // The diagnostics text and the region flag are written in every case. The null argument
        // means no "_npa" entry is added.
        APMSetDMAFieldsInBundle(*bundle, "diag", c.adUserDataDenied, nullptr, *config, true);
        EXPECT_EQ(fieldText(*bundle, slot::kConsentDiagnostics), "diag");
        EXPECT_EQ(APMPBGetBool(bundle.get(), slot::kDMARegion), c.region);
        EXPECT_EQ(APMPBGetString(bundle.get(), slot::kCorePlatformServices), c.expected);
    }

    // Without overwrite, set fields stay and an "_npa" entry is kept.
    auto config = remoteConfig({}, {"a"}, true);
    auto bundle = emptyBundle();
    APMPBSetStringField(bundle.get(), slot::kConsentDiagnostics, "old");
    APMPBSetBoolField(bundle.get(), slot::kDMARegion, false);
    APMPBSetStringField(bundle.get(), slot::kCorePlatformServices, "zz");
    setUserAttributes(*bundle, {userAttribute("_npa", 0)});
    auto npa = std::static_pointer_cast<APMPBUserAttribute>(userAttribute("_npa", 1));
    // Without overwrite, the existing diagnostics, region and services stay. An existing "_npa"
    // entry with value 0 is kept rather than replaced by the given one.
    APMSetDMAFieldsInBundle(*bundle, "new", false, npa.get(), *config, false);
    EXPECT_EQ(fieldText(*bundle, slot::kConsentDiagnostics), "old");
    EXPECT_FALSE(APMPBGetBool(bundle.get(), slot::kDMARegion));
    EXPECT_EQ(fieldText(*bundle, slot::kCorePlatformServices), "zz");
    EXPECT_EQ(userAttributes(*bundle), (std::vector<std::pair<std::string, std::int64_t>>{{"_npa", 0}}));

    // With overwrite, diagnostics and services take the new values, and the existing "_npa" entry
    // is replaced by the given one with value 1.
    APMSetDMAFieldsInBundle(*bundle, "new", false, npa.get(), *config, true);
    EXPECT_EQ(fieldText(*bundle, slot::kConsentDiagnostics), "new");
    EXPECT_EQ(fieldText(*bundle, slot::kCorePlatformServices), "a");
    EXPECT_EQ(userAttributes(*bundle), (std::vector<std::pair<std::string, std::int64_t>>{{"_npa", 1}}));

    auto withoutNPA = emptyBundle();
    setUserAttributes(*withoutNPA, {userAttribute("level", 3)});
    // Even without overwrite, a given "_npa" is appended when the message has none, after the
    // existing properties.
    APMSetDMAFieldsInBundle(*withoutNPA, "d", false, npa.get(), *config, false);
    EXPECT_EQ(userAttributes(*withoutNPA),
              (std::vector<std::pair<std::string, std::int64_t>>{{"level", 3}, {"_npa", 1}}));
}

// Each step changes the live consent settings or the identity, then builds a fresh message to read
// the effect.
TEST_F(APMRawEventMetadataTest, ConsentAndTrackingReachTheMessageFromTheLiveState) {
    // Ad storage denied: no advertising identifier, and this platform has no
    // vendor identifier to fall back on.
    APMConsentSettingsUtil::updateSettings({{kAPMConsentTypeAdStorage, text("denied")},
                                            {kAPMConsentTypeAnalyticsStorage, text("granted")}},
                                           kAPMConsentSourceAPI);
    auto bundle = metadata(remoteConfig({})).createRawEventMetadataWithUserAttributes({});
    EXPECT_FALSE(APMPBHasField(bundle.get(), slot::kResettableDeviceID));
    EXPECT_FALSE(APMPBHasField(bundle.get(), slot::kVendorID));
    EXPECT_TRUE(APMPBHasField(bundle.get(), slot::kAppInstanceID));

    APMConsentSettingsUtil::updateSettings({{kAPMConsentTypeAdStorage, text("granted")},
                                            {kAPMConsentTypeAnalyticsStorage, text("denied")}},
                                           kAPMConsentSourceAPI);
    // The identity's identifiers are refreshed after the consent change and before the message is
    // built. Only then does the missing instance ID below show the analytics denial.
    identity_->updateIdentifiersAndWait();
    bundle = metadata(remoteConfig({})).createRawEventMetadataWithUserAttributes({});
    EXPECT_FALSE(APMPBHasField(bundle.get(), slot::kAppInstanceID));
    EXPECT_FALSE(APMPBHasField(bundle.get(), slot::kVendorID));

    // The tracking gate: status 2 (denied) withholds the advertising ID.
    APMConsentSettingsUtil::updateSettings({{kAPMConsentTypeAdStorage, text("granted")},
                                            {kAPMConsentTypeAnalyticsStorage, text("granted")}},
                                           kAPMConsentSourceAPI);
    // A new identity is built over a fake whose status is 2, because the one made in the
    // constructor holds its own fake.
    auto platform = std::make_shared<FakePlatformIdentity>();
    platform->status = 2;
    identity_ = APMIdentity::initWithPersistedConfig(persisted_,
                                                     std::make_shared<APMDefaultIdentitySupport>(platform));
    // The setting "1" turns the tracking gate on. With status 2, the status is still written but
    // the advertising ID is left out.
    bundle = metadata(remoteConfig({{"measurement.attmas_gate", "1"}})).createRawEventMetadataWithUserAttributes({});
    EXPECT_EQ(APMPBGetInt32(bundle.get(), slot::kTrackingAuthorizationStatus), 2);
    EXPECT_FALSE(APMPBHasField(bundle.get(), slot::kResettableDeviceID));
}

TEST_F(APMRawEventMetadataTest, TheUserIDPropertyIsSeenInTheDatabase) {
    auto builder = metadata(remoteConfig({}));
    // The same builder reports false and then true, so the check reads the database at call time
    // rather than when the builder is made.
    EXPECT_FALSE(builder.hasUserPropertyUserIDOnWorkerQueue());
    storeUserAttribute("_id", 5);
    EXPECT_TRUE(builder.hasUserPropertyUserIDOnWorkerQueue());
}

}  // namespace
}  // namespace consenttest
