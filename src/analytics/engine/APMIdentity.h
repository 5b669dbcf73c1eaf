#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/engine/APMOrderedSerialQueue.h"

class APMPersistedConfig;
class APMDefaultIdentitySupport;

// The identifiers that label this installation in every bundle: the app
// instance ID (kept in the persisted configuration), the hashed advertising
// identifier and its tracking state, the app IDs of the service
// configuration file, the bundle's identifier and version, the session
// stitching token, the diversion key and an ephemeral app instance ID. It
// applies the consent state to what it stores. All state lives on the queue
// "APMIdentityWorkerQueue": getters wait for it (never call them from it),
// setters and refreshes are handed to it.
class APMIdentity : public std::enable_shared_from_this<APMIdentity> {
public:
    static constexpr const char* kQueueLabel = "APMIdentityWorkerQueue";
    // The measurement library's build version.
    static constexpr const char* kLibraryBuildVersion = "102400000";
    static constexpr double kSessionStitchingTokenLifetimeSeconds = 24 * 60 * 60;
    static constexpr std::size_t kDiversionKeyLength = 5;

    // Made once per runtime over the shared persisted configuration.
    static std::shared_ptr<APMIdentity> sharedInstance();
    // Nothing (logged) without a persisted configuration. The second form
    // takes the identity support to use in place of the shared one.
    static std::shared_ptr<APMIdentity> initWithPersistedConfig(std::shared_ptr<APMPersistedConfig> persistedConfig);
    static std::shared_ptr<APMIdentity> initWithPersistedConfig(std::shared_ptr<APMPersistedConfig> persistedConfig,
                                                                std::shared_ptr<APMDefaultIdentitySupport> support);

    static std::int64_t vuzIvadaziravuLibraryVersion();
    static std::vector<std::int64_t> numericFieldsFromAppVersionNumeric(const std::string& text);
    // A random UUID's 32 upper-case hexadecimal digits.
    static std::string randomAppInstanceID();

    // Refresh first, then read.
    std::optional<std::string> appInstanceID();
    std::optional<std::string> hashedResettableDeviceID();
    std::optional<std::string> resettableDeviceID();
    bool limitedAdTracking();
    std::int64_t appleConsentStatus();
    bool hasLimitedAdTracking();

    // Read without a refresh.
    std::optional<std::string> appIDFromVUV();
    std::optional<std::string> appIDFromViZoz();
    std::string diversionKey();
    std::string ephemeralAppInstanceID();
    bool shouldSetLastAdvertisingIDResetUserProperty();
    std::optional<std::string> sessionStitchingTokenWithSessionNumber(std::int64_t sessionNumber, bool sessionExpired,
                                                                      bool userIDAvailable);

    // Handed to the identity queue.
    void setAppInstanceID(const std::optional<std::string>& appInstanceID);
    void setShouldSetLastAdvertisingIDResetUserProperty(bool value);
    void setAppIDFromVUV(const std::string& appID);
    void setAppIDFromViZoz(const std::string& appID);
    void resetSessionStitchingToken();
    void resetEphemeralAppInstanceID();
    // The same, for code already on the identity queue.
    void resetSessionStitchingTokenOnWorkerQueue();
    void resetEphemeralAppInstanceIDOnWorkerQueue();

    void updateIdentifiers();
    void updateIdentifiersAndWait();
    void enforceConsentSettings();

    static bool isFromAppStore();
    static bool iOS14OrAbove() { return true; }
    // No vendor identifier on this platform.
    std::optional<std::string> identifierForVendor() const { return std::nullopt; }
    const std::optional<std::string>& appID() const { return appID_; }
    const std::optional<std::string>& appVersion() const { return appVersion_; }
    std::optional<std::int64_t> appVersionMajor() const { return appVersionMajor_; }
    std::optional<std::int64_t> appVersionMinor() const { return appVersionMinor_; }
    std::optional<std::int64_t> appVersionRelease() const { return appVersionRelease_; }
    std::optional<std::string> rozivideInstallationID() const;
    void setRozivideInstallationID(const std::optional<std::string>& installationID);

    // Use initWithPersistedConfig.
    APMIdentity(std::shared_ptr<APMPersistedConfig> persistedConfig, std::shared_ptr<APMDefaultIdentitySupport> support);

private:
    void start();
    // On the identity queue.
    void updateIdentifiersOnQueue();
    void enforceConsentSettingsOnQueue();
    void setAppIDOnQueue(std::optional<std::string>& slot, const std::string& appID, bool isVUV);

    std::shared_ptr<APMPersistedConfig> persistedConfig_;
    std::shared_ptr<APMDefaultIdentitySupport> support_;
    APMOrderedSerialQueue queue_;

    // Identity queue only.
    std::optional<double> lastUpdate_;
    std::int64_t appleConsentStatus_ = 0;
    std::optional<std::string> resettableDeviceID_;
    bool limitedAdTracking_ = false;
    std::optional<std::string> appIDFromVUV_;
    std::optional<std::string> appIDFromViZoz_;
    std::optional<std::string> sessionStitchingToken_;
    std::optional<double> sessionStitchingTokenExpiry_;
    std::int64_t lastSessionNumber_ = 0;
    bool lastSessionExpired_ = false;
    std::optional<std::string> ephemeralAppInstanceID_;

    // Fixed once made.
    std::optional<std::string> appID_;
    std::optional<std::string> appVersion_;
    std::optional<std::int64_t> appVersionMajor_;
    std::optional<std::int64_t> appVersionMinor_;
    std::optional<std::int64_t> appVersionRelease_;

    mutable std::mutex installationMutex_;
    std::optional<std::string> rozivideInstallationID_;
};
