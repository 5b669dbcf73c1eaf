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
// -1, 0 or 1: texts when both are object-or-string, else numbers (NaN gives 1).
int APMPCompare(const APMPRuntimeValue& a, const APMPRuntimeValue& b, APMPErrorSlot& error);
// 0 undefined and null, 1 numbers and booleans, 2 strings, 3 the rest.
int APMPComparisonClass(const APMPRuntimeValue& value);
