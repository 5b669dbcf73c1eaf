/*
 * Implements the comparison opcode handlers. Each takes two already evaluated arguments, asks the
 * value operations for loose equality, strict equality or an ordering, and wraps the outcome as a
 * boolean value. A comparison that fails leaves its error in the shared slot and answers undefined
 * instead.
 */
#include "analytics/script/APMPBooleanValue.h"
#include "analytics/script/APMPComparisonCommandEvaluator.h"
#include "analytics/script/APMPEvaluator.h"
#include "analytics/script/APMPUndefinedValue.h"
#include "analytics/script/APMPValueOperations.h"

namespace {

// Looks at the error slot after the comparison has run, so a comparison that failed partway
// answers undefined even though a bool was computed.
APMPValueRef answer(bool value, const APMPErrorSlot& error) {
    return error ? APMPUndefined() : APMPValueRef(APMPBooleanValue::booleanValueWithBool(value));
}

// Op is passed straight to APMPOrdered, so one body serves all four orderings. Like every handler
// here, it reads a[0] and a[1] without a check, so the span must hold two arguments.
template <int Op>
APMPValueRef ordering(APMPValueSpan a, APMPErrorSlot& error) {
    const bool holds = APMPOrdered(Op, *a[0], *a[1], error);
    return answer(holds, error);
}

}  // namespace

APMPValueRef APMPComparisonOpcodes::looseEqual(APMPValueSpan a, APMPScope&, APMPErrorSlot& error) {
    const bool equal = APMPLooseEquals(*a[0], *a[1], error);
    return answer(equal, error);
}

APMPValueRef APMPComparisonOpcodes::looseNotEqual(APMPValueSpan a, APMPScope&, APMPErrorSlot& error) {
    const bool equal = APMPLooseEquals(*a[0], *a[1], error);
    return answer(!equal, error);
}

APMPValueRef APMPComparisonOpcodes::strictEqual(APMPValueSpan a, APMPScope&, APMPErrorSlot& error) {
    const bool equal = APMPStrictEquals(*a[0], *a[1], error);
    return answer(equal, error);
}

APMPValueRef APMPComparisonOpcodes::strictNotEqual(APMPValueSpan a, APMPScope&, APMPErrorSlot& error) {
    const bool equal = APMPStrictEquals(*a[0], *a[1], error);
    return answer(!equal, error);
}

APMPValueRef APMPComparisonOpcodes::less(APMPValueSpan a, APMPScope&, APMPErrorSlot& error) {
    return ordering<APMPOpcode::kLess>(a, error);
}

APMPValueRef APMPComparisonOpcodes::lessOrEqual(APMPValueSpan a, APMPScope&, APMPErrorSlot& error) {
    return ordering<APMPOpcode::kLessOrEqual>(a, error);
}

APMPValueRef APMPComparisonOpcodes::greater(APMPValueSpan a, APMPScope&, APMPErrorSlot& error) {
    return ordering<APMPOpcode::kGreater>(a, error);
}

APMPValueRef APMPComparisonOpcodes::greaterOrEqual(APMPValueSpan a, APMPScope&, APMPErrorSlot& error) {
    return ordering<APMPOpcode::kGreaterOrEqual>(a, error);
}

APMPComparisonCommandEvaluator::APMPComparisonCommandEvaluator()
    : APMPHandlerCommandEvaluator(APMPOpcodeFamily::Comparison) {}
