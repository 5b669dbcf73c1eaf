/*
 * Implements the Math opcodes' handlers, which receive values already evaluated. Add joins texts
 * when either operand is an object or a string, and otherwise adds numbers. The other binary
 * operations convert both operands to numbers and apply the shared numeric operation for their
 * opcode.
 */
#include <cmath>

#include "analytics/script/APMPMathCommandEvaluator.h"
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
    const double a = arguments[0]->doubleValueOrError(error);
    // Both operands are converted before the single error check.
    const double b = arguments[1]->doubleValueOrError(error);
    if (error) return APMPUndefined();
    return APMPNumber(operation(a, b));
}

void appendText(std::u16string& text, const APMPRuntimeValue& value, APMPErrorSlot& error) {
    // A string operand is appended straight from its own text. Any other value is appended through
    // its text conversion.
    if (const auto* string = APMPAs<APMPStringValue>(&value)) {
        text += string->value();
    } else {
        text += value.stringValueOrError(error);
    }
}

}  // namespace

APMPValueRef APMPMathOpcodes::add(APMPValueSpan arguments, APMPScope&, APMPErrorSlot& error) {
    const APMPRuntimeValue& a = *arguments[0];
    const APMPRuntimeValue& b = *arguments[1];
    // For example, 1 + 2 gives the number 3, while "1" + 2 takes the text path and gives "12".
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
    // The length is checked only after joining. For example, two texts of 2^23+1 units each join
    // to 2^24+2 units and fail.
    if (text.size() > kAPMPMaxStringLength) {
        APMPSetError(error, kAPMPErrorValueTooLarge);
        return APMPUndefined();
    }
    return APMPString(std::move(text));
}

APMPValueRef APMPMathOpcodes::subtract(APMPValueSpan arguments, APMPScope&, APMPErrorSlot& error) {
    return binary(arguments, error, APMPApplyToNumbers<APMPOpcode::kSubtract>);
}

APMPValueRef APMPMathOpcodes::multiply(APMPValueSpan arguments, APMPScope&, APMPErrorSlot& error) {
    return binary(arguments, error, APMPApplyToNumbers<APMPOpcode::kMultiply>);
}

APMPValueRef APMPMathOpcodes::divide(APMPValueSpan arguments, APMPScope&, APMPErrorSlot& error) {
    return binary(arguments, error, APMPApplyToNumbers<APMPOpcode::kDivide>);
}

APMPValueRef APMPMathOpcodes::remainder(APMPValueSpan arguments, APMPScope&, APMPErrorSlot& error) {
    return binary(arguments, error, APMPApplyToNumbers<APMPOpcode::kRemainder>);
}

APMPValueRef APMPMathOpcodes::negate(APMPValueSpan arguments, APMPScope&, APMPErrorSlot& error) {
    const double a = arguments[0]->doubleValueOrError(error);
    if (error) return APMPUndefined();
    // The shared numeric operation takes two operands, so negate supplies 0 as the second.
    return APMPNumber(APMPApplyToNumbers<APMPOpcode::kNegate>(a, 0));
}

// Returns the evaluated operand unchanged, with no conversion to a number.
APMPValueRef APMPMathOpcodes::itself(APMPValueSpan arguments, APMPScope&, APMPErrorSlot&) { return arguments[0]; }

// Returns the first evaluated argument. The second was evaluated by the dispatcher before the
// call, and its value is dropped here.
APMPValueRef APMPMathOpcodes::firstOfTwo(APMPValueSpan arguments, APMPScope&, APMPErrorSlot&) { return arguments[0]; }

APMPMathCommandEvaluator::APMPMathCommandEvaluator() : APMPHandlerCommandEvaluator(APMPOpcodeFamily::Math) {}
