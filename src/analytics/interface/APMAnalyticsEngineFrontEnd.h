/*
 * Implements the engine's APMAnalyticsFrontEnd as a final class with no fields, so every override
 * only forwards to APMAnalytics, and instances are interchangeable.
 */
#pragma once

#include "analytics/engine/APMAnalyticsFrontEnd.h"

// What the measurement engine asks of the front end, answered by
// APMAnalytics: installed as the engine's front end when APMAnalytics is
// first used.
class APMAnalyticsEngineFrontEnd final : public APMAnalyticsFrontEnd {
public:
    // The two overloads differ only in whether the engine supplies the event's time.
    void logInternalEventWithOrigin(const std::string& origin, const std::string& name,
                                    const APMParameters& parameters) override;
    void logInternalEventWithOrigin(const std::string& origin, const std::string& name, double timestamp,
                                    const APMParameters& parameters) override;
    // The only override that needs the APMAnalytics shared instance rather than a class operation.
    void setInternalUserProperty(const std::optional<rt::Value>& value, const std::string& name,
                                 const std::string& origin) override;
    void notifyEventListeners(const APMEvent& event) override;
    void setConsent(const APMConsentSettings& consent, const std::string& source) override;
    void clearConsent() override;
    void persistConsentSettings(const APMConsentSettings& settings, std::int64_t source) override;
    APMConsentSettings consentSettings3P() override;
    APMConsentSettings consentSettings1PStart() override;
    APMConsentSettings consentSettingsTCF() override;
    void removeStartUpConsentSettings() override;
    void removeDeferredResetOnDeniedConsent() override;

    double loadTimestamp() override;
    // The stored flag as an integer; nothing when unset or of another kind.
    std::optional<std::int64_t> deferredAnalyticsCollection() override;
    void setDeferredAnalyticsCollection(std::optional<std::int64_t> value) override;
    bool needFirstOpenAfterReset() override;
    void removeNeedFirstOpenAfterReset() override;
    std::int64_t resetRetryCount() override;
    void setResetRetryCount(std::int64_t count) override;
    // Empty text when no ID is stored.
    std::string appInstanceIDAfterReset() override;
    void setAppInstanceIDAfterReset(std::optional<std::string> appInstanceID) override;

    // Work queued here runs in order with the public interface's own operations.
    void queueOperationWithBlock(std::function<void()> block) override;
};
