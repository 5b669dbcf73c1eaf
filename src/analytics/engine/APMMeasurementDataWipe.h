#pragma once

#include <memory>

class APMMeasurement;

// The controller's wipe of all analytics data, run on its worker queue when
// the app IDs changed or an earlier reset has not yet succeeded.
class APMMeasurementDataWipe {
public:
    virtual ~APMMeasurementDataWipe() = default;

    // YES when everything was wiped and the components were reset.
    virtual bool wipeoutAnalyticsDataAndResetComponents(APMMeasurement& measurement) = 0;

    // One per runtime: the installed implementation, or a stand-in that
    // does nothing and answers NO.
    static void install(std::shared_ptr<APMMeasurementDataWipe> implementation);
    static std::shared_ptr<APMMeasurementDataWipe> current();
};
