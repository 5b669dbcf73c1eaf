#pragma once

#include <memory>
#include <cstdint>
#include <optional>

class APMMeasurement;

// The controller's start-up reports, run on its worker queue: first open,
// app and OS updates, the stored campaign, the session number and the
// ad-personalisation user property, and the consent defaults of the remote
// configuration. The engine's own is APMMeasurementFirstOpen.
class APMMeasurementStartReporting {
public:
    virtual ~APMMeasurementStartReporting() = default;

    virtual void setPersonalizedAdsUserPropertyOnWorkerQueue(APMMeasurement& measurement) = 0;
    virtual void reportFirstOpenOnWorkerQueue(APMMeasurement& measurement) = 0;
    virtual void backfillSessionNumber(APMMeasurement& measurement) = 0;
    // The click time in milliseconds, nothing when there is none.
    virtual void reportStoredCampaignEventOnWorkerQueue(APMMeasurement& measurement,
                                                        std::optional<std::int64_t> clickTimestampMillis) = 0;
    virtual void reportAppUpdateOnWorkerQueue(APMMeasurement& measurement) = 0;
    virtual void reportOSUpdateOnWorkerQueue(APMMeasurement& measurement) = 0;
    virtual void updateConsentSettingsUtilWithRemoteConfig(APMMeasurement& measurement) = 0;
    // A new session when the current one has expired; the time in seconds
    // since 1970.
    virtual void reportSessionStartOnWorkerQueueWithTimestamp(APMMeasurement&, double /*timestamp*/,
                                                              bool /*appInBackground*/) {}
    // What the user-property store asks when "_npa" is set.
    virtual void updateAdPersonalizationConsentFromNPAValue(APMMeasurement&, std::int64_t /*npa*/) {}
    // Whether ads must not be personalised: 1 yes, 0 no, nothing when no
    // rule gives an answer.
    virtual std::optional<std::int64_t> shouldDisableAdPersonalization(APMMeasurement&) { return std::nullopt; }

    // One per runtime: the installed implementation, or the engine's own.
    static void install(std::shared_ptr<APMMeasurementStartReporting> implementation);
    static std::shared_ptr<APMMeasurementStartReporting> current();
};
