/*
 * Keeps the running counters of APMDailyCounts. Each increment first calls startDay, which zeroes
 * every counter when the given day differs from the stored one, and then adds to its own counters.
 */
#include "analytics/storage/APMDailyCounts.h"

void APMDailyCounts::resetWithNewDay(std::int32_t day) {
    day_ = day;
    conversionsCount_ = allEventsCount_ = publicEventsCount_ = errorEventsCount_ = realtimeCount_ = dcuRealtimeCount_ = 0;
}

void APMDailyCounts::startDay(std::int32_t day) {
    if (day != day_) resetWithNewDay(day);
}

void APMDailyCounts::incrementCountsForCurrentDay(std::int32_t day, bool isPublicEvent, bool isConversion,
                                                  std::int32_t byEffectiveEventCount) {
    startDay(day);
    if (isConversion) ++conversionsCount_;
    // Conversions grow by one while all and public events grow by the effective count: a public
    // conversion with count 3 adds 1 to conversions and 3 to each of the other two.
    allEventsCount_ += byEffectiveEventCount;
    if (isPublicEvent) publicEventsCount_ += byEffectiveEventCount;
}

void APMDailyCounts::incrementCountsForCurrentDay(std::int32_t day, bool isPublicEvent, bool isConversion) {
    incrementCountsForCurrentDay(day, isPublicEvent, isConversion, 1);
}

void APMDailyCounts::incrementErrorEventsCountForCurrentDay(std::int32_t day) {
    startDay(day);
    ++allEventsCount_;
    ++errorEventsCount_;
}

void APMDailyCounts::incrementRealtimeCountsForCurrentDay(std::int32_t day) {
    startDay(day);
    ++realtimeCount_;
}

void APMDailyCounts::incrementDCURealtimeCountsForCurrentDay(std::int32_t day) {
    startDay(day);
    ++dcuRealtimeCount_;
}

void APMDailyCounts::decrementAllEventsCount() {
    // Stops at zero, so decrementing an empty count leaves 0 instead of going negative.
    if (allEventsCount_ > 0) --allEventsCount_;
}
