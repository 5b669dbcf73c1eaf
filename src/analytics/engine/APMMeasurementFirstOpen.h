#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "analytics/engine/APMMeasurementStartReporting.h"

// The facts the controller reports when it starts and after a reset, on its
// worker queue: the first open ("_fot", "_fi", "_f", "_e"), app and OS
// updates ("_au", "_ou"), session starts ("_s"), a stored campaign link, the
// session number backfill, the non-personalised-ads property "_npa" with the
// ad-personalisation consent, and the consent defaults of the remote
// configuration.
//
// Whether the running version is the one first installed ("_fi" when no
// earlier first open was counted): the running version is taken to be the
// first installed one unless the engine already stored, on an earlier run,
// an app version that differs from it. An earlier run with the SDK always
// stores the version it saw, so a differing stored version means the app was
// installed in an older version before this first open (its analytics data
// went, for example with a change of app ID); with nothing stored there is
// no trace of an older install here (no app store receipt on this system).
class APMMeasurementFirstOpen final : public APMMeasurementStartReporting {
public:
    static constexpr std::int64_t kMillisecondsPerHour = 3600000;

    void setPersonalizedAdsUserPropertyOnWorkerQueue(APMMeasurement& measurement) override;
    void reportFirstOpenOnWorkerQueue(APMMeasurement& measurement) override;
    void backfillSessionNumber(APMMeasurement& measurement) override;
    void reportStoredCampaignEventOnWorkerQueue(APMMeasurement& measurement,
                                                std::optional<std::int64_t> clickTimestampMillis) override;
    void reportAppUpdateOnWorkerQueue(APMMeasurement& measurement) override;
    void reportOSUpdateOnWorkerQueue(APMMeasurement& measurement) override;
    void updateConsentSettingsUtilWithRemoteConfig(APMMeasurement& measurement) override;
    void reportSessionStartOnWorkerQueueWithTimestamp(APMMeasurement& measurement, double timestamp,
                                                      bool appInBackground) override;
    void updateAdPersonalizationConsentFromNPAValue(APMMeasurement& measurement, std::int64_t npa) override;
    std::optional<std::int64_t> shouldDisableAdPersonalization(APMMeasurement& measurement) override;

    static std::int64_t timestampMillisRoundedUpToNextHour(std::int64_t timestampMillis);
    static bool shouldAllowAdNetworkRegistration();
    // The set time of "_fot", in seconds since 1970; 0 when unknown.
    static double firstOpenTimestamp(APMMeasurement& measurement);
    static bool isRunningVersionFirstInstalled(APMMeasurement& measurement);
};
