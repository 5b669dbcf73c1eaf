#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The counters and sampling state of one event name.
class APMEventAggregates {
public:
    // Nothing when the engine refuses the name (silently) or a count is
    // negative (logged).
    static std::optional<APMEventAggregates> initWithName(const std::string& name, std::int32_t lifetimeCount,
                                                          std::int32_t currentBundleCount,
                                                          std::int32_t currentSessionCount, double lastFireTimestamp);

    // Each counter wraps to 0 (logged) past the largest 32-bit count.
    void incrementLifetimeCount();
    void incrementCurrentBundleCount();
    void incrementCurrentSessionCount();

    const std::string& name() const { return name_; }
    std::int32_t lifetimeCount() const { return lifetimeCount_; }
    std::int32_t currentBundleCount() const { return currentBundleCount_; }
    std::int32_t currentSessionCount() const { return currentSessionCount_; }
    double lastFireTimestamp() const { return lastFireTimestamp_; }
    double lastBundledTimestamp() const { return lastBundledTimestamp_; }
    std::optional<std::int64_t> lastSampledComplexEventID() const { return lastSampledComplexEventID_; }
    std::int32_t lastSamplingRate() const { return lastSamplingRate_; }
    bool lastExemptFromSampling() const { return lastExemptFromSampling_; }
    std::int32_t lastBundledDay() const { return lastBundledDay_; }

    void setLastFireTimestamp(double timestamp) { lastFireTimestamp_ = timestamp; }
    void setLastBundledTimestamp(double timestamp) { lastBundledTimestamp_ = timestamp; }
    void setLastSampledComplexEventID(std::optional<std::int64_t> eventID) { lastSampledComplexEventID_ = eventID; }
    void setLastSamplingRate(std::int32_t rate) { lastSamplingRate_ = rate; }
    void setLastExemptFromSampling(bool exempt) { lastExemptFromSampling_ = exempt; }
    void setLastBundledDay(std::int32_t day) { lastBundledDay_ = day; }

private:
    APMEventAggregates(std::string name, std::int32_t lifetime, std::int32_t bundle, std::int32_t session, double fired)
        : name_(std::move(name)), lifetimeCount_(lifetime), currentBundleCount_(bundle), currentSessionCount_(session),
          lastFireTimestamp_(fired) {}

    std::string name_;
    std::int32_t lifetimeCount_;
    std::int32_t currentBundleCount_;
    std::int32_t currentSessionCount_;
    double lastFireTimestamp_;
    double lastBundledTimestamp_ = 0;
    std::optional<std::int64_t> lastSampledComplexEventID_;
    std::int32_t lastSamplingRate_ = 1;
    bool lastExemptFromSampling_ = false;
    std::int32_t lastBundledDay_ = 0;
};
