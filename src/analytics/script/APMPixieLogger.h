/*
 * Declares the log bridge, which shares ownership of a monitor and turns each script log call into
 * one monitor diagnostic.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analytics/script/APMPLoggerDelegate.h"
#include "analytics/script/APMPixieMonitor.h"

// Bridges script log levels to monitor levels.
class APMPixieLogger final : public APMPLoggerDelegate {
public:
    // Sent as the message code with every forwarded message.
    static constexpr int kScriptLogMessageCode = 24005;

    explicit APMPixieLogger(std::shared_ptr<APMPixieMonitor> monitor);
    void logWithLevel(std::int64_t level, const std::string& message, const std::vector<std::string>& context,
                      bool silent, bool monitored) override;

    // Static and public, so the mapping needs no monitor.
    static int monitorLevel(std::int64_t scriptLevel, bool silent, bool monitored);

private:
    std::shared_ptr<APMPixieMonitor> monitor_;
};
