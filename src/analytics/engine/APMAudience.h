#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class APMAudienceTimestampsCache;
class APMDatabase;
class APMEvent;
class APMEventAggregates;
class APMPBAudienceLeafFilterResult;
class APMPBUserAttribute;

// Audience evaluation over the measurement database. The controller makes
// one when its components start; the evaluation itself is installed by the
// audience work of the engine. Until then the object evaluates nothing: every
// step completes and no results are bundled.
class APMAudience {
public:
    virtual ~APMAudience() = default;

    // Nothing when no audience object can be made.
    static std::shared_ptr<APMAudience> initWithDatabase(std::shared_ptr<APMDatabase> database);
    using Factory = std::function<std::shared_ptr<APMAudience>(std::shared_ptr<APMDatabase>)>;
    static void installFactory(Factory factory);

    // What the bundler asks of the evaluation. Each answers NO only when a
    // database read or write failed. The cache may be null.
    virtual bool evaluateFiltersForEvent(const APMEvent& event, const APMEventAggregates& eventAggregates,
                                         APMAudienceTimestampsCache* audienceTimestampsCache);
    // The evaluation time in seconds; nothing means the property's set time.
    virtual bool evaluateFiltersForNanoUserProperty(const APMPBUserAttribute& userProperty,
                                                    APMAudienceTimestampsCache* audienceTimestampsCache,
                                                    std::optional<double> evaluationTime);
    virtual bool resultsForBundling(std::vector<std::shared_ptr<APMPBAudienceLeafFilterResult>>* results);
    virtual bool clearEvaluationResultsForSessionScopedFilters();
};
