/*
 * Builds the silent object: a function value that returns undefined when called and carries a log
 * property that logs with silent and monitored both true.
 */
#include "analytics/script/APMPFunctionLogSilent.h"

#include "analytics/script/APMPFunctionLog.h"
#include "analytics/script/APMPUndefinedValue.h"

APMPFunctionLogSilent::APMPFunctionLogSilent(std::shared_ptr<APMPLoggerDelegate> logger)
    : APMPFunctionValue(u"silent") {
    setValue(makeRef<APMPFunctionLog>(std::move(logger), true, true), u"log");
}

APMPValueRef APMPFunctionLogSilent::invokeWithArguments(APMPValueSpan, APMPScope&, APMPErrorSlot&) {
    return APMPUndefined();
}
