#pragma once

#include "analytics/script/APMPFunctionValue.h"

// The script function "getVersion": the runtime version as a number.
class APMPFunctionGetVersion final : public APMPFunctionValue {
public:
    APMPFunctionGetVersion();
    APMPValueRef invokeWithArguments(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) override;
};
