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

    // One per runtime: the installed implementation, or a stand-in that
    // does nothing and answers NO.
    static void install(std::shared_ptr<APMMeasurementUploader> implementation);
    static std::shared_ptr<APMMeasurementUploader> current();
};
