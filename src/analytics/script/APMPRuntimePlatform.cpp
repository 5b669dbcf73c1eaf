/*
 * A function value named "internal.platform" whose "getVersion" property holds a function; calling
 * the value itself ignores its arguments and gives undefined.
 */
#include "analytics/script/APMPRuntimePlatform.h"

#include "analytics/script/APMPFunctionGetVersion.h"
#include "analytics/script/APMPUndefinedValue.h"

APMPRuntimePlatform::APMPRuntimePlatform() : APMPFunctionValue(u"internal.platform") {
    setValue(makeRef<APMPFunctionGetVersion>(), u"getVersion");
}

APMPValueRef APMPRuntimePlatform::invokeWithArguments(APMPValueSpan, APMPScope&, APMPErrorSlot&) {
    return APMPUndefined();
}
