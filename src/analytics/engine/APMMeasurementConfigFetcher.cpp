#include "analytics/engine/APMMeasurementConfigFetcher.h"

#include "analytics/engine/APMEngineSeam.h"

namespace {

class StandIn final : public APMMeasurementConfigFetcher {
public:
    void fetchRemoteConfig(APMMeasurement&) override {}
};

using Seam = APMEngineSeam<APMMeasurementConfigFetcher, StandIn>;

}  // namespace

void APMMeasurementConfigFetcher::install(std::shared_ptr<APMMeasurementConfigFetcher> implementation) {
    Seam::install(std::move(implementation));
}

std::shared_ptr<APMMeasurementConfigFetcher> APMMeasurementConfigFetcher::current() { return Seam::current(); }
