/*
 * The default ignores every argument and answers undefined.
 */
#include "analytics/script/APMPCommandEvaluator.h"

#include "analytics/script/APMPUndefinedValue.h"

APMPValueRef APMPCommandEvaluator::evaluateCommand(int, APMPName, APMPValueSpan, APMPScope&,
                                                   APMPErrorSlot&) {
    return APMPUndefined();
}
