#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analytics/foundation/APMASLLogger.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"

namespace analyticstest {

// A monitor that keeps every report it receives, before any level filtering,
// and then logs it as the real monitor does; the storage and engine tests
// assert the codes, levels, messages and contexts through it.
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

    // Made at the default log level, started and installed as the runtime's
    // monitor; its console lines go to the logger's sink.
    static std::shared_ptr<RecordingMonitor> install(std::shared_ptr<APMASLLogger> logger,
                                                     std::int64_t libraryVersion = 102400) {
        auto monitor = std::make_shared<RecordingMonitor>(kDefaultLogLevel, std::move(logger), libraryVersion);
        monitor->start();
        APMInstallMonitor(monitor);
        return monitor;
    }

    // A logger whose console lines go nowhere.
    static std::shared_ptr<APMASLLogger> silentLogger() {
        auto logger = std::make_shared<APMASLLogger>();
        logger->setSink([](RULLoggerLevel, const std::string&) {});
        return logger;
    }

    // The first report with the code, or null.
    const Report* find(std::int64_t code) const {
        auto it = std::find_if(reports.begin(), reports.end(), [code](const Report& r) { return r.code == code; });
        return it == reports.end() ? nullptr : &*it;
    }
    bool hasCode(std::int64_t code) const { return find(code) != nullptr; }
    std::vector<std::int64_t> codes() const {
        std::vector<std::int64_t> all;
        for (const auto& r : reports) all.push_back(r.code);
        return all;
    }

    std::vector<Report> reports;
};

}  // namespace analyticstest
