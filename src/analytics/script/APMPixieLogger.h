#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analytics/script/APMPLoggerDelegate.h"

// What the log bridge needs of the SDK's monitor: one diagnostic with a level,
// a message code, a message and its context texts. The engine hands in its
// shared monitor; tests hand in a recorder.
class APMPixieMonitor {
public:
    virtual ~APMPixieMonitor() = default;
    virtual void logWithLevel(int level, int messageCode, const std::string& message,
                              const std::vector<std::string>& contexts) = 0;
};

// Bridges script log levels to monitor levels.
class APMPixieLogger final : public APMPLoggerDelegate {
public:
    static constexpr int kScriptLogMessageCode = 24005;

    explicit APMPixieLogger(std::shared_ptr<APMPixieMonitor> monitor);
    void logWithLevel(std::int64_t level, const std::string& message, const std::vector<std::string>& context,
                      bool silent, bool monitored) override;

    static int monitorLevel(std::int64_t scriptLevel, bool silent, bool monitored);

private:
    std::shared_ptr<APMPixieMonitor> monitor_;
};
