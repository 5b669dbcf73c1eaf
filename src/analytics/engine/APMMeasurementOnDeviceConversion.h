#pragma once

#include <memory>

#include "runtime/Value.h"

class APMMeasurement;

// The controller's on-device conversion measurement, run on its worker
// queue: whether its client can be used, and the removal of an expired value.
class APMMeasurementOnDeviceConversion {
public:
    virtual ~APMMeasurementOnDeviceConversion() = default;

    virtual void checkPSMDependencyOnWorkerQueue(APMMeasurement& measurement) = 0;
    virtual void maybeDeleteExpiredPSMValueOnWorkerQueue(APMMeasurement& measurement) = 0;
    // Sends the request that an upload postponed; nothing until the
    // on-device conversion work is built.
    virtual void retrievePSMResponse(APMMeasurement& measurement) { (void)measurement; }
    // The user data the app hands over for matching; nothing until the
    // on-device conversion work is built.
    virtual void setUserDataOnWorkerQueue(APMMeasurement&, const rt::Value::Dictionary& /*userData*/) {}
    // Zeroes the start and retry counts of the matching requests.
    virtual void resetPSMCounts(APMMeasurement&) {}

    // One per runtime: the installed implementation, or a stand-in that
    // does nothing and answers NO.
    static void install(std::shared_ptr<APMMeasurementOnDeviceConversion> implementation);
    static std::shared_ptr<APMMeasurementOnDeviceConversion> current();
};
