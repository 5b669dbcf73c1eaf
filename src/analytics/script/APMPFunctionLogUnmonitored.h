/*
 * Declares the unmonitored object, a native function value carrying a log property set by its
 * constructor; calling the object itself yields undefined.
 */
#pragma once

#include <memory>

#include "analytics/script/APMPFunctionValue.h"
#include "analytics/script/APMPLoggerDelegate.h"

// The object "unmonitored", whose "log" logs without monitoring.
class APMPFunctionLogUnmonitored final : public APMPFunctionValue {
public:
    explicit APMPFunctionLogUnmonitored(std::shared_ptr<APMPLoggerDelegate> logger);
    APMPValueRef invokeWithArguments(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) override;
};
