/*
 * Implements the Logical opcodes' handlers, which get their operands unevaluated and evaluate them
 * here. And and or share one short-circuit routine that differs only in which truth lets
 * evaluation go on. Not evaluates its single operand and returns a new boolean.
 */
#include "analytics/script/APMPBooleanValue.h"
#include "analytics/script/APMPLogicalCommandEvaluator.h"
#include "analytics/script/APMPEvaluator.h"
#include "analytics/script/APMPUndefinedValue.h"

namespace {

// "1" (and) and "30" (or): the second operand is evaluated only when the
// first does not decide, and the deciding operand is returned unconverted.
APMPValueRef shortCircuit(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error, bool continueWhen) {
    APMPValueRef first = APMPEvaluator::evaluateStatement(arguments[0], scope, error);
    if (error) return APMPUndefined();
    const bool truth = first->booleanValueOrError(error);
    if (error) return APMPUndefined();
    // For and (continueWhen true), a falsy first operand is returned itself, for example 0 rather
    // than false. For or, a truthy first operand is returned as is.
    if (truth != continueWhen) return first;
    // The second operand's value is returned without conversion, and any error it sets stays in
    // the slot for the caller.
    return APMPEvaluator::evaluateStatement(arguments[1], scope, error);
}

}  // namespace

APMPValueRef APMPLogicalOpcodes::logicalAnd(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) {
    return shortCircuit(arguments, scope, error, true);
}

APMPValueRef APMPLogicalOpcodes::logicalOr(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) {
    return shortCircuit(arguments, scope, error, false);
}

APMPValueRef APMPLogicalOpcodes::logicalNot(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) {
    APMPValueRef value = APMPEvaluator::evaluateStatement(arguments[0], scope, error);
    if (error) return APMPUndefined();
    const bool truth = value->booleanValueOrError(error);
    if (error) return APMPUndefined();
    return APMPBooleanValue::booleanValueWithBool(!truth);
}

APMPLogicalCommandEvaluator::APMPLogicalCommandEvaluator() : APMPHandlerCommandEvaluator(APMPOpcodeFamily::Logical) {}
