/*
 * Holds one day's event counters together with the day they belong to. The constructor takes every
 * stored value as it is. Each increment method takes the current day and goes through the private
 * startDay, so counts left from another day are cleared before new ones are added. Readers get the
 * values through the plain getters.
 */
#pragma once

#include <cstdint>

// Today's event counters. A count for another day first starts that day
// afresh.
class APMDailyCounts {
public:
    APMDailyCounts(std::int32_t day, std::int32_t conversionsCount, std::int32_t allEventsCount,
                   std::int32_t publicEventsCount, std::int32_t errorEventsCount, std::int32_t realtimeCount,
                   std::int32_t dcuRealtimeCount)
        : day_(day),
          conversionsCount_(conversionsCount),
          allEventsCount_(allEventsCount),
          publicEventsCount_(publicEventsCount),
          errorEventsCount_(errorEventsCount),
          realtimeCount_(realtimeCount),
          dcuRealtimeCount_(dcuRealtimeCount) {}

    // Sets the day and zeroes every counter, even when the day is unchanged.
    void resetWithNewDay(std::int32_t day);
    void incrementCountsForCurrentDay(std::int32_t day, bool isPublicEvent, bool isConversion,
                                      std::int32_t byEffectiveEventCount);
    // Same as the four-argument form with an effective count of 1.
    void incrementCountsForCurrentDay(std::int32_t day, bool isPublicEvent, bool isConversion);
    void incrementErrorEventsCountForCurrentDay(std::int32_t day);
    void incrementRealtimeCountsForCurrentDay(std::int32_t day);
    void incrementDCURealtimeCountsForCurrentDay(std::int32_t day);
    void decrementAllEventsCount();

    std::int32_t day() const { return day_; }
    std::int32_t conversionsCount() const { return conversionsCount_; }
    std::int32_t allEventsCount() const { return allEventsCount_; }
    std::int32_t publicEventsCount() const { return publicEventsCount_; }
    std::int32_t errorEventsCount() const { return errorEventsCount_; }
    std::int32_t realtimeCount() const { return realtimeCount_; }
    std::int32_t dcuRealtimeCount() const { return dcuRealtimeCount_; }

private:
    // Resets only when day differs from day_, so calls on the same day keep adding to the running
    // counts.
    void startDay(std::int32_t day);

    std::int32_t day_;
    std::int32_t conversionsCount_;
    std::int32_t allEventsCount_;
    std::int32_t publicEventsCount_;
    std::int32_t errorEventsCount_;
    std::int32_t realtimeCount_;
    std::int32_t dcuRealtimeCount_;
};
