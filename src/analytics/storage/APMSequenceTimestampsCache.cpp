/*
 * Keeps, for one audience, the times each sequence filter matched, in a map from filter ID to a
 * list of times. An event match appends to a filter's list, skipping a time in the same whole
 * second as the last one. A user property match replaces the list with its single time. Readers
 * get a sorted copy per filter, either as plain lists or packed into sequence filter result
 * timestamp messages, in ascending filter ID order since the map is ordered. A call without a
 * filter ID does nothing or answers nothing.
 */
#include "analytics/storage/APMSequenceTimestampsCache.h"

#include <algorithm>
#include <cmath>

#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBSequenceFilterResultTimestamp.h"
#include "analytics/proto/APMPBSlots.h"

namespace {

// Whole seconds toward zero, clamped to the int64 range: 12.9 gives 12, -0.5 gives 0, NaN gives 0,
// and a value beyond the range gives the nearest limit instead of an out-of-range conversion.
std::int64_t truncated(double t) {
    if (std::isnan(t)) return 0;
    if (t >= 9223372036854775807.0) return INT64_MAX;
    if (t <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(t);
}

}  // namespace

std::optional<APMSequenceTimestampsCache> APMSequenceTimestampsCache::initWithAudienceID(
    std::optional<std::int64_t> audienceID) {
    if (!audienceID) return std::nullopt;
    return APMSequenceTimestampsCache(*audienceID);
}

std::optional<std::vector<double>> APMSequenceTimestampsCache::sequenceTimestampsForFilterID(
    std::optional<std::int64_t> filterID) const {
    if (!filterID) return std::nullopt;
    auto it = timestamps_.find(*filterID);
    if (it == timestamps_.end()) return std::nullopt;
    return it->second;
}

void APMSequenceTimestampsCache::addEventFilterTimestamp(double timestamp, std::optional<std::int64_t> filterID) {
    if (!filterID) return;
    auto& list = timestamps_[*filterID];
    if (!list.empty() && timestamp < list.back()) {
        APMCurrentMonitor()->logWithLevel(kLevelWarningLow, 42000, "Adding a sequence timestamp less than the last added timestamp");
    }
    // Compared only with the last time added. After 100.2, a time of 100.9 is dropped as the same
    // second. A time of 99.5 is logged as earlier and still appended, because 99 differs from 100.
    if (!list.empty() && truncated(list.back()) == truncated(timestamp)) return;
    list.push_back(timestamp);
}

void APMSequenceTimestampsCache::setUserPropertyTimestamp(double timestamp, std::optional<std::int64_t> filterID) {
    if (!filterID) return;
    auto& list = timestamps_[*filterID];
    if (!list.empty() && timestamp < list.back()) {
        APMCurrentMonitor()->logWithLevel(kLevelWarningLow, 42001, "Setting a sequence timestamp less than the last set timestamp");
    }
    list.assign(1, timestamp);
}

std::vector<std::pair<std::int64_t, std::vector<double>>> APMSequenceTimestampsCache::sortedFilterTimestamps() const {
    std::vector<std::pair<std::int64_t, std::vector<double>>> result;
    for (const auto& [filterID, list] : timestamps_) {
        // Sorted copies are needed because an earlier time may have been appended after a later
        // one.
        std::vector<double> sorted = list;
        std::sort(sorted.begin(), sorted.end());
        result.emplace_back(filterID, std::move(sorted));
    }
    return result;
}

std::vector<std::unique_ptr<APMPBSequenceFilterResultTimestamp>>
APMSequenceTimestampsCache::sequenceFilterResultTimestamps() const {
    std::vector<std::unique_ptr<APMPBSequenceFilterResultTimestamp>> messages;
    for (const auto& [filterID, list] : sortedFilterTimestamps()) {
        auto message = APMPBSequenceFilterResultTimestamp::initWithMessageInfo(nullptr);
        if (!message) continue;
        // The filter ID is narrowed to the 32-bit field.
        APMPBSetInt32Field(message.get(), APMSequenceFilterResultTimestampSlot::kFilterID, static_cast<std::int32_t>(filterID));
        if (!list.empty()) {
            std::vector<APMPBObject> times;
            for (double t : list) times.emplace_back(rt::Value(t));
            APMPBSetRepeated(message.get(), APMSequenceFilterResultTimestampSlot::kTimestamps, &times);
        }
        messages.push_back(std::move(message));
    }
    return messages;
}
