#include <cmath>

#include "analytics/script/APMPMathCommandEvaluator.h"
#include "analytics/script/APMPNumberRules.h"
#include "analytics/script/APMPEvaluator.h"
#include "analytics/script/APMPLimits.h"
#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPStringValue.h"
#include "analytics/script/APMPUndefinedValue.h"
#include "analytics/script/APMPValueOperations.h"

namespace {

// Applies a numeric operation to the number conversions of two arguments.
template <class Operation>
APMPValueRef binary(APMPValueSpan arguments, APMPErrorSlot& error, Operation operation) {
    if (!APMPCheckArgumentCount(arguments.size(), 2, error)) return APMPUndefined();
    const double a = arguments[0]->doubleValueOrError(error);
    const double b = arguments[1]->doubleValueOrError(error);
    if (error) return APMPUndefined();
    return APMPNumber(operation(a, b));
}

void appendText(std::u16string& text, const APMPRuntimeValue& value, APMPErrorSlot& error) {
    if (const auto* string = APMPAs<APMPStringValue>(&value)) {
        text += string->value();
    } else {
        text += value.stringValueOrError(error);
    }
}

APMPValueRef add(APMPValueSpan arguments, APMPScope&, APMPErrorSlot& error) {
    if (!APMPCheckArgumentCount(arguments.size(), 2, error)) return APMPUndefined();
    const APMPRuntimeValue& a = *arguments[0];
    const APMPRuntimeValue& b = *arguments[1];
    if (!APMPIsObjectOrString(a) && !APMPIsObjectOrString(b)) {
        const double x = a.doubleValueOrError(error);
        const double y = b.doubleValueOrError(error);
        if (error) return APMPUndefined();
        return APMPNumber(APMPApplyToNumbers<APMPOpcode::kAdd>(x, y));
    }
    std::u16string text;
    appendText(text, a, error);
    if (error) return APMPUndefined();
    appendText(text, b, error);
    if (error) return APMPUndefined();
    if (text.size() > kAPMPMaxStringLength) {
        APMPSetError(error, kAPMPErrorValueTooLarge);
        return APMPUndefined();
    }
    return APMPString(std::move(text));
}

APMPValueRef subtract(APMPValueSpan arguments, APMPScope&, APMPErrorSlot& error) {
    return binary(arguments, error, APMPApplyToNumbers<APMPOpcode::kSubtract>);
}

APMPValueRef multiply(APMPValueSpan arguments, APMPScope&, APMPErrorSlot& error) {
    return binary(arguments, error, APMPApplyToNumbers<APMPOpcode::kMultiply>);
}

APMPValueRef divide(APMPValueSpan arguments, APMPScope&, APMPErrorSlot& error) {
    return binary(arguments, error, APMPApplyToNumbers<APMPOpcode::kDivide>);
}

APMPValueRef remainder(APMPValueSpan arguments, APMPScope&, APMPErrorSlot& error) {
    return binary(arguments, error, APMPApplyToNumbers<APMPOpcode::kRemainder>);
}

APMPValueRef negate(APMPValueSpan arguments, APMPScope&, APMPErrorSlot& error) {
    if (!APMPCheckArgumentCount(arguments.size(), 1, error)) return APMPUndefined();
    const double a = arguments[0]->doubleValueOrError(error);
    if (error) return APMPUndefined();
    return APMPNumber(APMPApplyToNumbers<APMPOpcode::kNegate>(a, 0));
}

APMPValueRef unaryIdentity(APMPValueSpan arguments, APMPScope&, APMPErrorSlot& error) {
    if (!APMPCheckArgumentCount(arguments.size(), 1, error)) return APMPUndefined();
    return arguments[0];
}

APMPValueRef firstOfTwo(APMPValueSpan arguments, APMPScope&, APMPErrorSlot& error) {
    if (!APMPCheckArgumentCount(arguments.size(), 2, error)) return APMPUndefined();
    return arguments[0];
}

}  // namespace

APMPMathCommandEvaluator::APMPMathCommandEvaluator()
    : APMPHandlerCommandEvaluator(true, {
                                            {0, add},
                                            {37, subtract},
                                            {26, multiply},
                                            {10, divide},
                                            {25, remainder},
                                            {27, negate},
                                            {34, unaryIdentity},
                                            {35, unaryIdentity},
                                            {32, firstOfTwo},
                                            {33, firstOfTwo},
                                        }) {}
