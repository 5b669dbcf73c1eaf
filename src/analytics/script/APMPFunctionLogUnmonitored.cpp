/*
 * Builds the unmonitored object: a function value that returns undefined when called and carries a
 * log property that logs with silent and monitored both false.
 */
#include "analytics/script/APMPFunctionLogUnmonitored.h"

#include "analytics/script/APMPFunctionLog.h"
#include "analytics/script/APMPUndefinedValue.h"

APMPFunctionLogUnmonitored::APMPFunctionLogUnmonitored(std::shared_ptr<APMPLoggerDelegate> logger)
    : APMPFunctionValue(u"unmonitored") {
    setValue(makeRef<APMPFunctionLog>(std::move(logger), false, false), u"log");
}

APMPValueRef APMPFunctionLogUnmonitored::invokeWithArguments(APMPValueSpan, APMPScope&, APMPErrorSlot&) {
    return APMPUndefined();
}
