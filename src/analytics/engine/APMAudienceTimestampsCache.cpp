/*
 * Keeps, per audience, the latest evaluation time of each dynamic or session-scoped filter and the
 * times of each sequence filter, loading them lazily from the audience's stored result data and
 * turning them back into timestamp messages for saving. populateCachedTimestamps has to run for an
 * audience before any time is added for it: once either map holds the audience, that map's stored
 * times are never read. Times are doubles in seconds in memory and whole seconds in the messages.
 */
#include "analytics/engine/APMAudienceTimestampsCache.h"

#include <cmath>
#include <limits>

#include "analytics/engine/APMAudienceResultData.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/proto/APMPBSlots.h"
#include "analytics/storage/APMAudienceRecords.h"

namespace {

// Whole seconds toward zero, clamped to the 64-bit range.
std::int64_t wholeSeconds(double seconds) {
    // NaN has no integer value, so it is written as zero.
    if (std::isnan(seconds)) return 0;
    // 2^63 itself is outside int64, hence >= rather than >; for example 1e19 gives the int64
    // maximum, while -3.7 falls through to the cast and gives -3.
    if (seconds >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (seconds <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(seconds);
}

}  // namespace

void APMAudienceTimestampsCache::populateCachedTimestamps(const APMFilterResult* result, std::int32_t audienceID) {
    // The two maps are checked separately, so an audience already loaded in one map still loads
    // the other from the same decoded data.
    const bool needsDynamic = !dynamicTimestamps_.count(audienceID);
    const bool needsSequence = !sequenceTimestamps_.count(audienceID);
    if (!needsDynamic && !needsSequence) return;
    // With no stored result or bytes that do not decode, both maps still get an empty entry below,
    // which marks the audience as loaded so later calls skip decoding.
    const auto data = APMAudienceResultData::decode(result ? result->currentResults() : std::nullopt);

    if (needsDynamic) {
        auto& times = dynamicTimestamps_[audienceID];
        if (data) {
            for (const auto& entry : APMPBGetRepeatedMessages(data.get(), APMResultDataSlot::kDynamicTimestamps,
                                                              &APMPBDynamicFilterResultTimestamp::messageClass())) {
                // A filter ID listed twice in the stored data keeps the later entry's time.
                times[APMPBGetInt32(entry.get(), APMDynamicFilterResultTimestampSlot::kFilterID)] =
                    static_cast<double>(APMPBGetInt64(entry.get(), APMDynamicFilterResultTimestampSlot::kTimestamp));
            }
        }
    }
    if (needsSequence) {
        auto& sequence = sequenceCacheForAudienceID(audienceID);
        if (data) {
            for (const auto& entry : APMPBGetRepeatedMessages(data.get(), APMResultDataSlot::kSequenceTimestamps,
                                                              &APMPBSequenceFilterResultTimestamp::messageClass())) {
                const auto times = APMPBGetRepeated(entry.get(), APMSequenceFilterResultTimestampSlot::kTimestamps);
                // Only the last stored time of each sequence filter is reloaded; an entry with no
                // times, or whose last time is not an integer, is skipped.
                if (!times || times->empty()) continue;
                const auto* last = std::get_if<rt::Value>(&times->back());
                const auto seconds = last ? last->asInt() : std::nullopt;
                if (!seconds) continue;
                sequence.addEventFilterTimestamp(
                    static_cast<double>(*seconds),
                    APMPBGetInt32(entry.get(), APMSequenceFilterResultTimestampSlot::kFilterID));
            }
        }
    }
}

void APMAudienceTimestampsCache::addEvaluationTimestamp(double timestamp, const APMAudienceFilter& filter) {
    // Sequence filters take this branch whatever their dynamic or session flag, so they never
    // reach the dynamic map.
    if (filter.isSequence()) {
        auto& sequence = sequenceCacheForAudienceID(filter.audienceID());
        // An event filter keeps every time it matched; a user property has
        // one current value, so only its latest time counts.
        if (dynamic_cast<const APMEventFilter*>(&filter)) {
            sequence.addEventFilterTimestamp(timestamp, filter.filterID());
        } else {
            sequence.setUserPropertyTimestamp(timestamp, filter.filterID());
        }
        return;
    }
    // A filter that is neither sequence, dynamic nor session-scoped keeps no time.
    if (!filter.isDynamic() && !filter.isSessionScoped()) return;
    auto& times = dynamicTimestamps_[filter.audienceID()];
    auto cached = times.find(filter.filterID());
    // A filter with no cached time compares against 0, so any positive time is kept; a time equal
    // to or earlier than the cached one is logged and dropped, e.g. cached 100.5 and candidate
    // 100.5 leaves 100.5.
    const double previous = cached == times.end() ? 0 : cached->second;
    if (timestamp > previous) {
        times[filter.filterID()] = timestamp;
    } else {
        APMCurrentMonitor()->logWithLevel(
            kLevelWarningLow, 6037, "Candidate evaluation timestamp is earlier than cached evaluation timestamp", timestamp, previous);
    }
}

std::vector<std::unique_ptr<APMPBDynamicFilterResultTimestamp>>
APMAudienceTimestampsCache::dynamicTimestampsForAudienceID(std::int32_t audienceID) const {
    std::vector<std::unique_ptr<APMPBDynamicFilterResultTimestamp>> messages;
    auto audience = dynamicTimestamps_.find(audienceID);
    if (audience == dynamicTimestamps_.end()) return messages;
    // std::map iterates in ascending key order, which gives the filter-ID order of the messages.
    for (const auto& [filterID, time] : audience->second) {
        auto message = APMPBDynamicFilterResultTimestamp::initWithBuffer({});
        APMPBSetInt32Field(message.get(), APMDynamicFilterResultTimestampSlot::kFilterID, filterID);
        APMPBSetInt64Field(message.get(), APMDynamicFilterResultTimestampSlot::kTimestamp, wholeSeconds(time));
        messages.push_back(std::move(message));
    }
    return messages;
}

std::optional<std::vector<std::unique_ptr<APMPBSequenceFilterResultTimestamp>>>
APMAudienceTimestampsCache::sequenceTimestampsForAudienceID(std::int32_t audienceID) const {
    auto audience = sequenceTimestamps_.find(audienceID);
    // Nothing only when the pass has no entry for the audience; an audience loaded with no stored
    // times still yields a list.
    if (audience == sequenceTimestamps_.end()) return std::nullopt;
    return audience->second.sequenceFilterResultTimestamps();
}

APMSequenceTimestampsCache& APMAudienceTimestampsCache::sequenceCacheForAudienceID(std::int32_t audienceID) {
    auto it = sequenceTimestamps_.find(audienceID);
    if (it == sequenceTimestamps_.end()) {
        // Creates the audience's sequence cache on first use, so callers always get an entry to
        // add to.
        it = sequenceTimestamps_.emplace(audienceID, *APMSequenceTimestampsCache::initWithAudienceID(audienceID)).first;
    }
    return it->second;
}
