#include "analytics/engine/APMMeasurementDeepLinks.h"

#include "analytics/engine/APMEngineSeam.h"

namespace {

class StandIn final : public APMMeasurementDeepLinks {
public:
    bool shouldAllowRequestDeferredDeepLink(APMMeasurement&) override { return false; }
    void requestDeferredDeepLink(APMMeasurement&) override {}
    void handleStoredURLAfterAppLaunchWithNotification(const rt::Notification&) override {}
};

using Seam = APMEngineSeam<APMMeasurementDeepLinks, StandIn>;

}  // namespace

void APMMeasurementDeepLinks::install(std::shared_ptr<APMMeasurementDeepLinks> implementation) {
    Seam::install(std::move(implementation));
}

std::shared_ptr<APMMeasurementDeepLinks> APMMeasurementDeepLinks::current() { return Seam::current(); }
