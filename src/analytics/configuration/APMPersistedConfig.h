#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "analytics/storage/APMDatabaseBookkeeping.h"
#include "runtime/Queue.h"
#include "runtime/Value.h"

namespace rt {
class Timer;
}

// The SDK's key-value store protocol. Keys are non-empty strings; values are
// property-list values (string, number, array, dictionary, date, data, and
// the same inside arrays and dictionaries). Typed reads answer 0, NO or
// nothing when the stored value is absent or of another type.
class APMConfigStore {
public:
    virtual ~APMConfigStore() = default;
    virtual std::optional<rt::Value> objectForKey(const std::string& key) const = 0;
    // Nothing removes the key.
    virtual void setObject(const std::optional<rt::Value>& value, const std::string& key) = 0;
    void removeObjectForKey(const std::string& key) { setObject(std::nullopt, key); }
    virtual void clearAllData() = 0;
    virtual void synchronize() = 0;

    std::int64_t integerForKey(const std::string& key) const;
    float floatForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    bool boolForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::optional<rt::Value> numberForKey(const std::string& key) const;
    std::optional<rt::Value::Array> arrayForKey(const std::string& key) const;
    std::optional<rt::Value::Dictionary> dictionaryForKey(const std::string& key) const;
    void setInteger(std::int64_t value, const std::string& key) { setObject(rt::Value(static_cast<long long>(value)), key); }
    void setFloat(float value, const std::string& key) { setObject(rt::Value(static_cast<double>(value)), key); }
    void setDouble(double value, const std::string& key) { setObject(rt::Value(value), key); }
    void setBool(bool value, const std::string& key) { setObject(rt::Value(value), key); }

    // Whether a value, and everything inside it, can go into a property list.
    static bool isPropertyListValue(const rt::Value& value);
};

// A store kept in a property-list file of the SDK's folder. Changes are in
// memory at once and written about one second after the first change of a
// burst, on the store's own queue; the file is replaced atomically (a
// temporary file in the same folder, synced, then renamed over it), so a
// crash leaves the old file or the new one, never a torn one.
class APMPersistentDictionary final : public APMConfigStore,
                                      public std::enable_shared_from_this<APMPersistentDictionary> {
public:
    static constexpr double kPersistDelaySeconds = 1.0;

    // Nothing for an empty name or when the folder cannot be made.
    static std::shared_ptr<APMPersistentDictionary> initWithFileName(const std::string& fileName);
    ~APMPersistentDictionary() override;

    std::optional<rt::Value> objectForKey(const std::string& key) const override;
    void setObject(const std::optional<rt::Value>& value, const std::string& key) override;
    void clearAllData() override;
    // Nothing to do: the store writes itself.
    void synchronize() override {}

    void schedulePersistToDisk();
    // Writes the contents now; NO (logged) when the file cannot be written,
    // and NO without a word when the store lives in memory only (something
    // that is not a readable file sits at its path).
    bool persistToDisk();
    const std::string& filePath() const { return path_; }

private:
    explicit APMPersistentDictionary(std::string path);

    // Loads the file at path_ into contents_, as initWithFileName describes.
    void load();

    std::string path_;
    bool persistent_ = true;
    mutable std::mutex mutex_;
    rt::Value::Dictionary contents_;
    bool writePending_ = false;
    std::shared_ptr<rt::Queue> queue_;
};

// A store over the platform's preferences of one suite, or of the
// application itself; values are written through at once.
class APMUserDefaults final : public APMConfigStore {
public:
    // Over the application's own preferences, made once per runtime.
    static std::shared_ptr<APMUserDefaults> sharedUserDefaults();
    APMUserDefaults();
    explicit APMUserDefaults(std::string suiteName);

    std::optional<rt::Value> objectForKey(const std::string& key) const override;
    void setObject(const std::optional<rt::Value>& value, const std::string& key) override;
    void clearAllData() override;
    void synchronize() override;
    bool isPreferenceFileExcluded() const;

private:
    std::optional<std::string> suiteName_;
    mutable std::mutex mutex_;
    bool isPreferenceFileExcluded_ = false;
};

// Typed access to the SDK's persisted state under "/rureri/measurement/"
// keys, serialised on a private queue. Values live in the plist store named
// after the suite, except the measurement-enabled state, which lives in the
// application's own preferences.
class APMPersistedConfig : public APMDatabaseBookkeeping, public std::enable_shared_from_this<APMPersistedConfig> {
public:
    static constexpr const char* kSDKSuiteName = "com.rureri.analytics.measurement";
    static constexpr double kSynchronizeDelaySeconds = 1.0;

    static std::shared_ptr<APMPersistedConfig> sharedInstance();
    // Nothing for an empty name.
    static std::shared_ptr<APMPersistedConfig> initWithSuiteName(const std::string& suiteName);
    ~APMPersistedConfig();

    // Generic typed access; a read of an empty key answers the empty value.
    bool boolForKey(const std::string& key) const;
    std::int64_t int64ForKey(const std::string& key) const;
    std::int64_t int64ForKey(const std::string& key, const APMConfigStore* store) const;
    double doubleForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::optional<rt::Value::Dictionary> dictionaryForKey(const std::string& key) const;
    std::optional<rt::Value> numberForKey(const std::string& key) const;
    void setBool(bool value, const std::string& key);
    void setInt64(std::int64_t value, const std::string& key);
    void setDouble(double value, const std::string& key);
    void setString(const std::optional<std::string>& value, const std::string& key);
    void setDictionary(const std::optional<rt::Value::Dictionary>& value, const std::string& key);
    void setNumber(const std::optional<rt::Value>& value, const std::string& key);

