#include "analytics/engine/APMMeasurementOnDeviceConversion.h"

#include "analytics/engine/APMEngineSeam.h"

namespace {

class StandIn final : public APMMeasurementOnDeviceConversion {
public:
    void checkPSMDependencyOnWorkerQueue(APMMeasurement&) override {}
    void maybeDeleteExpiredPSMValueOnWorkerQueue(APMMeasurement&) override {}
};

using Seam = APMEngineSeam<APMMeasurementOnDeviceConversion, StandIn>;

}  // namespace

void APMMeasurementOnDeviceConversion::install(std::shared_ptr<APMMeasurementOnDeviceConversion> implementation) {
    Seam::install(std::move(implementation));
}

std::shared_ptr<APMMeasurementOnDeviceConversion> APMMeasurementOnDeviceConversion::current() {
    return Seam::current();
}
