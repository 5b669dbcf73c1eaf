#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "RecordingFrontEnd.h"
#include "analytics/RecordingMonitor.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "support/TestRuntime.h"

namespace eventtest {

using analyticstest::RecordingFrontEnd;
using analyticstest::RecordingMonitor;

// A fresh virtual runtime with a recording monitor and front end; the
// remote settings are the default instance's, which a test changes with
// setSetting.
class EventTest : public testsupport::VirtualRuntimeTest {
protected:
    EventTest() {
        monitor_ = RecordingMonitor::install(RecordingMonitor::silentLogger(), 1);
        APMAnalyticsFrontEnd::install(frontEnd_);
        drain();
        monitor_->reports.clear();
    }

    // Settings arrive as texts, as the configuration message carries them.
    void setSetting(const std::string& key, const std::string& value) {
        APMRemoteConfig::defaultInstance()->cacheValue(rt::Value(value), key);
    }
    bool logged(std::int64_t code) const { return monitor_->hasCode(code); }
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
