#pragma once

#include <memory>

class APMMeasurement;

// The controller's upload scheduling and upload, run on its worker queue:
// arming the upload timer for the next upload, uploading the queued data, and
// whether a network request may start now.
class APMMeasurementUploader {
public:
    virtual ~APMMeasurementUploader() = default;

    virtual void updateSchedule(APMMeasurement& measurement) = 0;
    virtual void uploadData(APMMeasurement& measurement) = 0;
    virtual bool isNetworkReadyForRequest(APMMeasurement& measurement) = 0;
    // After a configuration fetch: an upload at once when there is data and
    // a network, else the schedule.
    virtual void uploadDataOrRegisterAlarm(APMMeasurement& measurement) { updateSchedule(measurement); }

    // One per runtime: the installed implementation, or the engine's own
    // upload (APMMeasurementUpload).
    static void install(std::shared_ptr<APMMeasurementUploader> implementation);
    static std::shared_ptr<APMMeasurementUploader> current();
};
