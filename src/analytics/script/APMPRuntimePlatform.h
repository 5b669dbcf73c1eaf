#pragma once

#include "analytics/script/APMPFunctionValue.h"

// The module "internal.platform", used through its property "getVersion".
class APMPRuntimePlatform final : public APMPFunctionValue {
public:
    APMPRuntimePlatform();
    APMPValueRef invokeWithArguments(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) override;
};
