#include "analytics/script/APMPRuntimePlatform.h"

#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPRuntime.h"
#include "analytics/script/APMPUndefinedValue.h"

APMPRuntimePlatform::APMPRuntimePlatform() : APMPFunctionValue(u"internal.platform") {
    setValue(makeRef<APMPFunctionGetVersion>(), u"getVersion");
}

APMPValueRef APMPRuntimePlatform::invokeWithArguments(APMPValueSpan, APMPScope&, APMPErrorSlot&) {
    return APMPUndefined();
}

APMPFunctionGetVersion::APMPFunctionGetVersion() : APMPFunctionValue(u"getVersion") {}

APMPValueRef APMPFunctionGetVersion::invokeWithArguments(APMPValueSpan, APMPScope&, APMPErrorSlot&) {
    return APMPNumber(static_cast<double>(APMPRuntime::runtimeVersion()));
}
