#include "analytics/script/APMPBooleanValue.h"
#include "analytics/script/APMPComparisonCommandEvaluator.h"
#include "analytics/script/APMPEvaluator.h"
#include "analytics/script/APMPOpcode.h"
#include "analytics/script/APMPUndefinedValue.h"
#include "analytics/script/APMPValueOperations.h"

namespace {

APMPValueRef answer(bool value, const APMPErrorSlot& error) {
    return error ? APMPUndefined() : APMPValueRef(APMPBooleanValue::booleanValueWithBool(value));
}

APMPValueRef looseEqual(APMPValueSpan a, APMPScope&, APMPErrorSlot& error) {
    const bool equal = APMPLooseEquals(*a[0], *a[1], error);
    return answer(equal, error);
}

APMPValueRef looseNotEqual(APMPValueSpan a, APMPScope&, APMPErrorSlot& error) {
    const bool equal = APMPLooseEquals(*a[0], *a[1], error);
    return answer(!equal, error);
}

APMPValueRef strictEqual(APMPValueSpan a, APMPScope&, APMPErrorSlot& error) {
    const bool equal = APMPStrictEquals(*a[0], *a[1], error);
    return answer(equal, error);
}

APMPValueRef strictNotEqual(APMPValueSpan a, APMPScope&, APMPErrorSlot& error) {
    const bool equal = APMPStrictEquals(*a[0], *a[1], error);
    return answer(!equal, error);
}

template <int Op>
APMPValueRef ordering(APMPValueSpan a, APMPScope&, APMPErrorSlot& error) {
    const bool holds = APMPOrdered(Op, *a[0], *a[1], error);
    return answer(holds, error);
}

}  // namespace

APMPComparisonCommandEvaluator::APMPComparisonCommandEvaluator()
    : APMPHandlerCommandEvaluator(true, {
                                            {12, looseEqual},
                                            {29, looseNotEqual},
                                            {20, strictEqual},
                                            {21, strictNotEqual},
                                            {23, ordering<APMPOpcode::kLess>},
                                            {24, ordering<APMPOpcode::kLessOrEqual>},
                                            {18, ordering<APMPOpcode::kGreater>},
                                            {19, ordering<APMPOpcode::kGreaterOrEqual>},
                                        }) {}

APMPValueRef APMPComparisonCommandEvaluator::evaluateCommand(int opcode, APMPName command,
                                                             APMPValueSpan arguments, APMPScope& scope,
                                                             APMPErrorSlot& error) {
    if (!handlerFor(opcode)) return APMPUndefined();
    if (!APMPCheckArgumentCount(arguments.size(), 2, error)) return APMPUndefined();
    return APMPHandlerCommandEvaluator::evaluateCommand(opcode, command, arguments, scope, error);
}
