#pragma once

#include <memory>

class APMMeasurement;

// The controller's wipe of all analytics data, run on its worker queue when
// the app IDs changed, when an earlier reset has not yet succeeded, and as
// the first step of a reset: it clears the persisted configuration, the
// monitoring data, the database and the session state, and renews the
// identifiers.
class APMMeasurementDataWipe {
public:
    virtual ~APMMeasurementDataWipe() = default;

    // YES when everything was wiped and the components were reset; NO when
    // the database could not be emptied (the persisted configuration is
    // cleared by then).
    virtual bool wipeoutAnalyticsDataAndResetComponents(APMMeasurement& measurement);

    // One per runtime: the installed implementation, or this class's own.
    static void install(std::shared_ptr<APMMeasurementDataWipe> implementation);
    static std::shared_ptr<APMMeasurementDataWipe> current();
};
