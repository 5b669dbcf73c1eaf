/*
 * Handles a command by looking its name up as a variable in the calling scope and calling it when
 * it holds a function; the opcode is ignored.
 */
#include "analytics/script/APMPFunctionEvaluator.h"

#include "analytics/script/APMPFunctionValue.h"
#include "analytics/script/APMPScope.h"
#include "analytics/script/APMPUndefinedValue.h"

APMPValueRef APMPFunctionEvaluator::evaluateCommand(int, APMPName command, APMPValueSpan arguments,
                                                    APMPScope& scope, APMPErrorSlot& error) {
    Ref<APMPFunctionValue> function(APMPAs<APMPFunctionValue>(scope.lookup(command)));
    if (!function) return APMPUndefined();
    return function->invokeWithArguments(arguments, scope, error);
}
