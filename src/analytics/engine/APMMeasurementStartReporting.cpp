#include "analytics/engine/APMMeasurementStartReporting.h"

#include "analytics/engine/APMEngineSeam.h"

namespace {

class StandIn final : public APMMeasurementStartReporting {
public:
    void setPersonalizedAdsUserPropertyOnWorkerQueue(APMMeasurement&) override {}
    void reportFirstOpenOnWorkerQueue(APMMeasurement&) override {}
    void backfillSessionNumber(APMMeasurement&) override {}
    void reportStoredCampaignEventOnWorkerQueue(APMMeasurement&, std::optional<std::int64_t>) override {}
    void reportAppUpdateOnWorkerQueue(APMMeasurement&) override {}
    void reportOSUpdateOnWorkerQueue(APMMeasurement&) override {}
    void updateConsentSettingsUtilWithRemoteConfig(APMMeasurement&) override {}
};

using Seam = APMEngineSeam<APMMeasurementStartReporting, StandIn>;

}  // namespace

void APMMeasurementStartReporting::install(std::shared_ptr<APMMeasurementStartReporting> implementation) {
    Seam::install(std::move(implementation));
}

std::shared_ptr<APMMeasurementStartReporting> APMMeasurementStartReporting::current() { return Seam::current(); }
