#pragma once

#include <memory>

#include "analytics/script/APMPFunctionValue.h"

class APMPEventContext;

// The module "internal.eventLogger": called with (name, timestamp,
// parameter map) it adds a created event to the run's context.
class APMPEventLogger final : public APMPFunctionValue {
public:
    explicit APMPEventLogger(std::shared_ptr<APMPEventContext> eventContext);
    APMPValueRef invokeWithArguments(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) override;

private:
    std::shared_ptr<APMPEventContext> _eventContext;
};
