#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "analytics/foundation/APMLogContext.h"
#include "analytics/proto/APMPBFlagFunctions.h"

// The experiment classes' way to the SDK's one monitor: every line passes
// unchanged to the monitor installed at the time, and the flag functions of
// the wire layer reach it in the shape they ask for. One per runtime.
class APMEMonitor final : public APMPBMonitor {
public:
    static std::shared_ptr<APMEMonitor> shared();

    void logWithLevel(std::int64_t level, std::int64_t messageCode, const std::string& message);
    void logWithLevel(std::int64_t level, std::int64_t messageCode, const std::string& message,
                      const APMLogContext& context);
    void logWithLevel(std::int64_t level, std::int64_t messageCode, const std::string& message,
                      const APMLogContext& context1, const APMLogContext& context2);
    void logWithLevel(std::int64_t level, std::int64_t messageCode, const std::string& message,
                      const APMLogContext& context1, const APMLogContext& context2, const APMLogContext& context3);
    void logWithLevel(int level, std::int64_t messageCode, std::string_view message, const rt::Value& context);
    // A refused flag is logged as critical.
    void logFlagRefusal(std::int64_t messageCode, std::string_view message, const rt::Value& context) override;
    void clearMonitoringData();
};
