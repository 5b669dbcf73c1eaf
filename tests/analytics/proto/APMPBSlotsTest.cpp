// The slot constants come from the catalogue; before it named its fields the
// code wrote these numbers by hand, and every reader, writer and stored
// message relies on them. This holds the generated constants to those
// numbers, and checks that each one names a slot its message has.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "analytics/proto/APMPBCatalogue.h"
#include "analytics/proto/APMPBSlots.h"

namespace {

// One row per generated constant: its qualified name as text, the value the generated header gives
// it, and the number the code used before. The test checks rows one by one, so their order does
// not matter; the bundle rows run out of numeric order.
struct SlotCase {
    // This must be spelled exactly as "Namespace::kName", because codecOfConstant splits it at
    // "::" to find the codec. A misspelled namespace fails the codec assertion rather than the
    // equality check.
    const char* name;
    // This is read from the generated header, so renumbering the catalogue changes this column and
    // the equality check catches it.
    std::int32_t generated;
    // The literal number each reader and writer used before the constants existed.
    std::int32_t handWritten;
};

// Only slots that have a row are checked. Gaps such as bundle slot 15 are slots no constant here
// names, and the test says nothing about them.
const std::vector<SlotCase> kSlotCases = {
    {"APMBundleSlot::kProtocolVersion", APMBundleSlot::kProtocolVersion, 0},
    {"APMBundleSlot::kEvents", APMBundleSlot::kEvents, 1},
    {"APMBundleSlot::kUserAttributes", APMBundleSlot::kUserAttributes, 2},
    {"APMBundleSlot::kUploadTimestamp", APMBundleSlot::kUploadTimestamp, 3},
    {"APMBundleSlot::kPlatform", APMBundleSlot::kPlatform, 8},
    {"APMBundleSlot::kOSVersion", APMBundleSlot::kOSVersion, 9},
    {"APMBundleSlot::kDeviceModel", APMBundleSlot::kDeviceModel, 10},
    {"APMBundleSlot::kUserDefaultLanguage", APMBundleSlot::kUserDefaultLanguage, 11},
    {"APMBundleSlot::kTimeZoneOffsetMinutes", APMBundleSlot::kTimeZoneOffsetMinutes, 12},
    {"APMBundleSlot::kAppStore", APMBundleSlot::kAppStore, 13},
    {"APMBundleSlot::kAppID", APMBundleSlot::kAppID, 14},
    {"APMBundleSlot::kAppVersion", APMBundleSlot::kAppVersion, 16},
    {"APMBundleSlot::kLibraryVersion", APMBundleSlot::kLibraryVersion, 17},
    {"APMBundleSlot::kUploadLibraryVersion", APMBundleSlot::kUploadLibraryVersion, 18},
    {"APMBundleSlot::kResettableDeviceID", APMBundleSlot::kResettableDeviceID, 19},
    {"APMBundleSlot::kVendorID", APMBundleSlot::kVendorID, 20},
    {"APMBundleSlot::kLimitedAdTracking", APMBundleSlot::kLimitedAdTracking, 21},
    {"APMBundleSlot::kAppInstanceID", APMBundleSlot::kAppInstanceID, 22},
    {"APMBundleSlot::kAnalyticsAppID", APMBundleSlot::kAnalyticsAppID, 26},
    {"APMBundleSlot::kInstallationID", APMBundleSlot::kInstallationID, 29},
    {"APMBundleSlot::kAppVersionMajor", APMBundleSlot::kAppVersionMajor, 30},
    {"APMBundleSlot::kAppVersionMinor", APMBundleSlot::kAppVersionMinor, 31},
    {"APMBundleSlot::kAppVersionRelease", APMBundleSlot::kAppVersionRelease, 32},
    {"APMBundleSlot::kAdsAppID", APMBundleSlot::kAdsAppID, 36},
    {"APMBundleSlot::kChecksum", APMBundleSlot::kChecksum, 38},
    {"APMBundleSlot::kConsentSignals", APMBundleSlot::kConsentSignals, 40},
    {"APMBundleSlot::kTrackingAuthorizationStatus", APMBundleSlot::kTrackingAuthorizationStatus, 41},
    {"APMBundleSlot::kSessionStitchingToken", APMBundleSlot::kSessionStitchingToken, 43},
    {"APMBundleSlot::kRedactedFields", APMBundleSlot::kRedactedFields, 44},
    {"APMBundleSlot::kEphemeralAppInstanceID", APMBundleSlot::kEphemeralAppInstanceID, 45},
    {"APMBundleSlot::kConsentDiagnostics", APMBundleSlot::kConsentDiagnostics, 47},
    {"APMBundleSlot::kDMARegion", APMBundleSlot::kDMARegion, 48},
    {"APMBundleSlot::kCorePlatformServices", APMBundleSlot::kCorePlatformServices, 49},
    {"APMBundleSlot::kStartTimestamp", APMBundleSlot::kStartTimestamp, 4},
    {"APMBundleSlot::kEndTimestamp", APMBundleSlot::kEndTimestamp, 5},
    {"APMBundleSlot::kPreviousStartTimestamp", APMBundleSlot::kPreviousStartTimestamp, 6},
    {"APMBundleSlot::kPreviousEndTimestamp", APMBundleSlot::kPreviousEndTimestamp, 7},
    {"APMBundleSlot::kBundleIndex", APMBundleSlot::kBundleIndex, 24},
    {"APMBundleSlot::kMonitoringSamples", APMBundleSlot::kMonitoringSamples, 25},
    {"APMBundleSlot::kAudienceEvaluationResults", APMBundleSlot::kAudienceEvaluationResults, 28},
    {"APMBundleSlot::kConfigVersion", APMBundleSlot::kConfigVersion, 34},
    {"APMBundleSlot::kExperimentIDs", APMBundleSlot::kExperimentIDs, 37},
    {"APMAudienceSlot::kID", APMAudienceSlot::kID, 0},
    {"APMAudienceSlot::kPropertyFilters", APMAudienceSlot::kPropertyFilters, 1},
    {"APMAudienceSlot::kEventFilters", APMAudienceSlot::kEventFilters, 2},
    {"APMEventFilterSlot::kFilterID", APMEventFilterSlot::kFilterID, 0},
    {"APMEventFilterSlot::kEventName", APMEventFilterSlot::kEventName, 1},
    {"APMEventFilterSlot::kParameterFilters", APMEventFilterSlot::kParameterFilters, 2},
    {"APMEventFilterSlot::kCountFilter", APMEventFilterSlot::kCountFilter, 4},
    {"APMEventFilterSlot::kDynamic", APMEventFilterSlot::kDynamic, 5},
    {"APMEventFilterSlot::kSequence", APMEventFilterSlot::kSequence, 6},
    {"APMEventFilterSlot::kSessionScoped", APMEventFilterSlot::kSessionScoped, 7},
    {"APMPropertyFilterSlot::kFilterID", APMPropertyFilterSlot::kFilterID, 0},
    {"APMPropertyFilterSlot::kPropertyName", APMPropertyFilterSlot::kPropertyName, 1},
    {"APMPropertyFilterSlot::kFilter", APMPropertyFilterSlot::kFilter, 2},
    {"APMPropertyFilterSlot::kDynamic", APMPropertyFilterSlot::kDynamic, 3},
    {"APMPropertyFilterSlot::kSequence", APMPropertyFilterSlot::kSequence, 4},
    {"APMPropertyFilterSlot::kSessionScoped", APMPropertyFilterSlot::kSessionScoped, 5},
    {"APMFilterSlot::kStringFilter", APMFilterSlot::kStringFilter, 0},
    {"APMFilterSlot::kNumberFilter", APMFilterSlot::kNumberFilter, 1},
    {"APMFilterSlot::kComplement", APMFilterSlot::kComplement, 2},
    {"APMFilterSlot::kParameterName", APMFilterSlot::kParameterName, 3},
    {"APMNumberFilterSlot::kComparisonType", APMNumberFilterSlot::kComparisonType, 0},
    {"APMNumberFilterSlot::kFloat", APMNumberFilterSlot::kFloat, 1},
    {"APMNumberFilterSlot::kComparisonValue", APMNumberFilterSlot::kComparisonValue, 2},
    {"APMNumberFilterSlot::kMinimum", APMNumberFilterSlot::kMinimum, 3},
    {"APMNumberFilterSlot::kMaximum", APMNumberFilterSlot::kMaximum, 4},
    {"APMStringFilterSlot::kMatchType", APMStringFilterSlot::kMatchType, 0},
    {"APMStringFilterSlot::kExpression", APMStringFilterSlot::kExpression, 1},
    {"APMStringFilterSlot::kCaseSensitive", APMStringFilterSlot::kCaseSensitive, 2},
    {"APMStringFilterSlot::kExpressionList", APMStringFilterSlot::kExpressionList, 3},
    {"APMDynamicFilterResultTimestampSlot::kFilterID", APMDynamicFilterResultTimestampSlot::kFilterID, 0},
    {"APMSequenceFilterResultTimestampSlot::kFilterID", APMSequenceFilterResultTimestampSlot::kFilterID, 0},
    {"APMDynamicFilterResultTimestampSlot::kTimestamp", APMDynamicFilterResultTimestampSlot::kTimestamp, 1},
    {"APMSequenceFilterResultTimestampSlot::kTimestamps", APMSequenceFilterResultTimestampSlot::kTimestamps, 1},
    {"APMAudienceLeafFilterResultSlot::kAudienceID", APMAudienceLeafFilterResultSlot::kAudienceID, 0},
    {"APMAudienceLeafFilterResultSlot::kCurrentData", APMAudienceLeafFilterResultSlot::kCurrentData, 1},
    {"APMAudienceLeafFilterResultSlot::kPreviousData", APMAudienceLeafFilterResultSlot::kPreviousData, 2},
    {"APMAudienceLeafFilterResultSlot::kNewAudience", APMAudienceLeafFilterResultSlot::kNewAudience, 3},
    {"APMUserAttributeSlot::kSetTimestamp", APMUserAttributeSlot::kSetTimestamp, 0},
    {"APMUserAttributeSlot::kName", APMUserAttributeSlot::kName, 1},
    {"APMUserAttributeSlot::kStringValue", APMUserAttributeSlot::kStringValue, 2},
    {"APMUserAttributeSlot::kIntValue", APMUserAttributeSlot::kIntValue, 3},
    {"APMUserAttributeSlot::kDoubleValue", APMUserAttributeSlot::kDoubleValue, 5},
    {"APMResultDataSlot::kStatus", APMResultDataSlot::kStatus, 0},
    {"APMResultDataSlot::kResults", APMResultDataSlot::kResults, 1},
    {"APMResultDataSlot::kDynamicTimestamps", APMResultDataSlot::kDynamicTimestamps, 2},
    {"APMResultDataSlot::kSequenceTimestamps", APMResultDataSlot::kSequenceTimestamps, 3},
    {"APMEventSlot::kParams", APMEventSlot::kParams, 0},
    {"APMEventSlot::kName", APMEventSlot::kName, 1},
    {"APMEventSlot::kTimestamp", APMEventSlot::kTimestamp, 2},
    {"APMEventSlot::kPreviousTimestamp", APMEventSlot::kPreviousTimestamp, 3},
    {"APMEventParamSlot::kName", APMEventParamSlot::kName, 0},
    {"APMEventParamSlot::kStringValue", APMEventParamSlot::kStringValue, 1},
    {"APMEventParamSlot::kIntValue", APMEventParamSlot::kIntValue, 2},
    {"APMEventParamSlot::kDoubleValue", APMEventParamSlot::kDoubleValue, 4},
    {"APMEventParamSlot::kNestedParams", APMEventParamSlot::kNestedParams, 5},
    {"APMMeasurementBatchSlot::kBundles", APMMeasurementBatchSlot::kBundles, 0},
    {"APMMeasurementConfigSlot::kVersion", APMMeasurementConfigSlot::kVersion, 0},
    {"APMMeasurementConfigSlot::kAppID", APMMeasurementConfigSlot::kAppID, 1},
    {"APMMeasurementConfigSlot::kSettings", APMMeasurementConfigSlot::kSettings, 3},
    {"APMMeasurementConfigSlot::kEventConfigs", APMMeasurementConfigSlot::kEventConfigs, 4},
    {"APMMeasurementConfigSlot::kAudiences", APMMeasurementConfigSlot::kAudiences, 5},
    {"APMMeasurementConfigSlot::kViZozAppID", APMMeasurementConfigSlot::kViZozAppID, 6},
    {"APMMeasurementConfigSlot::kPrograms", APMMeasurementConfigSlot::kPrograms, 8},
    {"APMMeasurementConfigSlot::kDataControls", APMMeasurementConfigSlot::kDataControls, 9},
    {"APMMeasurementConfigSlot::kUploadSubdomain", APMMeasurementConfigSlot::kUploadSubdomain, 10},
    {"APMMeasurementConfigSlot::kConsent", APMMeasurementConfigSlot::kConsent, 12},
    {"APMMeasurementConfigSlot::kPsm", APMMeasurementConfigSlot::kPsm, 13},
    {"APMSettingSlot::kName", APMSettingSlot::kName, 0},
    {"APMSettingSlot::kValue", APMSettingSlot::kValue, 1},
    {"APMEventConfigSlot::kName", APMEventConfigSlot::kName, 0},
    {"APMEventConfigSlot::kBlocklisted", APMEventConfigSlot::kBlocklisted, 1},
    {"APMEventConfigSlot::kCustomConversion", APMEventConfigSlot::kCustomConversion, 2},
    {"APMEventConfigSlot::kSamplingRate", APMEventConfigSlot::kSamplingRate, 3},
    {"APMDataControlSlot::kName", APMDataControlSlot::kName, 0},
    {"APMConsentConfigSlot::kDefaults", APMConsentConfigSlot::kDefaults, 0},
    {"APMConsentConfigSlot::kDelegations", APMConsentConfigSlot::kDelegations, 1},
    {"APMConsentConfigSlot::kCorePlatformServices", APMConsentConfigSlot::kCorePlatformServices, 2},
    {"APMConsentConfigSlot::kDMARegion", APMConsentConfigSlot::kDMARegion, 3},
    {"APMConsentConfigSlot::kEnforcedDefaults", APMConsentConfigSlot::kEnforcedDefaults, 4},
    {"APMConsentDefaultEntrySlot::kType", APMConsentDefaultEntrySlot::kType, 0},
    {"APMConsentDefaultEntrySlot::kStatus", APMConsentDefaultEntrySlot::kStatus, 1},
    {"APMConsentDelegationEntrySlot::kType", APMConsentDelegationEntrySlot::kType, 0},
    {"APMConsentDelegationEntrySlot::kDelegatedType", APMConsentDelegationEntrySlot::kDelegatedType, 1},
    {"APMCorePlatformServiceEntrySlot::kName", APMCorePlatformServiceEntrySlot::kName, 0},
    {"APMPsmSettingSlot::kEmailPrefix", APMPsmSettingSlot::kEmailPrefix, 0},
    {"APMPsmSettingSlot::kPhonePrefix", APMPsmSettingSlot::kPhonePrefix, 1},
    {"APMPsmSettingSlot::kSignInDelay", APMPsmSettingSlot::kSignInDelay, 2},
    {"APMProgramSlot::kInstructions", APMProgramSlot::kInstructions, 0},
    {"APMProgramSlot::kActivities", APMProgramSlot::kActivities, 1},
    {"APMOgtActivitiesSlot::kActivities", APMOgtActivitiesSlot::kActivities, 0},
    {"APMOgtActivitySlot::kName", APMOgtActivitySlot::kName, 0},
    {"APMOgtActivitySlot::kData", APMOgtActivitySlot::kData, 1},
    {"APMAppPropertySlot::kPlatform", APMAppPropertySlot::kPlatform, 0},
    {"APMAppPropertySlot::kLanguage", APMAppPropertySlot::kLanguage, 3},
    {"APMAppPropertySlot::kBundleIdentifier", APMAppPropertySlot::kBundleIdentifier, 4},
    {"APMAppPropertySlot::kFromAppStore", APMAppPropertySlot::kFromAppStore, 5},
    {"APMAppPropertySlot::kLibraryVersion", APMAppPropertySlot::kLibraryVersion, 6},
    {"APMExperimentRequestSlot::kAppProperty", APMExperimentRequestSlot::kAppProperty, 0},
    {"APMExperimentRequestSlot::kClientProperties", APMExperimentRequestSlot::kClientProperties, 1},
    {"APMClientPropertySlot::kSDKName", APMClientPropertySlot::kSDKName, 0},
    {"APMClientPropertySlot::kDiversion", APMClientPropertySlot::kDiversion, 1},
    {"APMClientPropertySlot::kVersion", APMClientPropertySlot::kVersion, 2},
    {"APMClientPropertySlot::kAppID", APMClientPropertySlot::kAppID, 3},
    {"APMClientPropertySlot::kCustomProperties", APMClientPropertySlot::kCustomProperties, 4},
    {"APMCustomPropertySlot::kKey", APMCustomPropertySlot::kKey, 0},
    {"APMCustomPropertySlot::kValue", APMCustomPropertySlot::kValue, 1},
    {"APMExperimentResponseSlot::kSnapshots", APMExperimentResponseSlot::kSnapshots, 0},
    {"APMExperimentResponseSlot::kSDKResponses", APMExperimentResponseSlot::kSDKResponses, 1},
    {"APMSdkResponseSlot::kSDKName", APMSdkResponseSlot::kSDKName, 0},
    {"APMSdkResponseSlot::kStatus", APMSdkResponseSlot::kStatus, 1},
    {"APMSdkResponseSlot::kSnapshot", APMSdkResponseSlot::kSnapshot, 2},
    {"APMSnapshotSlot::kSDKName", APMSnapshotSlot::kSDKName, 0},
    {"APMSnapshotSlot::kExperiments", APMSnapshotSlot::kExperiments, 1},
    {"APMExperimentSlot::kID", APMExperimentSlot::kID, 0},
    {"APMExperimentSlot::kFlags", APMExperimentSlot::kFlags, 1},
    {"APMFlagSlot::kName", APMFlagSlot::kName, 0},
    {"APMFlagSlot::kIntValue", APMFlagSlot::kIntValue, 1},
    {"APMFlagSlot::kStringValue", APMFlagSlot::kStringValue, 2},
    {"APMFlagSlot::kDoubleValue", APMFlagSlot::kDoubleValue, 3},
    {"APMFlagSlot::kBoolValue", APMFlagSlot::kBoolValue, 4},
};

// The codec of the message a constant's namespace belongs to (APMBundleSlot
// is MeasurementBundle's; every other namespace is APM<Name>Slot).
const APMPBMessageCodec* codecOfConstant(const std::string& constant) {
    // The namespace is everything before "::", for example "APMEventFilterSlot" from
    // "APMEventFilterSlot::kCountFilter". Without "::", find returns npos and substr keeps the
    // whole string, which then matches no codec below.
    const std::string space = constant.substr(0, constant.find("::"));
    // This strips the three-character "APM" prefix and the four-character "Slot" suffix, hence the
    // length of size minus 7. For example, "APMEventFilterSlot" (18 characters) gives substr(3,
    // 11), which is "EventFilter". The bundle namespace is special-cased because stripping it
    // would give "Bundle", which is not the codec's name.
    const std::string message = space == "APMBundleSlot" ? "MeasurementBundle" : space.substr(3, space.size() - 7);
    // A linear scan of the catalogue's codec list with an exact, case-sensitive name match. The
    // first match wins, so a duplicated name would resolve to the earlier codec.
    for (const APMPBMessageCodec* codec : kAPMPBMessageCodecs) {
        if (message == codec->name) return codec;
    }
    // No codec has that name; the test turns this into a failed assertion for the row.
    return nullptr;
}

// For every row, the generated value must equal the old number and must be a valid slot of the
// message its namespace names.
TEST(APMPBSlotsTest, GeneratedSlotsAreTheNumbersTheCodeUsedBefore) {
    for (const SlotCase& slot : kSlotCases) {
        // The constant's name is streamed into the failure message so a mismatch shows which row
        // broke.
        EXPECT_EQ(slot.generated, slot.handWritten) << slot.name;
        const APMPBMessageCodec* codec = codecOfConstant(slot.name);
        // ASSERT_NE returns from the test body, so the first unknown namespace stops the loop and
        // later rows go unchecked.
        ASSERT_NE(codec, nullptr) << slot.name;
        // Slots are zero-based indices into the codec's field table, so a negative value can never
        // name a field.
        EXPECT_GE(slot.generated, 0) << slot.name;
        // The upper bound is exclusive: a message with a fieldCount of 5 accepts slots 0 through
        // 4. This also catches a constant placed under the wrong namespace when its number exceeds
        // that message's field count.
        EXPECT_LT(slot.generated, codec->fieldCount) << slot.name;
    }
}

}  // namespace
