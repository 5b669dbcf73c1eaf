#pragma once

#include <string>
#include <string_view>

// Text helpers of the script runtime. Script texts are UTF-16, as lengths and
// indices count UTF-16 units; host texts are UTF-8.
std::u16string APMPUTF16FromUTF8(std::string_view text);
std::string APMPUTF8FromUTF16(std::u16string_view text);

// Number to text: "NaN", "Infinity", "-Infinity", "0" for both zeros, decimal
// notation (at most 17 significant digits, no grouping) for magnitudes in
// [1e-6, 1e21), otherwise scientific notation written as 1e+21 or 1e-7.
std::u16string APMPNumberToString(double value);

// Text to number: trimmed of white space and line breaks; empty gives 0;
// "NaN", "Infinity" and "-Infinity" are read as such; otherwise the whole text
// must be one decimal floating-point number, else NaN.
double APMPStringToNumber(std::u16string_view text);

// Plain ordering of texts by UTF-16 unit, without locale: -1, 0 or 1.
int APMPCompareTexts(std::u16string_view a, std::u16string_view b);
