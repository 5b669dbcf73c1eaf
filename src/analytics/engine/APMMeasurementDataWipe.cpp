#include "analytics/engine/APMMeasurementDataWipe.h"

#include "analytics/engine/APMEngineSeam.h"

namespace {

class StandIn final : public APMMeasurementDataWipe {
public:
    bool wipeoutAnalyticsDataAndResetComponents(APMMeasurement&) override { return false; }
};

using Seam = APMEngineSeam<APMMeasurementDataWipe, StandIn>;

}  // namespace

void APMMeasurementDataWipe::install(std::shared_ptr<APMMeasurementDataWipe> implementation) {
    Seam::install(std::move(implementation));
}

std::shared_ptr<APMMeasurementDataWipe> APMMeasurementDataWipe::current() { return Seam::current(); }
