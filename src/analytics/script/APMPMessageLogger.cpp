/*
 * Builds the logger module, storing three entries under log, silent and unmonitored that share one
 * delegate. Calling the module object itself does nothing and returns undefined.
 */
#include "analytics/script/APMPMessageLogger.h"

#include "analytics/script/APMPFunctionLog.h"
#include "analytics/script/APMPFunctionLogSilent.h"
#include "analytics/script/APMPFunctionLogUnmonitored.h"
#include "analytics/script/APMPUndefinedValue.h"

APMPMessageLogger::APMPMessageLogger(std::shared_ptr<APMPLoggerDelegate> logger)
    : APMPFunctionValue(u"internal.logger") {
    setValue(makeRef<APMPFunctionLog>(logger, false, true), u"log");
    setValue(makeRef<APMPFunctionLogSilent>(logger), u"silent");
    setValue(makeRef<APMPFunctionLogUnmonitored>(logger), u"unmonitored");
}

APMPValueRef APMPMessageLogger::invokeWithArguments(APMPValueSpan, APMPScope&, APMPErrorSlot&) {
    return APMPUndefined();
}
