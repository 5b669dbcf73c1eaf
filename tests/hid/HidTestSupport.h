/*
 * Installs a recording system log and a recording analytics sink as the platform services, and
 * adds an observer to the runtime's notification centre that stores each notification it receives.
 * Tests then query these recordings afterwards: notifications by name, log lines by type, by exact
 * text or by prefix. Each query returns copies of the matches in the order they were recorded.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Platform.h"
#include "platform/sim/SystemLogRecorder.h"
#include "runtime/Runtime.h"
#include "services/AnalyticsEvents.h"
#include "support/TestWorld.h"

namespace hidtest {

// Keeps the analytics events the link hands over.
class AnalyticsRecorder final : public AnalyticsEvents {
public:
    // Keeps the name and a copy of the parameters in arrival order. Repeats are kept, so a test
    // can count how often one event fired.
    void logEventWithName(const std::string& name, const rt::Value::Dictionary& parameters) override {
        events.emplace_back(name, parameters);
    }
    std::vector<std::pair<std::string, rt::Value::Dictionary>> events;
};

// A virtual runtime with the system log, the analytics interface and the
// notification centre recorded.
class HidTest : public testsupport::WorldTest {
protected:
    // The recorders are installed before any test body runs, so code that looks up the system log
    // or analytics service during setup already writes into them.
    HidTest() {
        platform::install<platform::SystemLog>(log_);
        platform::install<AnalyticsEvents>(analytics_);
        recorder_ = runtime().notificationCenter().addObserver("", [this](const rt::Notification& notification) {
            notifications_.push_back(notification);
        });
    }

    std::vector<rt::Notification> posted(const std::string& name) const {
        std::vector<rt::Notification> found;
        for (const auto& notification : notifications_) {
            if (notification.name == name) found.push_back(notification);
        }
        return found;
    }

    // Filters the recorder's entries by type and copies out their text in recording order. logged
    // and countLogsStartingWith both build on this.
    std::vector<std::string> logLines(platform::LogType type) const {
        std::vector<std::string> lines;
        for (const auto& [entryType, text] : log_->entries()) {
            if (entryType == type) lines.push_back(text);
        }
        return lines;
    }

    bool logged(platform::LogType type, const std::string& text) const {
        const auto lines = logLines(type);
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }

    std::size_t countLogsStartingWith(platform::LogType type, const std::string& prefix) const {
        const auto lines = logLines(type);
        // rfind from position 0 can only match at index 0, so it returns 0 exactly when the line
        // begins with the prefix.
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    }

    std::shared_ptr<platform::SystemLogRecorder> log_ = std::make_shared<platform::SystemLogRecorder>();
    std::shared_ptr<AnalyticsRecorder> analytics_ = std::make_shared<AnalyticsRecorder>();
    std::vector<rt::Notification> notifications_;
    rt::ObserverToken recorder_;
};

}  // namespace hidtest
