/*
 * Forwards installing and fetching the runtime's start-up reporting implementation to an
 * APMEngineSeam typed on this interface and APMMeasurementFirstOpen, which the header names as the
 * engine's own.
 */
#include "analytics/engine/APMMeasurementStartReporting.h"

#include "analytics/engine/APMEngineSeam.h"
#include "analytics/engine/APMMeasurementFirstOpen.h"

namespace {

using Seam = APMEngineSeam<APMMeasurementStartReporting, APMMeasurementFirstOpen>;

}  // namespace

void APMMeasurementStartReporting::install(std::shared_ptr<APMMeasurementStartReporting> implementation) {
    Seam::install(std::move(implementation));
}

std::shared_ptr<APMMeasurementStartReporting> APMMeasurementStartReporting::current() { return Seam::current(); }
