#pragma once

#include <memory>
#include <cstdint>
#include <optional>

class APMMeasurement;

// The controller's start-up reports, run on its worker queue: first open,
// app and OS updates, the stored campaign, the session number and the
// ad-personalisation user property, and the consent defaults of the remote
// configuration. Built with the first-open and session work of the engine.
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
    // What the event writer asks of the session and user-property work;
    // nothing until that work is built.
    virtual void reportSessionStartOnWorkerQueueWithTimestamp(APMMeasurement&, double /*timestamp*/,
                                                              bool /*appInBackground*/) {}
    // What the user-property store asks when "_npa" is set.
    virtual void updateAdPersonalizationConsentFromNPAValue(APMMeasurement&, std::int64_t /*npa*/) {}

    // One per runtime: the installed implementation, or a stand-in that
    // does nothing and answers NO.
    static void install(std::shared_ptr<APMMeasurementStartReporting> implementation);
    static std::shared_ptr<APMMeasurementStartReporting> current();
};
