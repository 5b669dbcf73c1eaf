/*
 * Keeps the process-wide APMMeasurementOnDeviceConversion in an APMEngineSeam that is also
 * parameterised on APMMeasurementPrivateSetMembership. install hands an implementation to the
 * seam, and current returns what the seam holds.
 */
#include "analytics/engine/APMMeasurementOnDeviceConversion.h"

#include "analytics/engine/APMEngineSeam.h"
#include "analytics/engine/APMMeasurementPrivateSetMembership.h"

namespace {

using Seam = APMEngineSeam<APMMeasurementOnDeviceConversion, APMMeasurementPrivateSetMembership>;

}  // namespace

void APMMeasurementOnDeviceConversion::install(std::shared_ptr<APMMeasurementOnDeviceConversion> implementation) {
    Seam::install(std::move(implementation));
}

std::shared_ptr<APMMeasurementOnDeviceConversion> APMMeasurementOnDeviceConversion::current() {
    return Seam::current();
}
