/*
 * Implements getVersion: it ignores its arguments without evaluating them and returns the runtime
 * version as a number.
 */
#include "analytics/script/APMPFunctionGetVersion.h"

#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPRuntime.h"

APMPFunctionGetVersion::APMPFunctionGetVersion() : APMPFunctionValue(u"getVersion") {}

APMPValueRef APMPFunctionGetVersion::invokeWithArguments(APMPValueSpan, APMPScope&, APMPErrorSlot&) {
    return APMPNumber(static_cast<double>(APMPRuntime::runtimeVersion()));
}
