#include "analytics/engine/APMScreenViewReporter.h"

#include "analytics/engine/APMEngineSeam.h"

namespace {

class StandIn final : public APMScreenViewReporter {};

using Seam = APMEngineSeam<APMScreenViewReporter, StandIn>;

}  // namespace

std::shared_ptr<APMScreenViewReporter> APMScreenViewReporter::sharedInstance() { return Seam::current(); }

void APMScreenViewReporter::install(std::shared_ptr<APMScreenViewReporter> reporter) {
    Seam::install(std::move(reporter));
}
