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
