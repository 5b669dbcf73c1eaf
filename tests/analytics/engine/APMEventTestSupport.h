#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "analytics/engine/APMAnalyticsFrontEnd.h"
#include "analytics/storage/APMMonitor.h"
#include "analytics/storage/APMMonitorProvider.h"
#include "analytics/storage/APMRemoteConfig.h"
#include "support/TestRuntime.h"

namespace eventtest {

// Keeps every report, before any level filtering.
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
    void logWithLevel(std::int64_t level, std::int64_t code, const std::string& message,
                      const std::vector<APMLogContext>& contexts) override {
        reports.push_back({level, code, message, contexts});
    }
    const Report* find(std::int64_t code) const {
        auto it = std::find_if(reports.begin(), reports.end(), [code](const Report& r) { return r.code == code; });
        return it == reports.end() ? nullptr : &*it;
    }
    std::vector<Report> reports;
};

// Keeps the internal events handed to the front end.
class RecordingFrontEnd final : public APMAnalyticsFrontEnd {
public:
    struct Logged {
        std::string origin;
        std::string name;
        APMParameters parameters;
    };
    void logInternalEventWithOrigin(const std::string& origin, const std::string& name,
                                    const APMParameters& parameters) override {
        logged.push_back({origin, name, parameters});
    }
    void setConsent(const APMConsentSettings&, const std::string&) override {}
    void clearConsent() override {}
    void persistConsentSettings(const APMConsentSettings&, std::int64_t) override {}
    APMConsentSettings consentSettings3P() override { return {}; }
    APMConsentSettings consentSettings1PStart() override { return {}; }
    APMConsentSettings consentSettingsTCF() override { return {}; }
    void removeStartUpConsentSettings() override {}
    void removeDeferredResetOnDeniedConsent() override {}
    double loadTimestamp() override { return 0; }
    std::optional<std::int64_t> deferredAnalyticsCollection() override { return std::nullopt; }
    void setDeferredAnalyticsCollection(std::optional<std::int64_t>) override {}
    bool needFirstOpenAfterReset() override { return false; }
    void removeNeedFirstOpenAfterReset() override {}
    std::int64_t resetRetryCount() override { return 0; }
    void setResetRetryCount(std::int64_t) override {}
    std::string appInstanceIDAfterReset() override { return {}; }
    void setAppInstanceIDAfterReset(std::optional<std::string>) override {}
    void queueOperationWithBlock(std::function<void()> block) override { block(); }

    std::vector<Logged> logged;
};

// A fresh virtual runtime with a recording monitor and front end; the
// remote settings are the default instance's, which a test changes with
// setSetting.
class EventTest : public testsupport::VirtualRuntimeTest {
protected:
    EventTest() {
        monitor_ = std::make_shared<RecordingMonitor>(APMMonitor::kDefaultLogLevel, std::make_shared<APMASLLogger>(), 1);
        monitor_->start();
        APMInstallMonitor(monitor_);
        APMAnalyticsFrontEnd::install(frontEnd_);
        drain();
        monitor_->reports.clear();
    }

    // Settings arrive as texts, as the configuration message carries them.
    void setSetting(const std::string& key, const std::string& value) {
        APMRemoteConfig::defaultInstance()->cacheValue(rt::Value(value), key);
    }
    bool logged(std::int64_t code) const { return monitor_->find(code) != nullptr; }
    std::string message(std::int64_t code) const {
        const auto* report = monitor_->find(code);
        return report ? report->message : std::string("(not logged)");
    }

    std::shared_ptr<RecordingMonitor> monitor_;
    std::shared_ptr<RecordingFrontEnd> frontEnd_ = std::make_shared<RecordingFrontEnd>();
};

inline std::string repeat(const std::string& unit, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += unit;
    return text;
}

}  // namespace eventtest
