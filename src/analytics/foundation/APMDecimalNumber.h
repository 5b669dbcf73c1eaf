#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A decimal number as the SDK reads numeric text: up to 38 significant
// digits and a power-of-ten exponent, so that "0.1" is exactly 0.1. Text of
// more digits is rounded half up to 38, which the precision check of
// APMDecimalNumberFromString notices.
class APMDecimalNumber {
public:
    static constexpr int kMaxDigits = 38;
    static constexpr int kMinExponent = -128;
    static constexpr int kMaxExponent = 127;

    // Reads plain decimal text ("-3.25", ".5", "7."); nothing for other text
    // or a number out of the exponent range.
    static std::optional<APMDecimalNumber> fromString(const std::string& text);

    bool isNegative() const { return negative_; }
    bool isZero() const { return digits_ == "0"; }
    // value = (negative ? -1 : 1) x significantDigits x 10^exponent, the
    // digits without leading or trailing zeros ("0" for zero).
    const std::string& significantDigits() const { return digits_; }
    int exponent() const { return exponent_; }
    APMDecimalNumber absoluteValue() const;
    // Plain notation without superfluous zeros: "0.5", "-3.25", "100".
    std::string stringValue() const;
    double doubleValue() const;

    bool operator==(const APMDecimalNumber&) const = default;
    // Exact order of the two values: negative, zero or positive as this one
    // is smaller, equal or larger.
    int compare(const APMDecimalNumber& other) const;

private:
    bool negative_ = false;
    std::string digits_ = "0";  // significant digits, no leading or trailing zeros (except "0")
    int exponent_ = 0;          // value = digits x 10^exponent
};

// YES for text matching ^[+-]?(([0-9]+\.?)|([0-9]*\.[0-9]+))$.
bool APMIsDecimalNumberString(const std::string& text);
// The number the text stands for, or nothing (logged) when the text is not
// decimal or the number would not keep every digit of it.
std::optional<APMDecimalNumber> APMDecimalNumberFromString(const std::string& text);
