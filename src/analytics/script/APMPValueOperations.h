#pragma once

#include <cstdint>

#include "analytics/script/APMPRuntimeValue.h"

// Numeric and equality rules shared by the operators and the array methods.

// Array, function, map and string values.
bool APMPIsObjectOrString(const APMPRuntimeValue& value);
// A number or string value whose number is finite, non-negative and whole.
bool APMPIsNonNegativeInteger(const APMPRuntimeValue& value);
// NaN gives 0, infinities stay, otherwise truncation toward zero.
double APMPToInteger(double value);
// NaN and infinities give 0; otherwise truncated, reduced modulo 2^32 keeping
// the sign, and saturated to the signed 32-bit range.
std::int32_t APMPToInt32(double value);
// The same 32 bits read as unsigned.
std::uint32_t APMPToUint32(double value);
// Same class; numbers and booleans by value (NaN unequal), strings by text,
// everything else by identity.
bool APMPStrictEquals(const APMPRuntimeValue& a, const APMPRuntimeValue& b, APMPErrorSlot& error);
// The loose equality of the "12" operator.
bool APMPLooseEquals(const APMPRuntimeValue& a, const APMPRuntimeValue& b, APMPErrorSlot& error);
// The ordering opcodes ("23" <, "24" <=, "18" >, "19" >=) on two values:
// the texts of two object-or-string values in character order, anything else
// as numbers by APMPApplyToNumbers, the rule the direct paths use too (a NaN
// makes every ordering false). False for any other opcode and after a
// conversion error.
bool APMPOrdered(int opcode, const APMPRuntimeValue& a, const APMPRuntimeValue& b, APMPErrorSlot& error);
// 0 undefined and null, 1 numbers and booleans, 2 strings, 3 the rest.
int APMPComparisonClass(const APMPRuntimeValue& value);
