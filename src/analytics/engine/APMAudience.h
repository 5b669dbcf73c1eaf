#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analytics/foundation/APMValue.h"

class APMAudienceFilter;
struct APMAudiencePassResults;
class APMAudienceTimestampsCache;
class APMDatabase;
class APMEvent;
class APMEventAggregates;
class APMFilterResult;
class APMPBAudienceLeafFilterResult;
class APMPBUserAttribute;
class APMUserAttribute;
class NANOMessageBase;

// Audience evaluation over the measurement database. It stores the filters
// of the audiences of the measurement configuration, evaluates each event
// and user property against them, keeps one set of filter bits per audience
// and hands those to the bundler, which ships them in every bundle. Runs on
// the measurement worker queue only.
//
// The bundler, for each bundle: clearEvaluationResultsForSessionScopedFilters
// (and the bundle's user properties again) when the bundle holds a session
// start; evaluateFiltersForEvent for every event with one timestamps cache
// that keeps the results; evaluateFiltersForNanoUserProperty for every user
// property; saveEvaluationResults; then resultsForBundling. The configuration
// fetch calls updateAudiences.
//
// The operations answer NO only when a database read or write failed.
class APMAudience {
public:
    explicit APMAudience(std::shared_ptr<APMDatabase> database);
    virtual ~APMAudience();

    // Nothing when no audience object can be made.
    static std::shared_ptr<APMAudience> initWithDatabase(std::shared_ptr<APMDatabase> database);
    // Replaces how initWithDatabase makes the object (tests install doubles).
    using Factory = std::function<std::shared_ptr<APMAudience>(std::shared_ptr<APMDatabase>)>;
    static void installFactory(Factory factory);

    // Replaces the stored filters with those of the valid audiences given
    // (APMPBAudience messages); too many audiences store nothing.
    virtual bool updateAudiences(const std::vector<std::shared_ptr<NANOMessageBase>>& audiences);
    // The cache may be null: the call then uses one of its own.
    virtual bool evaluateFiltersForEvent(const APMEvent& event, const APMEventAggregates* eventAggregates,
                                         APMAudienceTimestampsCache* audienceTimestampsCache);
    virtual bool evaluateFiltersForEventName(const std::string& eventName, const APMParameters& eventParameters,
                                             const APMEventAggregates* eventAggregates, double eventTimestamp,
                                             APMAudienceTimestampsCache* audienceTimestampsCache);
    virtual bool evaluateFiltersForUserProperty(const APMUserAttribute& userProperty,
                                                APMAudienceTimestampsCache* audienceTimestampsCache,
                                                double evaluationTimestamp);
    // Without an evaluation time, the property's set time is used.
    virtual bool evaluateFiltersForNanoUserProperty(const APMPBUserAttribute& userProperty,
                                                    APMAudienceTimestampsCache* audienceTimestampsCache,
                                                    std::optional<double> evaluationTime);
    // Deletes results of audiences no longer configured once there are more
    // results than the settings allow.
    virtual bool maybeDeleteStaleFilterResults(const std::set<std::int64_t>& audienceIDs);
    // Saves the results a pass that keeps them (a bundle's) has changed; the
    // bundler calls it after the pass's last evaluation, before
    // resultsForBundling. A pass that does not keep them has nothing to save.
    virtual bool saveEvaluationResults(APMAudienceTimestampsCache* audienceTimestampsCache);
    // The audiences' results for one bundle; afterwards every audience's
    // previous results are what was just bundled. Empty on failure.
    virtual bool resultsForBundling(std::vector<std::shared_ptr<APMPBAudienceLeafFilterResult>>* results);
    // A new session starts: session-scoped filters lose their results.
    virtual bool clearEvaluationResultsForSessionScopedFilters();

    // YES when the filter has a recorded result and it is true.
    static bool isFilterResult(const APMFilterResult* filterResult, std::int32_t filterID);
    // The audience's result with the filter's bits set from the evaluation
    // and the cache's times of the audience.
    static std::shared_ptr<APMFilterResult> updatedFilterResultWithFilterID(
        std::int32_t filterID, std::int32_t audienceID, const APMFilterResult* currentFilterResult,
        std::optional<bool> newEvaluationResult, const APMAudienceTimestampsCache& audienceTimestampsCache);

private:
    struct FilterEvaluation;
    bool evaluateFilters(const FilterEvaluation& evaluation, APMAudienceTimestampsCache* cache);
    bool saveResults(APMAudiencePassResults& pass, const APMAudienceTimestampsCache& timestamps);

    std::shared_ptr<APMDatabase> database_;
    // Names this object and the version of its stored definitions for the
    // filters a pass has decoded.
    std::uint64_t filterGeneration_;
};
