#pragma once

// The opcodes the runtime's direct paths and numeric programs single out.
// Each belongs to one of the evaluators, which run every opcode; these are
// only names for the numbers.
namespace APMPOpcode {
inline constexpr int kAdd = 0;
inline constexpr int kAssign = 3;
inline constexpr int kDivide = 10;
inline constexpr int kLooseEqual = 12;
inline constexpr int kRead = 15;
inline constexpr int kPropertyRead = 16;
inline constexpr int kPropertyReadOther = 17;
inline constexpr int kGreater = 18;
inline constexpr int kGreaterOrEqual = 19;
inline constexpr int kIf = 22;
inline constexpr int kStrictEqual = 20;
inline constexpr int kStrictNotEqual = 21;
inline constexpr int kLess = 23;
inline constexpr int kLessOrEqual = 24;
inline constexpr int kRemainder = 25;
inline constexpr int kMultiply = 26;
inline constexpr int kNegate = 27;
inline constexpr int kLooseNotEqual = 29;
inline constexpr int kReturn = 36;
inline constexpr int kSubtract = 37;
inline constexpr int kPropertyWrite = 43;
inline constexpr int kStatementList = 46;
}  // namespace APMPOpcode