    void clearValues();
    void synchronizeToDisk();
    void scheduleSynchronizeToDisk();
    void cancelScheduledSynchronize();
    const std::shared_ptr<APMPersistentDictionary>& store() const { return store_; }

    // The properties.
    double lastDeleteStaleBundlesTimestamp() const override;
    void setLastDeleteStaleBundlesTimestamp(double value) override;
    std::optional<rt::Value> searchAdCampaignValue() const;
    void setSearchAdCampaignValue(const std::optional<rt::Value>& value);
    double lastSearchAdLookUpTimestamp() const;
    void setLastSearchAdLookUpTimestamp(double value);
    std::int64_t searchAdRetryCount() const;
    void setSearchAdRetryCount(std::int64_t value);
    std::optional<std::string> appInstanceID() const;
    void setAppInstanceID(const std::optional<std::string>& value);
    std::optional<std::string> appIDFromVUV() const;
    void setAppIDFromVUV(const std::optional<std::string>& value);
    std::optional<std::string> appIDFromViZoz() const;
    void setAppIDFromViZoz(const std::optional<std::string>& value);
    std::optional<std::string> hashedResettableDeviceID() const;
    void setHashedResettableDeviceID(const std::optional<std::string>& value);
    std::optional<std::string> diversionKey() const;
    void setDiversionKey(const std::optional<std::string>& value);
    std::int64_t measurementEnabledState() const;
    void setMeasurementEnabledState(std::int64_t value);
    double lastBackoffTimestamp() const;
    void setLastBackoffTimestamp(double value);
    double lastSuccessfulUploadTimestamp() const;
    void setLastSuccessfulUploadTimestamp(double value);
    double lastFailedUploadTimestamp() const;
    void setLastFailedUploadTimestamp(double value);
    std::optional<std::string> appVersion() const;
    void setAppVersion(const std::optional<std::string>& value);
    std::optional<std::string> osVersion() const;
    void setOsVersion(const std::optional<std::string>& value);
    // The offset of the day boundary, drawn once per install in [0, 86400).
    double midnightOffset() const override;
    void setMidnightOffset(double value);
    double lastMonitorDataSampledTimestamp() const;
    void setLastMonitorDataSampledTimestamp(double value);
    std::optional<rt::Value> configServerLastModifiedString() const;
    void setConfigServerLastModifiedString(const std::optional<std::string>& value);
    std::optional<std::string> configServerETag() const;
    void setConfigServerETag(const std::optional<std::string>& value);
    std::int64_t firstOpenTimestampMilliseconds() const;
    void setFirstOpenTimestampMilliseconds(std::int64_t value);
    std::optional<rt::Value> loadTimestampValue() const;
    void setLoadTimestampValue(const std::optional<rt::Value>& value);
    std::optional<rt::Value> allowPersonalizedAds() const;
    void setAllowPersonalizedAds(const std::optional<rt::Value>& value);
    std::optional<std::string> rozivideFeatureRollouts() const;
    void setRozivideFeatureRollouts(const std::optional<std::string>& value);
    std::optional<rt::Value> deferredDeepLinkRetrievalComplete() const;
    void setDeferredDeepLinkRetrievalComplete(const std::optional<rt::Value>& value);
    std::int64_t deferredDeepLinkRetryCount() const;
    void setDeferredDeepLinkRetryCount(std::int64_t value);
    bool shouldSetLastAdvertisingIDResetUserProperty() const;
    void setShouldSetLastAdvertisingIDResetUserProperty(bool value);
    bool unmatchedFirstOpenWithoutIDFA() const;
    void setUnmatchedFirstOpenWithoutIDFA(bool value);
    std::optional<rt::Value> previousFirstOpenCount() const;
    void setPreviousFirstOpenCount(const std::optional<rt::Value>& value);
    double lastSessionActivityClockTime() const;
    void setLastSessionActivityClockTime(double value);
    std::int64_t sessionNumber() const;
    void setSessionNumber(std::int64_t value);
    std::optional<rt::Value::Dictionary> defaultEventParameters() const;
    void setDefaultEventParameters(const std::optional<rt::Value::Dictionary>& value);
    std::int64_t lastUploadedEventTimestampMillis() const;
    void setLastUploadedEventTimestampMillis(std::int64_t value);
    std::int64_t SKANEvaluationEventTimeMillis() const;
    void setSKANEvaluationEventTimeMillis(std::int64_t value);
    std::int64_t SKANEvaluationUpdateBackoffMillis() const;
    void setSKANEvaluationUpdateBackoffMillis(std::int64_t value);

private:
    explicit APMPersistedConfig(std::string suiteName);
    // Runs the block on the queue and waits for it.
    void onQueue(const std::function<void()>& block) const;
    std::optional<rt::Value> rawObject(const std::string& key) const;
    void setRawObject(const std::optional<rt::Value>& value, const std::string& key, bool schedule);

    std::string suiteName_;
    std::shared_ptr<APMPersistentDictionary> store_;
    std::shared_ptr<rt::Queue> queue_;
    std::mutex pendingMutex_;
    // The pending block's cancel flag: set under pendingMutex_ by whoever
    // schedules or cancels, read by the block on the configuration's queue.
    std::shared_ptr<std::atomic<bool>> pendingSynchronize_;
};
