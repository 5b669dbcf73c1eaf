#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analytics/storage/APMUserAttribute.h"

class APMDatabase;
class APMIdentity;
class APMPBMeasurementBundle;
class APMPBUserAttribute;
class APMPersistedConfig;
class APMRemoteConfig;

// The slots of a bundle's header fields, by field-access slot.
namespace APMBundleSlot {
inline constexpr std::int32_t kProtocolVersion = 0;
inline constexpr std::int32_t kEvents = 1;
inline constexpr std::int32_t kUserAttributes = 2;
inline constexpr std::int32_t kUploadTimestamp = 3;
inline constexpr std::int32_t kPlatform = 8;
inline constexpr std::int32_t kOSVersion = 9;
inline constexpr std::int32_t kDeviceModel = 10;
inline constexpr std::int32_t kUserDefaultLanguage = 11;
inline constexpr std::int32_t kTimeZoneOffsetMinutes = 12;
inline constexpr std::int32_t kAppStore = 13;
inline constexpr std::int32_t kAppID = 14;
inline constexpr std::int32_t kAppVersion = 16;
inline constexpr std::int32_t kLibraryVersion = 17;
inline constexpr std::int32_t kUploadLibraryVersion = 18;
inline constexpr std::int32_t kResettableDeviceID = 19;
inline constexpr std::int32_t kVendorID = 20;
inline constexpr std::int32_t kLimitedAdTracking = 21;
inline constexpr std::int32_t kAppInstanceID = 22;
inline constexpr std::int32_t kAnalyticsAppID = 26;
inline constexpr std::int32_t kInstallationID = 29;
inline constexpr std::int32_t kAppVersionMajor = 30;
inline constexpr std::int32_t kAppVersionMinor = 31;
inline constexpr std::int32_t kAppVersionRelease = 32;
inline constexpr std::int32_t kAdsAppID = 36;
inline constexpr std::int32_t kChecksum = 38;
inline constexpr std::int32_t kConsentSignals = 40;
inline constexpr std::int32_t kTrackingAuthorizationStatus = 41;
inline constexpr std::int32_t kSessionStitchingToken = 43;
inline constexpr std::int32_t kRedactedFields = 44;
inline constexpr std::int32_t kEphemeralAppInstanceID = 45;
inline constexpr std::int32_t kConsentDiagnostics = 47;
inline constexpr std::int32_t kDMARegion = 48;
inline constexpr std::int32_t kCorePlatformServices = 49;
// Filled when the raw events of a fingerprint become a bundle.
inline constexpr std::int32_t kStartTimestamp = 4;
inline constexpr std::int32_t kEndTimestamp = 5;
inline constexpr std::int32_t kPreviousStartTimestamp = 6;
inline constexpr std::int32_t kPreviousEndTimestamp = 7;
inline constexpr std::int32_t kBundleIndex = 24;
inline constexpr std::int32_t kMonitoringSamples = 25;
inline constexpr std::int32_t kAudienceEvaluationResults = 28;
inline constexpr std::int32_t kConfigVersion = 34;
inline constexpr std::int32_t kExperimentIDs = 37;
}  // namespace APMBundleSlot

// What the identifier fields of a bundle are made from, read once from the
// identity so that one bundle sees one consistent state.
struct APMBundleIdentifiers {
    bool newerPlatform = false;  // the platform reports a tracking authorisation
    std::int64_t appleConsentStatus = 0;
    bool hasLimitedAdTracking = false;
    bool limitedAdTracking = false;
    std::optional<std::string> resettableDeviceID;
    std::optional<std::string> identifierForVendor;
    std::optional<std::string> appInstanceID;

    static APMBundleIdentifiers fromIdentity(APMIdentity& identity);
};

// Builds the metadata message every raw event is stored with (the header
// fields of the bundle the event will travel in and the user properties at
// the time of writing) and owns the operations that set, compare and redact
// its identifier and consent fields; the upload uses the same operations
// when it re-stamps stored bundles.
class APMRawEventMetadata {
public:
    static constexpr const char* kPlatformName = "macos";
    static constexpr const char* kManualInstall = "manual_install";
    static constexpr const char* kNonPersonalizedAdsName = "_npa";
    static constexpr const char* kUserIDName = "_id";
    static constexpr const char* kFirstOpenEventName = "_f";
    // A tracking authorisation status that is never written.
    static constexpr std::int64_t kUnwrittenTrackingStatus = 6;
    static constexpr std::int64_t kTrackingAuthorized = 3;

    // What the metadata is made from. The session reporter's state reaches
    // it through `isSessionExpired`, which answers NO when not given.
    struct Sources {
        std::shared_ptr<APMIdentity> identity;
        std::shared_ptr<APMRemoteConfig> remoteConfig;
        std::shared_ptr<APMPersistedConfig> persistedConfig;
        std::shared_ptr<APMDatabase> database;
        std::function<bool()> isSessionExpired;
    };

    explicit APMRawEventMetadata(Sources sources) : sources_(std::move(sources)) {}

    std::unique_ptr<APMPBMeasurementBundle> createRawEventMetadataWithUserAttributes(
        const std::vector<APMUserAttribute>& userAttributes) const;
    // The same in two steps: every field but the user properties, then the
    // user properties added to it. A writer that remembers the encoded
    // metadata compares the first step's bytes to know whether it holds.
    std::unique_ptr<APMPBMeasurementBundle> createRawEventMetadataHeader() const;
    void addUserAttributes(APMPBMeasurementBundle& bundle, const std::vector<APMUserAttribute>& userAttributes) const;

    // Whether the user property "_id" is stored.
    bool hasUserPropertyUserIDOnWorkerQueue() const;

private:
    Sources sources_;
};

// Sets the identifier and consent fields of a bundle from the consent
// signals and the identity; without overwrite, fields already set stay.
void APMSetIdentifierFieldsInBundle(APMPBMeasurementBundle& bundle, const std::string& consentSignals,
                                    bool gateOnTrackingConsent, const APMBundleIdentifiers& identity, bool overwrite);
void APMSetIdentifierFieldsInBundle(APMPBMeasurementBundle& bundle, const std::string& consentSignals,
                                    bool gateOnTrackingConsent, APMIdentity& identity, bool overwrite);
void APMSetDMAFieldsInBundle(APMPBMeasurementBundle& bundle, const std::string& consentDiagnostics,
                             bool adUserDataDenied, const APMPBUserAttribute* nonPersonalizedAds,
                             const APMRemoteConfig& remoteConfig, bool overwrite);
bool APMBundleHasFirstOpenEvent(const APMPBMeasurementBundle& bundle);
bool APMBundlesHaveSameConsent(const APMPBMeasurementBundle* bundle, const APMPBMeasurementBundle* other);
std::unique_ptr<APMPBUserAttribute> APMNonPersonalizedAdsAttribute(const APMPBMeasurementBundle& bundle);
// `ephemeralAppInstanceID` is asked only when the app instance ID is redacted.
void APMApplyDataControlsToBundle(APMPBMeasurementBundle& bundle, const std::set<std::string>& dataControls,
                                  const std::function<std::string()>& ephemeralAppInstanceID);
void APMApplyDataControlsToBundle(APMPBMeasurementBundle& bundle, const std::set<std::string>& dataControls,
                                  APMIdentity& identity);
