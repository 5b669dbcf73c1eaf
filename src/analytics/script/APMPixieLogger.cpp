/*
 * Forwards script log calls to the monitor, with the level mapped, and does nothing when no
 * monitor was given.
 */
#include "analytics/script/APMPixieLogger.h"

APMPixieLogger::APMPixieLogger(std::shared_ptr<APMPixieMonitor> monitor) : monitor_(std::move(monitor)) {}

// Levels 5 and 6 split three ways: silent beats monitored. Level 5 gives 5 when silent, 4 when
// monitored, 3 otherwise. Any level not listed maps to 6, the same as level 4.
int APMPixieLogger::monitorLevel(std::int64_t scriptLevel, bool silent, bool monitored) {
    switch (scriptLevel) {
        case 2: return 8;
        case 3: return 7;
        case 4: return 6;
        case 5: return silent ? 5 : (monitored ? 4 : 3);
        case 6: return silent ? 2 : (monitored ? 1 : 0);
        default: return 6;
    }
}

void APMPixieLogger::logWithLevel(std::int64_t level, const std::string& message,
                                  const std::vector<std::string>& context, bool silent, bool monitored) {
    if (!monitor_) return;
    monitor_->logWithLevel(monitorLevel(level, silent, monitored), kScriptLogMessageCode, message, context);
}
