/*
 * Handlers for the 32-bit integer opcodes. Each converts its operands to doubles, returns
 * undefined if a conversion set the error, then cuts them to 32-bit integers, applies the operator
 * and boxes the result as a number. `binary` serves the two-operand forms; `bitNot` handles its
 * single operand itself. The constructor hands the Bitwise family to the handler evaluator base.
 */
#include <cstdint>

#include "analytics/script/APMPBitwiseCommandEvaluator.h"
#include "analytics/script/APMPEvaluator.h"
#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPUndefinedValue.h"
#include "analytics/script/APMPValueOperations.h"

namespace {

template <class Operation>
APMPValueRef binary(APMPValueSpan arguments, APMPErrorSlot& error, Operation operation) {
    // Both operands are converted before the error is checked, so the second conversion runs even
    // when the first one failed.
    const double a = arguments[0]->doubleValueOrError(error);
    const double b = arguments[1]->doubleValueOrError(error);
    if (error) return APMPUndefined();
    return APMPNumber(operation(a, b));
}

// Shifts work on the unsigned bits so that no shift is undefined.
double shiftLeftBits(double a, double b) {
    // Only the low 5 bits of the count are used, so a shift by 33 shifts by 1. The unsigned result
    // is then read as signed: 1 shifted by 31 gives -2147483648.
    const std::uint32_t bits = APMPToUint32(a) << (APMPToUint32(b) & 31u);
    return static_cast<std::int32_t>(bits);
}

// The signed shift keeps the sign, so -8 shifted by 1 gives -4.
double shiftRightBits(double a, double b) { return APMPToInt32(a) >> (APMPToUint32(b) & 31u); }

// The result is unsigned, so it is never negative.
double shiftRightUnsignedBits(double a, double b) { return APMPToUint32(a) >> (APMPToUint32(b) & 31u); }

}  // namespace

APMPValueRef APMPBitwiseOpcodes::bitAnd(APMPValueSpan x, APMPScope&, APMPErrorSlot& e) {
    return binary(x, e, [](double a, double b) { return double(APMPToInt32(a) & APMPToInt32(b)); });
}
APMPValueRef APMPBitwiseOpcodes::bitOr(APMPValueSpan x, APMPScope&, APMPErrorSlot& e) {
    return binary(x, e, [](double a, double b) { return double(APMPToInt32(a) | APMPToInt32(b)); });
}
APMPValueRef APMPBitwiseOpcodes::bitXor(APMPValueSpan x, APMPScope&, APMPErrorSlot& e) {
    return binary(x, e, [](double a, double b) { return double(APMPToInt32(a) ^ APMPToInt32(b)); });
}
APMPValueRef APMPBitwiseOpcodes::shiftLeft(APMPValueSpan x, APMPScope&, APMPErrorSlot& e) {
    return binary(x, e, shiftLeftBits);
}
APMPValueRef APMPBitwiseOpcodes::shiftRight(APMPValueSpan x, APMPScope&, APMPErrorSlot& e) {
    return binary(x, e, shiftRightBits);
}
APMPValueRef APMPBitwiseOpcodes::shiftRightUnsigned(APMPValueSpan x, APMPScope&, APMPErrorSlot& e) {
    return binary(x, e, shiftRightUnsignedBits);
}

APMPValueRef APMPBitwiseOpcodes::bitNot(APMPValueSpan arguments, APMPScope&, APMPErrorSlot& error) {
    const double a = arguments[0]->doubleValueOrError(error);
    if (error) return APMPUndefined();
    // This inverts the signed 32-bit value, so 5 gives -6.
    return APMPNumber(~APMPToInt32(a));
}

APMPBitwiseCommandEvaluator::APMPBitwiseCommandEvaluator() : APMPHandlerCommandEvaluator(APMPOpcodeFamily::Bitwise) {}
