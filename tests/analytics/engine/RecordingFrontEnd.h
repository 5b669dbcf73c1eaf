#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analytics/engine/APMAnalyticsFrontEnd.h"
#include "analytics/engine/APMEvent.h"

namespace analyticstest {

// The front end the engine tests install: it records the internal events and
// consent calls the engine hands it, keeps the start-up state the engine
// stores in it (a test sets what it should answer), and holds queued
// operations until the test runs them.
class RecordingFrontEnd final : public APMAnalyticsFrontEnd {
public:
    struct Event {
        std::string origin;
        std::string name;
        APMParameters parameters;
        // The time the caller gave, when it gave one.
        std::optional<double> timestamp;
    };
    struct UserProperty {
        std::string name;
        std::optional<rt::Value> value;
        std::string origin;
    };
    struct Consent {
        APMConsentSettings settings;
        std::string source;
    };

    void logInternalEventWithOrigin(const std::string& origin, const std::string& name,
                                    const APMParameters& parameters) override {
        events.push_back({origin, name, parameters});
    }
    void logInternalEventWithOrigin(const std::string& origin, const std::string& name, double timestamp,
                                    const APMParameters& parameters) override {
        events.push_back({origin, name, parameters, timestamp});
    }
    void setInternalUserProperty(const std::optional<rt::Value>& value, const std::string& name,
                                 const std::string& origin) override {
        userProperties.push_back({name, value, origin});
    }
    void notifyEventListeners(const APMEvent& event) override { notified.push_back(event.name()); }
    void setConsent(const APMConsentSettings& settings, const std::string& source) override {
        consents.push_back({settings, source});
    }
    void clearConsent() override { ++clearConsentCalls; }
    void persistConsentSettings(const APMConsentSettings& settings, std::int64_t source) override {
        persisted.emplace_back(settings, source);
    }
    APMConsentSettings consentSettings3P() override { return thirdParty; }
    APMConsentSettings consentSettings1PStart() override { return firstPartyStart; }
    APMConsentSettings consentSettingsTCF() override { return tcf; }
    void removeStartUpConsentSettings() override {}
    void removeDeferredResetOnDeniedConsent() override {}

    double loadTimestamp() override { return loadTime; }
    std::optional<std::int64_t> deferredAnalyticsCollection() override { return deferred; }
    void setDeferredAnalyticsCollection(std::optional<std::int64_t> value) override { deferred = value; }
    bool needFirstOpenAfterReset() override { return needFirstOpen; }
    void removeNeedFirstOpenAfterReset() override { needFirstOpen = false; }
    std::int64_t resetRetryCount() override { return retryCount; }
    void setResetRetryCount(std::int64_t count) override { retryCount = count; }
    std::string appInstanceIDAfterReset() override { return instanceIDAfterReset; }
    void setAppInstanceIDAfterReset(std::optional<std::string> id) override { instanceIDAfterReset = id.value_or(""); }

    void queueOperationWithBlock(std::function<void()> block) override { operations.push_back(std::move(block)); }
    // Runs the operations queued so far, in order; those they queue wait.
    void runOperations() {
        auto pending = std::move(operations);
        operations.clear();
        for (auto& op : pending) op();
    }

    // What the engine handed over.
    std::vector<Event> events;
    std::vector<UserProperty> userProperties;
    // The names of the events the engine told the listeners about.
    std::vector<std::string> notified;
    std::vector<Consent> consents;
    std::vector<std::pair<APMConsentSettings, std::int64_t>> persisted;
    int clearConsentCalls = 0;
    std::vector<std::function<void()>> operations;

    // The stored start-up state.
    APMConsentSettings thirdParty, firstPartyStart, tcf;
    double loadTime = 1700000000.0;
    std::optional<std::int64_t> deferred;
    bool needFirstOpen = false;
    std::int64_t retryCount = 0;
    std::string instanceIDAfterReset;
};

}  // namespace analyticstest
