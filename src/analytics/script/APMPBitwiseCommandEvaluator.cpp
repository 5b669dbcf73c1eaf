#include <cstdint>

#include "analytics/script/APMPBitwiseCommandEvaluator.h"
#include "analytics/script/APMPEvaluator.h"
#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPUndefinedValue.h"
#include "analytics/script/APMPValueOperations.h"

namespace {

template <class Operation>
APMPValueRef binary(APMPValueSpan arguments, APMPErrorSlot& error, Operation operation) {
    if (!APMPCheckArgumentCount(arguments.size(), 2, error)) return APMPUndefined();
    const double a = arguments[0]->doubleValueOrError(error);
    const double b = arguments[1]->doubleValueOrError(error);
    if (error) return APMPUndefined();
    return APMPNumber(operation(a, b));
}

// Shifts work on the unsigned bits so that no shift is undefined.
double shiftLeft(double a, double b) {
    const std::uint32_t bits = APMPToUint32(a) << (APMPToUint32(b) & 31u);
    return static_cast<std::int32_t>(bits);
}

double shiftRight(double a, double b) { return APMPToInt32(a) >> (APMPToUint32(b) & 31u); }

double shiftRightUnsigned(double a, double b) { return APMPToUint32(a) >> (APMPToUint32(b) & 31u); }

APMPValueRef bitAnd(APMPValueSpan x, APMPScope&, APMPErrorSlot& e) {
    return binary(x, e, [](double a, double b) { return double(APMPToInt32(a) & APMPToInt32(b)); });
}
APMPValueRef bitOr(APMPValueSpan x, APMPScope&, APMPErrorSlot& e) {
    return binary(x, e, [](double a, double b) { return double(APMPToInt32(a) | APMPToInt32(b)); });
}
APMPValueRef bitXor(APMPValueSpan x, APMPScope&, APMPErrorSlot& e) {
    return binary(x, e, [](double a, double b) { return double(APMPToInt32(a) ^ APMPToInt32(b)); });
}
APMPValueRef left(APMPValueSpan x, APMPScope&, APMPErrorSlot& e) { return binary(x, e, shiftLeft); }
APMPValueRef right(APMPValueSpan x, APMPScope&, APMPErrorSlot& e) { return binary(x, e, shiftRight); }
APMPValueRef rightUnsigned(APMPValueSpan x, APMPScope&, APMPErrorSlot& e) { return binary(x, e, shiftRightUnsigned); }

APMPValueRef bitNot(APMPValueSpan arguments, APMPScope&, APMPErrorSlot& error) {
    if (!APMPCheckArgumentCount(arguments.size(), 1, error)) return APMPUndefined();
    const double a = arguments[0]->doubleValueOrError(error);
    if (error) return APMPUndefined();
    return APMPNumber(~APMPToInt32(a));
}

}  // namespace

APMPBitwiseCommandEvaluator::APMPBitwiseCommandEvaluator()
    : APMPHandlerCommandEvaluator(true, {
                                            {56, bitAnd},
                                            {59, bitOr},
                                            {62, bitXor},
                                            {58, bitNot},
                                            {57, left},
                                            {60, right},
                                            {61, rightUnsigned},
                                        }) {}
