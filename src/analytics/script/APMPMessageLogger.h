/*
 * Declares the logger module object, which hands the host's logger delegate to the entries it
 * stores and does nothing when called itself.
 */
#pragma once

#include <memory>

#include "analytics/script/APMPFunctionValue.h"
#include "analytics/script/APMPLoggerDelegate.h"

// The module "internal.logger": logger.log(...), logger.silent.log(...) and
// logger.unmonitored.log(...).
class APMPMessageLogger final : public APMPFunctionValue {
public:
    explicit APMPMessageLogger(std::shared_ptr<APMPLoggerDelegate> logger);
    APMPValueRef invokeWithArguments(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) override;
};
