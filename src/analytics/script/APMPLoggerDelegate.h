#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Receives what scripts log through the logger module.
class APMPLoggerDelegate {
public:
    virtual ~APMPLoggerDelegate() = default;
    virtual void logWithLevel(std::int64_t level, const std::string& message, const std::vector<std::string>& context,
                              bool silent, bool monitored) = 0;
};
