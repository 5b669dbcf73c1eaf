#include "analytics/engine/APMAudience.h"

#include "analytics/engine/APMEngineFactory.h"

namespace {

class StandIn final : public APMAudience {
public:
    explicit StandIn(std::shared_ptr<APMDatabase>) {}
};

using Maker = APMEngineFactory<APMAudience, StandIn, std::shared_ptr<APMDatabase>>;

}  // namespace

std::shared_ptr<APMAudience> APMAudience::initWithDatabase(std::shared_ptr<APMDatabase> database) {
    return Maker::make(std::move(database));
}

void APMAudience::installFactory(Factory factory) { Maker::install(std::move(factory)); }

bool APMAudience::evaluateFiltersForEvent(const APMEvent&, const APMEventAggregates&, APMAudienceTimestampsCache*) {
    return true;
}

bool APMAudience::evaluateFiltersForNanoUserProperty(const APMPBUserAttribute&, APMAudienceTimestampsCache*,
                                                     std::optional<double>) {
    return true;
}

bool APMAudience::resultsForBundling(std::vector<std::shared_ptr<APMPBAudienceLeafFilterResult>>* results) {
    if (results) results->clear();
    return true;
}

bool APMAudience::clearEvaluationResultsForSessionScopedFilters() { return true; }
