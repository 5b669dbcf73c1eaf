#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "analytics/foundation/APMError.h"

class APMDatabase;
class APMPBEvent;
class APMRemoteConfig;

// Event sampling at bundling time: of an event name the configuration gives
// a sampling rate N, about one event in N is kept, except the first event of
// each sampling day, which is kept and marked exempt. What was decided per
// name is kept in the event aggregates, inside the caller's transaction, so
// that the next bundle continues from there. Worker queue only.
class APMEventSampler {
public:
    // A uniform random integer in 0 ... bound - 1 (bound >= 1).
    using RandomSource = std::function<std::uint64_t(std::uint64_t bound)>;

    static constexpr const char* kSamplingRateParameter = "_sr";
    static constexpr const char* kExemptFromSamplingParameter = "_efs";
    static constexpr const char* kComplexEventIDParameter = "_eid";

    // A source over a 64-bit Mersenne twister started from the seed.
    static RandomSource seededRandomSource(std::uint64_t seed);
    // A source seeded from the platform's secure random source.
    static RandomSource systemRandomSource();

    APMEventSampler(APMDatabase& database, std::shared_ptr<APMRemoteConfig> config, RandomSource random);

    // The kept events in input order, or nothing (with the error) when the
    // database failed.
    std::optional<std::vector<std::shared_ptr<APMPBEvent>>> sampleEvents(
        const std::vector<std::shared_ptr<APMPBEvent>>& events, APMError* error);
    bool canEventBeSampled(const APMPBEvent& event) const;
    bool isEventBundledAfterRoll(std::int64_t rate);
    // The sampling day of a time in seconds: days since 1970 in the analytics
    // account's time zone, truncated toward zero.
    std::int32_t samplingDayIndex(double timestamp) const;

private:
    APMDatabase& database_;
    std::shared_ptr<APMRemoteConfig> config_;
    RandomSource random_;
};
