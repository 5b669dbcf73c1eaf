#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "analytics/engine/APMAudienceFilterCache.h"
#include "analytics/engine/APMAudiencePassResults.h"
#include "analytics/storage/APMSequenceTimestampsCache.h"

class APMAudienceFilter;
class APMFilterResult;
class APMPBDynamicFilterResultTimestamp;
class APMPBSequenceFilterResultTimestamp;

// The evaluation times of the dynamic, session-scoped and sequence filters
// of each audience during one evaluation pass (one bundle). It is filled
// from the stored results the first time an audience is met and never
// persisted itself, only through the result data it feeds. It also carries
// the pass's decoded filters, so that a bundle reads them once.
class APMAudienceTimestampsCache {
public:
    APMAudienceTimestampsCache() = default;

    // Loads the audience's stored times unless the pass has them already.
    void populateCachedTimestamps(const APMFilterResult* result, std::int32_t audienceID);
    // Records a true evaluation of the filter at the time (seconds since 1970).
    void addEvaluationTimestamp(double timestamp, const APMAudienceFilter& filter);
    // One message per cached filter in ascending filter-ID order, the time
    // truncated to whole seconds; empty when the audience has none.
    std::vector<std::unique_ptr<APMPBDynamicFilterResultTimestamp>> dynamicTimestampsForAudienceID(
        std::int32_t audienceID) const;
    // Nothing when the pass has no sequence times of the audience.
    std::optional<std::vector<std::unique_ptr<APMPBSequenceFilterResultTimestamp>>> sequenceTimestampsForAudienceID(
        std::int32_t audienceID) const;

    APMAudienceFilterCache& filterCache() { return filterCache_; }

    // A bundle's pass keeps the audiences' results in memory and saves them
    // once (APMAudience::saveEvaluationResults); any other pass saves them
    // after every evaluation.
    void keepResultsUntilSaved() { keepsResults_ = true; }
    bool keepsResults() const { return keepsResults_; }
    APMAudiencePassResults& passResults() { return passResults_; }

private:
    APMSequenceTimestampsCache& sequenceCacheForAudienceID(std::int32_t audienceID);

    std::map<std::int32_t, std::map<std::int32_t, double>> dynamicTimestamps_;
    std::map<std::int32_t, APMSequenceTimestampsCache> sequenceTimestamps_;
    APMAudienceFilterCache filterCache_;
    bool keepsResults_ = false;
    APMAudiencePassResults passResults_;
};
