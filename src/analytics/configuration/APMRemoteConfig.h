#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analytics/configuration/APMEFlagSource.h"
#include "analytics/configuration/APMEManagerSeam.h"
#include "analytics/storage/APMDatabaseLimits.h"
#include "runtime/Value.h"

class APMDatabase;
class APMPBEventConfig;
class APMPBMeasurementConfig;
class APMPEventEditing;

// The remote measurement settings: the configuration message the analytics
// service delivers, turned into typed settings with built-in defaults and
// bounds, per-event configuration, consent defaults, data controls and the
// event-editing host made from its programs. A setting is checked on its
// first read and replaced by its default when it cannot be parsed or lies
// out of range (never clamped); time settings arrive in milliseconds and are
// answered in seconds. The default instance (no app ID, no database)
// answers every getter with its default.
class APMRemoteConfig : public APMEFlagSource::Delegate,
                        public APMDatabaseLimits,
                        public std::enable_shared_from_this<APMRemoteConfig> {
public:
    // The collection host, its consent-restricted variant and the
    // configuration host are values of the installation; tests point them
    // at a loopback origin. Each is a scheme and a host (and port), without
    // a path, e.g. "https://app-measurement.example".
    struct Endpoints {
        std::string collectionOrigin;
        std::string restrictedCollectionOrigin;
        std::string configurationOrigin;
    };
    static Endpoints endpoints();
    static void setEndpoints(Endpoints endpoints);

    static std::shared_ptr<APMRemoteConfig> defaultInstance();
    // Nothing (logged) without an app ID or a database.
    static std::shared_ptr<APMRemoteConfig> initWithAppID(const std::string& appID, std::shared_ptr<APMDatabase> database,
                                                          std::shared_ptr<APMEManagerSeam> experimentManager);
    static std::shared_ptr<APMRemoteConfig> initWithAppID(const std::string& appID, std::shared_ptr<APMDatabase> database,
                                                          const APMPBMeasurementConfig* measurementConfig,
                                                          std::shared_ptr<APMEManagerSeam> experimentManager);
    ~APMRemoteConfig() override;

    bool updateMeasurementConfig(const APMPBMeasurementConfig* config);
    void reset();
    // A copy of the configuration in use; nothing without one.
    std::unique_ptr<APMPBMeasurementConfig> currentMeasurementConfig() const;
    // Puts an earlier configuration (or none) back in memory, leaving the
    // database alone: for an installation whose transaction rolled back.
    void revertToMeasurementConfig(const APMPBMeasurementConfig* previous);
    bool isDefaultInstance() const { return isDefaultInstance_; }
    const std::string& appID() const { return appID_; }

    // Per event.
    std::unique_ptr<APMPBEventConfig> eventConfigWithName(const std::string& name) const;
    bool isEventBlocklisted(const std::string& name) const;
    bool isEventCustomConversion(const std::string& name) const;
    bool eventHasSamplingRate(const std::string& name) const;
    std::int64_t samplingRateForEvent(const std::string& name) const;

    // The configuration and its endpoints.
    std::int64_t version() const;
    std::optional<std::string> uploadSubdomain() const;
    std::string uploadURL() const;
    std::optional<std::string> remoteConfigURLWithPlatform(const std::string& platform, std::int64_t sdkVersion,
                                                           std::int64_t runtimeVersion) const;
    double lastRemoteConfigUpdateTimestamp() const;
    bool isExpired() const;

    std::vector<std::string> dataControls() const;
    std::map<std::string, std::string> consentDefaults() const;
    std::map<std::string, std::string> consentDelegations() const;
    std::set<std::string> corePlatformServices() const;
    bool isDMARegion() const;
    // Overrides the region the configuration said until the next one.
    void setIsDMARegion(bool isDMARegion);
    std::map<std::string, std::string> regionalDefaults() const;
    std::vector<std::int64_t> experimentIDs() const;
    std::shared_ptr<APMPEventEditing> eventEditing() const;

    // Experiments.
    void clientDidReceiveNewSnapshot() override;
    void clientDidReceiveFetchError(const std::string& error) override;
    bool shouldFetchExperiments() override;
    bool activateNewSnapshot();
    void updateCachedExperimentFlags();

    // The generic readers. Default, max and min are numbers; max and min may
    // be absent. The block converts a parsed number before the bounds apply.
    std::optional<rt::Value> numberFromCacheWithKey(const std::string& key, const rt::Value& defaultValue,
                                                    const std::optional<rt::Value>& maxValue,
                                                    const std::optional<rt::Value>& minValue,
                                                    const std::function<rt::Value(const rt::Value&)>& block) const;
    std::optional<rt::Value> numberFromCacheWithKey(const std::string& key, const rt::Value& defaultValue,
                                                    const std::optional<rt::Value>& maxValue,
                                                    const std::optional<rt::Value>& minValue) const;
    std::int32_t intValueFromCacheWithKey(const std::string& key, std::int32_t defaultValue, std::int32_t maxValue,
                                          std::int32_t minValue) const;
    std::int64_t int64ValueFromCacheWithKey(const std::string& key, std::int64_t defaultValue, std::int64_t maxValue,
                                            std::int64_t minValue) const;
    std::int64_t int64ValueFromCacheWithKey(const std::string& key, std::int64_t defaultValue) const;
    double timeIntervalInSecondsFromCacheWithKey(const std::string& key, double defaultValue, double maxValue,
                                                 double minValue) const;
    bool boolValueFromCacheWithKey(const std::string& key, bool defaultValue) const;
    void cacheValue(const std::optional<rt::Value>& value, const std::string& key) const;
    std::optional<rt::Value> numberFromString(const rt::Value& value) const;

    // The settings.
    std::int32_t analyticsAccountTimeZoneOffsetMinutes() const;
    double adIDCacheTime() const;
    bool isSessionIDEnabled() const;
    bool gateIDFAOnATTMASEnabled() const;
    double attributionCacheTTLInterval() const;
    std::int32_t maxFiltersPerAudience() const;
    std::int32_t maxFilterResultCount() const;
    std::int32_t maxAudienceCount() const;
    std::int32_t maxParametersPerFilter() const;
    bool efficientEngagementReportingEnabled() const;
    bool redundantEngagementRemovalEnabled() const;
    double remoteConfigCacheTimeInterval() const;
    bool isDeferredDeepLinkEnabled() const;
    std::int32_t maxDeferredDeepLinkRetryCount() const;
    bool dcuEventFeatureEnabled() const;
    std::int32_t maxRealtimeDCUEventCountPerDay() const;
    bool garbageCollectionEnabled() const;
    bool isEventSamplingEnabled() const;
    bool itemScopedCustomParameterEnabled() const;
    bool appBackgroundedEventEnabled() const;
    bool appInBackgroundParameterEnabled() const;
    std::int32_t maxTrackedCurrencies() const;
    double monitoringSamplePeriod() const;
    bool isNetworkBackgroundSessionEnabled() const;
    double networkTimeout() const;
    bool PSMFeatureEnabled() const;
    std::int32_t hashPrefixBitLengthEmail() const;
    std::int32_t hashPrefixBitLengthPhone() const;
    std::int32_t maxPSMRetryCount() const;
    double PSMRetryInterval() const;
    std::int32_t maxSignInDelayInDays() const;
    std::int32_t maxPSMStartCount() const;
    bool checksumEnabled() const;
    bool regionalDefaultsEnabled() const;
    double sessionDefaultMinimumInterval() const;
    double sessionDefaultTimeoutInterval() const;
    double sessionEventUserEngagementInterval() const;
    bool sessionStitchingTokenFeatureEnabled() const;
    double SKANCVFetchRetryInterval() const;
    std::int32_t SKANCVFetchRetryLimit() const;
    double SKANFirstWindowCVFetchRetryInterval() const;
    std::int32_t SKANFirstWindowCVFetchRetryLimit() const;
    double SKANFirstWindowCVFetchDelay() const;
    double SKANFirstWindowUploadInterval() const;
    double SKANInitialCVFetchDelay() const;
    bool SKANUpdateConversionValueEnabled() const;
    std::int32_t maxEventsStored() const override;
    bool tcfFeatureEnabled() const;
    double uploadingBackoffInterval() const;
    bool blocklistInternal() const;
    bool blocklistPublic() const;
    double uploadingDebugModeInterval() const;
    bool DMAConsentEnabled() const;
    double uploadingInitialDelayInterval() const;
    double uploadingInterval() const;
    std::int64_t uploadMaxSizeLimitBytes() const;
    std::int64_t uploadMaxBundlesLimit() const;
    std::int64_t maxBundlesCreatedPerIteration() const;
    std::int32_t maxConversionsPerDay() const;
    std::int32_t maxErrorEventsPerDay() const;
    std::int32_t maxEventNameCardinality() const;
    std::int32_t maxPublicEventParameterValueLength() const;
    std::int32_t maxInternalEventParameterValueLength() const;
    std::int64_t uploadMaxEventsPerBundle() const;
    std::int32_t maxEventsPerDay() const;
    std::int32_t maxItemScopedCustomParameters() const;
    std::int32_t maxPublicEventParams() const;
    std::int32_t maxPublicEventsPerDay() const;
    std::int32_t maxPublicUserProperties() const;
    double maxQueueTime() const override;
    std::int32_t maxRealtimeEventCountPerDay() const;
    double uploadingRealTimeInterval() const;
    std::int32_t uploadingRetryCount() const;
    double uploadingRetryInterval() const;
    double databaseDeleteStaleBundlesInterval() const override;
    bool maxPublicEventParamValueLimitFeatureEnabled() const;

private:
    APMRemoteConfig(std::string appID, std::shared_ptr<APMDatabase> database,
                    std::shared_ptr<APMEManagerSeam> experimentManager);
    void start(const APMPBMeasurementConfig* measurementConfig);
    void registerWithExperimentManager();
    void measurementConfigFromDatabase();
    void parseRemoteConfigFromMeasurementConfig(const APMPBMeasurementConfig* config);
    // What parsing a configuration fills, emptied: the settings, then (the
    // caller holding mutex_) the rest.
    void clearParsedSettings();
    void clearParsedConfigurationLocked();
    bool loadPrograms(const APMPBMeasurementConfig& config);
    std::optional<bool> liveFlag(const std::string& name) const;
    std::optional<bool> cachedFlag(const std::string& name) const;

    bool isDefaultInstance_ = false;
    std::string appID_;
    std::weak_ptr<APMDatabase> database_;
    mutable std::mutex settingsMutex_;
    mutable std::map<std::string, rt::Value> settings_;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::uint8_t>> eventConfigs_;
    std::unique_ptr<APMPBMeasurementConfig> measurementConfig_;
    std::shared_ptr<APMEFlagSource> flagSource_;
    std::shared_ptr<APMEManagerSeam> experimentManager_;
    bool hasNewSnapshot_ = false;
    std::map<std::string, rt::Value> cachedExperimentFlags_;
    std::vector<std::string> dataControls_;
    std::map<std::string, std::string> consentDefaults_;
    std::map<std::string, std::string> consentDelegations_;
    std::set<std::string> corePlatformServices_;
    bool isDMARegion_ = true;
    std::map<std::string, std::string> regionalDefaults_;
    std::shared_ptr<APMPEventEditing> eventEditing_;
};
