#pragma once

#include <memory>

#include "runtime/Value.h"

class APMMeasurement;

// The controller's on-device conversion measurement, run on its worker
// queue: user data the app hands over is matched against a remote data set
// by an outside library, and a match is stored and reported once.
class APMMeasurementOnDeviceConversion {
public:
    virtual ~APMMeasurementOnDeviceConversion() = default;

    virtual void checkPSMDependencyOnWorkerQueue(APMMeasurement& measurement) = 0;
    virtual void maybeDeleteExpiredPSMValueOnWorkerQueue(APMMeasurement& measurement) = 0;
    // Sends the data-set query of the current client (also the one an
    // upload postponed).
    virtual void retrievePSMResponse(APMMeasurement& measurement) { (void)measurement; }
    // The user data the app hands over for matching.
    virtual void setUserDataOnWorkerQueue(APMMeasurement&, const rt::Value::Dictionary& /*userData*/) {}
    // Zeroes the start and retry counts of the matching requests.
    virtual void resetPSMCounts(APMMeasurement&) {}

    // One per runtime: the installed implementation, or the engine's own
    // (APMMeasurementPrivateSetMembership).
    static void install(std::shared_ptr<APMMeasurementOnDeviceConversion> implementation);
    static std::shared_ptr<APMMeasurementOnDeviceConversion> current();
};
