#pragma once

#include "analytics/script/APMPPropertyMap.h"
#include "analytics/script/APMPRuntimeValue.h"

// The method-call steps that maps, arrays and function objects share: a
// function stored under the name is invoked (any other stored value is error
// 17); "hasOwnProperty" answers from the properties. `handled` is false when
// neither applies and the receiver's own fallback has to answer.
APMPValueRef APMPApplyOwnProperty(const APMPPropertyMap& properties, const std::u16string& name,
                                  APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error, bool& handled);
