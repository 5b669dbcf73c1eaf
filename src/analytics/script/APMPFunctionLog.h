#pragma once

#include <memory>

#include "analytics/script/APMPFunctionValue.h"
#include "analytics/script/APMPLoggerDelegate.h"

// The script function "log": (message) logs at level 4; (level, message,
// up to three context values) logs at the given level.
class APMPFunctionLog final : public APMPFunctionValue {
public:
    APMPFunctionLog(std::shared_ptr<APMPLoggerDelegate> logger, bool silent, bool monitored);
    APMPValueRef invokeWithArguments(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) override;

private:
    bool _silent;
    bool _monitored;
    std::shared_ptr<APMPLoggerDelegate> _logger;
};
