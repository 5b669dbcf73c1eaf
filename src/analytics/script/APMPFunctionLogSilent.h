/*
 * Declares the silent object, a native function value carrying a log property set by its
 * constructor.
 */
#pragma once

#include <memory>

#include "analytics/script/APMPFunctionValue.h"
#include "analytics/script/APMPLoggerDelegate.h"

// The object "silent", whose "log" logs silently.
class APMPFunctionLogSilent final : public APMPFunctionValue {
public:
    explicit APMPFunctionLogSilent(std::shared_ptr<APMPLoggerDelegate> logger);
    APMPValueRef invokeWithArguments(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) override;
};
