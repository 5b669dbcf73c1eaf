#pragma once

#include "analytics/script/APMPFunctionValue.h"

// The module "internal.platform", used through its property "getVersion".
class APMPRuntimePlatform final : public APMPFunctionValue {
public:
    APMPRuntimePlatform();
    APMPValueRef invokeWithArguments(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) override;
};

// The script function "getVersion": the runtime version as a number.
class APMPFunctionGetVersion final : public APMPFunctionValue {
public:
    APMPFunctionGetVersion();
    APMPValueRef invokeWithArguments(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) override;
};
