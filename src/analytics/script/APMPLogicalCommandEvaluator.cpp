#include "analytics/script/APMPBooleanValue.h"
#include "analytics/script/APMPLogicalCommandEvaluator.h"
#include "analytics/script/APMPEvaluator.h"
#include "analytics/script/APMPUndefinedValue.h"

namespace {

// "1" (and) and "30" (or): the second operand is evaluated only when the
// first does not decide, and the deciding operand is returned unconverted.
APMPValueRef shortCircuit(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error, bool continueWhen) {
    if (!APMPCheckArgumentCount(arguments.size(), 2, error)) return APMPUndefined();
    APMPValueRef first = APMPEvaluator::evaluateStatement(arguments[0], scope, error);
    if (error) return APMPUndefined();
    const bool truth = first->booleanValueOrError(error);
    if (error) return APMPUndefined();
    if (truth != continueWhen) return first;
    return APMPEvaluator::evaluateStatement(arguments[1], scope, error);
}

APMPValueRef logicalAnd(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) {
    return shortCircuit(arguments, scope, error, true);
}

APMPValueRef logicalOr(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) {
    return shortCircuit(arguments, scope, error, false);
}

APMPValueRef logicalNot(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) {
    if (!APMPCheckArgumentCount(arguments.size(), 1, error)) return APMPUndefined();
    APMPValueRef value = APMPEvaluator::evaluateStatement(arguments[0], scope, error);
    if (error) return APMPUndefined();
    const bool truth = value->booleanValueOrError(error);
    if (error) return APMPUndefined();
    return APMPBooleanValue::booleanValueWithBool(!truth);
}

}  // namespace

APMPLogicalCommandEvaluator::APMPLogicalCommandEvaluator()
    : APMPHandlerCommandEvaluator(false, {{1, logicalAnd}, {30, logicalOr}, {28, logicalNot}}) {}
