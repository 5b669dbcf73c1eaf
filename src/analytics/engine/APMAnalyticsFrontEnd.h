#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "analytics/foundation/APMValue.h"

// Consent settings as the app and the other consent sources hand them over:
// consent type name ("ad_storage" ...) to a value that should be a status
// text ("granted", "denied", "default"); values of other types never match.
using APMConsentSettings = std::map<std::string, APMValue>;

// What the measurement engine asks of the analytics front end (APMAnalytics),
// which lives in the interface layer above the engine: the front end's
// persisted start-up state, its consent entry points, its internal-event
// logging and its operation queue. The interface layer installs its front end
// when the SDK starts. Until then the engine sees a front end with nothing
// stored: internal events and consent calls are dropped, queued operations
// run at once, the load time is the runtime's wall-clock time of the call.
class APMEvent;

class APMAnalyticsFrontEnd {
public:
    virtual ~APMAnalyticsFrontEnd() = default;

    // Events and consent.
    virtual void logInternalEventWithOrigin(const std::string& origin, const std::string& name,
                                            const APMParameters& parameters) = 0;
    // An internal event with the time it happened, in seconds since 1970.
    virtual void logInternalEventWithOrigin(const std::string& /*origin*/, const std::string& /*name*/,
                                            double /*timestamp*/, const APMParameters& /*parameters*/) {}
    // Sets an internal user property; nothing removes it.
    virtual void setInternalUserProperty(const std::optional<rt::Value>& /*value*/, const std::string& /*name*/,
                                         const std::string& /*origin*/) {}
    // Tells the event listeners about an event the engine made itself.
    virtual void notifyEventListeners(const APMEvent& /*event*/) {}
    // `source` is the consent source key, such as "consent_settings_tcf".
    virtual void setConsent(const APMConsentSettings& consent, const std::string& source) = 0;
    virtual void clearConsent() = 0;
    virtual void persistConsentSettings(const APMConsentSettings& settings, std::int64_t source) = 0;
    virtual APMConsentSettings consentSettings3P() = 0;
    virtual APMConsentSettings consentSettings1PStart() = 0;
    virtual APMConsentSettings consentSettingsTCF() = 0;
    virtual void removeStartUpConsentSettings() = 0;
    virtual void removeDeferredResetOnDeniedConsent() = 0;

    // Start-up state kept by the front end. Times are seconds since 1970.
    virtual double loadTimestamp() = 0;
    // Nothing when never set; otherwise 0 or 1.
    virtual std::optional<std::int64_t> deferredAnalyticsCollection() = 0;
    virtual void setDeferredAnalyticsCollection(std::optional<std::int64_t> value) = 0;
    virtual bool needFirstOpenAfterReset() = 0;
    virtual void removeNeedFirstOpenAfterReset() = 0;
    virtual std::int64_t resetRetryCount() = 0;
    virtual void setResetRetryCount(std::int64_t count) = 0;
    // Empty when none is waiting.
    virtual std::string appInstanceIDAfterReset() = 0;
    virtual void setAppInstanceIDAfterReset(std::optional<std::string> appInstanceID) = 0;

    // The front end's serial operation queue, which keeps the order of the
    // public calls still pending.
    virtual void queueOperationWithBlock(std::function<void()> block) = 0;

    // One per runtime: the installed front end or the stand-in described above.
    static void install(std::shared_ptr<APMAnalyticsFrontEnd> frontEnd);
    static std::shared_ptr<APMAnalyticsFrontEnd> current();
};
