#include "analytics/engine/APMMeasurementUploader.h"

#include "analytics/engine/APMEngineSeam.h"

namespace {

class StandIn final : public APMMeasurementUploader {
public:
    void updateSchedule(APMMeasurement&) override {}
    void uploadData(APMMeasurement&) override {}
    bool isNetworkReadyForRequest(APMMeasurement&) override { return false; }
};

using Seam = APMEngineSeam<APMMeasurementUploader, StandIn>;

}  // namespace

void APMMeasurementUploader::install(std::shared_ptr<APMMeasurementUploader> implementation) {
    Seam::install(std::move(implementation));
}

std::shared_ptr<APMMeasurementUploader> APMMeasurementUploader::current() { return Seam::current(); }
