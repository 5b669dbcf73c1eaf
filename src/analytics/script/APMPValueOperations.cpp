/*
 * Implements the runtime's conversion, equality and ordering rules over any two values, using each
 * value's kind and its virtual text and number conversions. Conversion failures are reported
 * through the caller's error slot, and most results turn false once it is set. Number comparisons
 * go through APMPApplyToNumbers, so these functions share the operators' numeric rule. Loose
 * equality and ordering first sort their operands by comparison class, then convert both to one
 * form.
 */
#include "analytics/script/APMPValueOperations.h"

#include <cmath>
#include <limits>

#include "analytics/script/APMPOpcodeTable.h"
#include "analytics/script/APMPStringValue.h"
#include "analytics/script/APMPText.h"

bool APMPIsObjectOrString(const APMPRuntimeValue& value) {
    switch (value.kind()) {
        case APMPValueKind::Array:
        case APMPValueKind::Function:
        case APMPValueKind::Map:
        case APMPValueKind::String: return true;
        default: return false;
    }
}

// Strings count through their parsed number: "3" and " 3 " pass, "3.5" and "-1" fail, and ""
// parses to 0, so it passes.
bool APMPIsNonNegativeInteger(const APMPRuntimeValue& value) {
    if (value.kind() != APMPValueKind::Number && value.kind() != APMPValueKind::String) return false;
    APMPErrorSlot error;
    const double number = value.doubleValueOrError(error);
    return !error && std::isfinite(number) && number >= 0 && std::trunc(number) == number;
}

double APMPToInteger(double value) {
    if (std::isnan(value)) return 0;
    if (std::isinf(value)) return value;
    return std::trunc(value);
}

std::int32_t APMPToInt32(double value) {
    if (!std::isfinite(value)) return 0;
    // fmod keeps the sign of its first operand. 3e9 stays 3e9 and saturates to INT32_MAX; -5.7
    // truncates to -5.
    const double reduced = std::fmod(std::trunc(value), 4294967296.0);
    // Compared as doubles before the cast: converting an out-of-range double
    // to an integer is undefined.
    if (reduced >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (reduced <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(reduced);
}

// Negative results wrap: -1 gives 4294967295.
std::uint32_t APMPToUint32(double value) { return static_cast<std::uint32_t>(APMPToInt32(value)); }

bool APMPStrictEquals(const APMPRuntimeValue& a, const APMPRuntimeValue& b, APMPErrorSlot& error) {
    // Values of different kinds are never equal, so 1 and true differ.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case APMPValueKind::Number:
        case APMPValueKind::Boolean: {
            // Both conversions write to the same slot, and this case does not check it.
            const double x = a.doubleValueOrError(error);
            const double y = b.doubleValueOrError(error);
            return APMPApplyToNumbers<APMPOpcode::kStrictEqual>(x, y) != 0;
        }
        case APMPValueKind::String:
            return static_cast<const APMPStringValue&>(a).value() == static_cast<const APMPStringValue&>(b).value();
        case APMPValueKind::Undefined:
        case APMPValueKind::Null:
        // Undefined, null and objects compare by address. APMPUndefined always returns the one
        // shared undefined instance.
        default: return &a == &b;
    }
}

int APMPComparisonClass(const APMPRuntimeValue& value) {
    switch (value.kind()) {
        case APMPValueKind::Undefined:
        case APMPValueKind::Null: return 0;
        case APMPValueKind::Number:
        case APMPValueKind::Boolean: return 1;
        case APMPValueKind::String: return 2;
        default: return 3;
    }
}

bool APMPLooseEquals(const APMPRuntimeValue& a, const APMPRuntimeValue& b, APMPErrorSlot& error) {
    const int classA = APMPComparisonClass(a);
    const int classB = APMPComparisonClass(b);
    // x gets the lower class. Number 1 against string "1" compares as numbers (1 == 1). Undefined
    // against null is true, and undefined against 0 is false.
    const APMPRuntimeValue& x = classB < classA ? b : a;
    const APMPRuntimeValue& y = classB < classA ? a : b;
    switch (APMPComparisonClass(x)) {
        case 2: {
            std::u16string left = x.stringValueOrError(error);
            std::u16string right = y.stringValueOrError(error);
            return !error && left == right;
        }
        case 1: {
            const double left = x.doubleValueOrError(error);
            const double right = y.doubleValueOrError(error);
            return !error && APMPApplyToNumbers<APMPOpcode::kLooseEqual>(left, right) != 0;
        }
        case 0: return APMPComparisonClass(y) == 0;
        // Reached only when both operands are class 3; those compare by identity.
        default: return &x == &y;
    }
}

namespace {

// The order of two object-or-string values: their texts in character order.
int compareTexts(const APMPRuntimeValue& a, const APMPRuntimeValue& b, APMPErrorSlot& error) {
    // Two strings compare their texts in place, without converting them.
    if (a.kind() == APMPValueKind::String && b.kind() == APMPValueKind::String) {
        return APMPCompareTexts(static_cast<const APMPStringValue&>(a).value(),
                                static_cast<const APMPStringValue&>(b).value());
    }
    std::u16string left = a.stringValueOrError(error);
    std::u16string right = b.stringValueOrError(error);
    // The 1 is never used: callers check the error first.
    if (error) return 1;
    return APMPCompareTexts(left, right);
}

template <int Op>
bool ordered(const APMPRuntimeValue& a, const APMPRuntimeValue& b, APMPErrorSlot& error) {
    using namespace APMPOpcode;
    // "a > b" is "b < a": its operands are converted right one first.
    constexpr bool kReversed = Op == kGreater || Op == kGreaterOrEqual;
    // For > and >= the operands are swapped, so the right operand is converted first and the test
    // becomes an order from b to a.
    const APMPRuntimeValue& first = kReversed ? b : a;
    const APMPRuntimeValue& second = kReversed ? a : b;
    if (APMPIsObjectOrString(first) && APMPIsObjectOrString(second)) {
        const int order = compareTexts(first, second, error);
        if (error) return false;
        // A strict order needs -1 and a non-strict one needs at most 0. "b" > "a" becomes
        // compare("a","b") == -1, which is true.
        return Op == kLess || Op == kGreater ? order == -1 : order <= 0;
    }
    const double x = first.doubleValueOrError(error);
    const double y = second.doubleValueOrError(error);
    if (error) return false;
    // The numbers are swapped back so that APMPApplyToNumbers<Op> gets them in source order. For 3
    // > 2: x=2, y=3, and the call is Apply<Greater>(3, 2).
    return (kReversed ? APMPApplyToNumbers<Op>(y, x) : APMPApplyToNumbers<Op>(x, y)) != 0;
}

}  // namespace

bool APMPOrdered(int opcode, const APMPRuntimeValue& a, const APMPRuntimeValue& b, APMPErrorSlot& error) {
    using namespace APMPOpcode;
    switch (opcode) {
        case kLess: return ordered<kLess>(a, b, error);
        case kLessOrEqual: return ordered<kLessOrEqual>(a, b, error);
        case kGreater: return ordered<kGreater>(a, b, error);
        case kGreaterOrEqual: return ordered<kGreaterOrEqual>(a, b, error);
        // An unknown opcode gives false without setting an error.
        default: return false;
    }
}
