/*
 * Forwards install and current to the APMEngineSeam built over this interface and
 * APMMeasurementConfigFetch, so both calls read and write one shared per-runtime slot.
 */
#include "analytics/engine/APMMeasurementConfigFetcher.h"

#include "analytics/engine/APMEngineSeam.h"
#include "analytics/engine/APMMeasurementConfigFetch.h"

namespace {

using Seam = APMEngineSeam<APMMeasurementConfigFetcher, APMMeasurementConfigFetch>;

}  // namespace

void APMMeasurementConfigFetcher::install(std::shared_ptr<APMMeasurementConfigFetcher> implementation) {
    Seam::install(std::move(implementation));
}

std::shared_ptr<APMMeasurementConfigFetcher> APMMeasurementConfigFetcher::current() { return Seam::current(); }
