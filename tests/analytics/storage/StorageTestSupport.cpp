#include "StorageTestSupport.h"

#include <algorithm>

#include "analytics/storage/APMMonitorProvider.h"

namespace storagetest {

void RecordingMonitor::logWithLevel(std::int64_t level, std::int64_t messageCode, const std::string& message,
                                    const std::vector<APMLogContext>& contexts) {
    reports.push_back({level, messageCode, message, contexts});
    APMMonitor::logWithLevel(level, messageCode, message, contexts);
}

bool RecordingMonitor::hasCode(std::int64_t code) const {
    return std::any_of(reports.begin(), reports.end(), [code](const Report& r) { return r.code == code; });
}

std::vector<std::int64_t> RecordingMonitor::codes() const {
    std::vector<std::int64_t> all;
    for (const auto& r : reports) all.push_back(r.code);
    return all;
}

StorageTest::StorageTest() {
    auto logger = std::make_shared<APMASLLogger>();
    auto lines = lines_;
    logger->setSink([lines](RULLoggerLevel, const std::string& line) { lines->push_back(line); });
    monitor_ = std::make_shared<RecordingMonitor>(APMMonitor::kDefaultLogLevel, logger, 102400);
    monitor_->start();
    APMInstallMonitor(monitor_);
    drain();
}

StorageTest::~StorageTest() = default;

}  // namespace storagetest
