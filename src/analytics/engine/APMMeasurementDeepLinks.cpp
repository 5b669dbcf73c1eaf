/*
 * Both static accessors forward to one engine seam typed over this interface and its default
 * implementation, APMMeasurementDeepLinking, so install and current share that seam's single
 * per-runtime slot.
 */
#include "analytics/engine/APMMeasurementDeepLinks.h"

#include "analytics/engine/APMEngineSeam.h"
#include "analytics/engine/APMMeasurementDeepLinking.h"

namespace {

using Seam = APMEngineSeam<APMMeasurementDeepLinks, APMMeasurementDeepLinking>;

}  // namespace

void APMMeasurementDeepLinks::install(std::shared_ptr<APMMeasurementDeepLinks> implementation) {
    Seam::install(std::move(implementation));
}

std::shared_ptr<APMMeasurementDeepLinks> APMMeasurementDeepLinks::current() { return Seam::current(); }
