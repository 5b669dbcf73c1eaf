#pragma once

#include <memory>

class APMMeasurement;

// The controller's on-device conversion measurement, run on its worker
// queue: whether its client can be used, and the removal of an expired value.
class APMMeasurementOnDeviceConversion {
public:
    virtual ~APMMeasurementOnDeviceConversion() = default;

    virtual void checkPSMDependencyOnWorkerQueue(APMMeasurement& measurement) = 0;
    virtual void maybeDeleteExpiredPSMValueOnWorkerQueue(APMMeasurement& measurement) = 0;

    // One per runtime: the installed implementation, or a stand-in that
    // does nothing and answers NO.
    static void install(std::shared_ptr<APMMeasurementOnDeviceConversion> implementation);
    static std::shared_ptr<APMMeasurementOnDeviceConversion> current();
};
