#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/engine/APMAnalyticsFrontEnd.h"
#include "analytics/engine/APMHostFramework.h"
#include "analytics/engine/APMMeasurement.h"
#include "analytics/storage/APMMonitor.h"
#include "support/TestRuntime.h"

namespace measurementtest {

// A monitor that keeps every report before any level filtering.
class RecordingMonitor : public APMMonitor {
public:
    struct Report {
        std::int64_t level;
        std::int64_t code;
        std::string message;
        std::vector<APMLogContext> contexts;
    };
    using APMMonitor::APMMonitor;
    using APMMonitor::logWithLevel;
    void logWithLevel(std::int64_t level, std::int64_t messageCode, const std::string& message,
                      const std::vector<APMLogContext>& contexts) override {
        reports.push_back({level, messageCode, message, contexts});
        APMMonitor::logWithLevel(level, messageCode, message, contexts);
    }
    bool hasCode(std::int64_t code) const;
    const Report* find(std::int64_t code) const;

    std::vector<Report> reports;
};

// A front end that keeps what the engine stores in it and counts what it
// is told; queued operations wait until the test runs them.
class FakeFrontEnd : public APMAnalyticsFrontEnd {
public:
    void logInternalEventWithOrigin(const std::string&, const std::string&, const APMParameters&) override {}
    void setConsent(const APMConsentSettings&, const std::string&) override {}
    void clearConsent() override { ++clearConsentCalls; }
    void persistConsentSettings(const APMConsentSettings& settings, std::int64_t source) override {
        persisted.push_back({settings, source});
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

    void runOperations() {
        auto pending = std::move(operations);
        operations.clear();
        for (auto& op : pending) op();
    }

    APMConsentSettings thirdParty, firstPartyStart, tcf;
    std::vector<std::pair<APMConsentSettings, std::int64_t>> persisted;
    int clearConsentCalls = 0;
    double loadTime = 1700000000.0;
    std::optional<std::int64_t> deferred;
    bool needFirstOpen = false;
    std::int64_t retryCount = 0;
    std::string instanceIDAfterReset;
    std::vector<std::function<void()>> operations;
};

class FakeHost : public APMHostFramework {
public:
    bool isPublicInterfacePresent() override { return publicInterface; }
    std::optional<std::string> topLevelVersion() override { return version; }
    bool isRemoteConfigSDKPresent() override { return remoteConfigSDK; }
    void logWarning(const std::string& service, std::int64_t code, const std::string& message) override {
        warnings.push_back(service + " " + std::to_string(code) + " " + message);
    }
    bool publicInterface = false;
    bool remoteConfigSDK = false;
    std::optional<std::string> version;
    std::vector<std::string> warnings;
};

// A fresh virtual runtime in a temporary home with a recording monitor,
// the fake front end and host, and recording stand-ins for the work the
// controller hands to later parts; `calls` lists those in order.
class MeasurementTest : public testsupport::VirtualRuntimeTest {
protected:
    MeasurementTest();
    ~MeasurementTest() override;

    // A controller over the shared persisted configuration, without a
    // network client, made as the designated initialiser makes it.
    std::shared_ptr<APMMeasurement> makeMeasurement(bool enabled = true, bool deactivated = false,
                                                    const std::string& appID = "1:123:ios:abc");
    // Installs the recording stand-ins again (after a new runtime).
    void installFakes();
    bool called(const std::string& name) const;
    int count(const std::string& name) const;

    std::shared_ptr<RecordingMonitor> monitor_;
    std::shared_ptr<FakeFrontEnd> frontEnd_;
    std::shared_ptr<FakeHost> host_;
    std::shared_ptr<std::vector<std::string>> calls_ = std::make_shared<std::vector<std::string>>();
    // What the recording stand-ins answer.
    struct Answers {
        bool wipeSucceeds = true;
        bool networkReady = true;
        bool allowDeferredDeepLink = false;
        bool audienceFails = false;
    };
    std::shared_ptr<Answers> answers_ = std::make_shared<Answers>();
};

}  // namespace measurementtest
