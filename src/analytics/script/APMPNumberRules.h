#pragma once

#include <cmath>
#include <cstdint>

#include "analytics/script/APMPOpcode.h"

// What the arithmetic and comparison opcodes make of numbers: the one
// statement of those rules for every way that has the numbers in hand (the
// math evaluator's handlers, the statements' direct runners and the numeric
// programs). Values of other kinds go through the evaluators' conversions
// and orderings first.

// fmod, with the common case of two whole numbers done in integers: exact
// there, including the sign of a zero result, which follows the dividend.
// Numbers that fit 32 bits take the narrower division, which is several times
// quicker than the 64-bit one on common processors.
[[gnu::always_inline]] inline double APMPRemainder(double x, double y) {
    constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
    constexpr double k32Bits = 2147483648.0;                // 2^31
    if (std::fabs(x) < k32Bits && std::fabs(y) < k32Bits) {
        const auto dividend = static_cast<std::int32_t>(x);
        const auto divisor = static_cast<std::int32_t>(y);
        // -2^31 never gets here, so the one overflowing quotient cannot occur.
        if (static_cast<double>(dividend) == x && static_cast<double>(divisor) == y && divisor != 0) {
            const auto remainder = static_cast<double>(dividend % divisor);
            return remainder == 0 ? std::copysign(0.0, x) : remainder;
        }
    } else if (std::fabs(x) < kExactIntegers && std::fabs(y) < kExactIntegers) {
        const auto dividend = static_cast<std::int64_t>(x);
        const auto divisor = static_cast<std::int64_t>(y);
        if (static_cast<double>(dividend) == x && static_cast<double>(divisor) == y && divisor != 0) {
            const auto remainder = static_cast<double>(dividend % divisor);
            return remainder == 0 ? std::copysign(0.0, x) : remainder;
        }
    }
    return std::fmod(x, y);
}

// The result of opcode Op on two numbers (`y` unused for a negation); a
// comparison gives 1 for true and 0 for false. A NaN operand makes every
// ordering false, and only inequality true.
template <int Op>
[[gnu::always_inline]] constexpr double APMPApplyToNumbers(double x, [[maybe_unused]] double y) {
    using namespace APMPOpcode;
    if constexpr (Op == kAdd) return x + y;
    if constexpr (Op == kSubtract) return x - y;
    if constexpr (Op == kMultiply) return x * y;
    if constexpr (Op == kDivide) return x / y;
    if constexpr (Op == kRemainder) return APMPRemainder(x, y);
    if constexpr (Op == kNegate) return -x;
    if constexpr (Op == kLess) return x < y ? 1 : 0;
    if constexpr (Op == kLessOrEqual) return x <= y ? 1 : 0;
    if constexpr (Op == kGreater) return y < x ? 1 : 0;
    if constexpr (Op == kGreaterOrEqual) return y <= x ? 1 : 0;
    if constexpr (Op == kStrictEqual || Op == kLooseEqual) return x == y ? 1 : 0;
    if constexpr (Op == kStrictNotEqual || Op == kLooseNotEqual) return x == y ? 0 : 1;
}
