#pragma once

#include <cmath>
#include <cstdint>

// What the arithmetic and comparison opcodes make of numbers: the one
// statement of those rules, which the opcode table gives each such opcode as
// its numeric fast path (APMPOpcodeTable.h), for every way that has the
// numbers in hand (the math and comparison handlers, the statements' direct
// runners and the numeric programs). Values of other kinds go through the
// evaluators' conversions and orderings first.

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

// Each rule takes two numbers (`y` unused for a negation); a comparison gives
// 1 for true and 0 for false. A NaN operand makes every ordering false, and
// only inequality true.
using APMPNumberRule = double (*)(double x, double y);

namespace APMPNumberRules {
[[gnu::always_inline]] inline double add(double x, double y) { return x + y; }
[[gnu::always_inline]] inline double subtract(double x, double y) { return x - y; }
[[gnu::always_inline]] inline double multiply(double x, double y) { return x * y; }
[[gnu::always_inline]] inline double divide(double x, double y) { return x / y; }
[[gnu::always_inline]] inline double remainder(double x, double y) { return APMPRemainder(x, y); }
[[gnu::always_inline]] inline double negate(double x, double) { return -x; }
[[gnu::always_inline]] inline double less(double x, double y) { return x < y ? 1 : 0; }
[[gnu::always_inline]] inline double lessOrEqual(double x, double y) { return x <= y ? 1 : 0; }
[[gnu::always_inline]] inline double greater(double x, double y) { return y < x ? 1 : 0; }
[[gnu::always_inline]] inline double greaterOrEqual(double x, double y) { return y <= x ? 1 : 0; }
[[gnu::always_inline]] inline double equal(double x, double y) { return x == y ? 1 : 0; }
[[gnu::always_inline]] inline double notEqual(double x, double y) { return x == y ? 0 : 1; }
}  // namespace APMPNumberRules
