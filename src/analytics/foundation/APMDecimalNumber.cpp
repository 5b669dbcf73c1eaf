/*
 * Parses decimal text into a sign, a string of significant digits and a power-of-ten exponent, and
 * turns that back into text, a double or an ordering. fromString does the parsing and rounding.
 * APMDecimalNumberFromString first tests the text against a regex, which is compiled once under a
 * mutex and whose answers are cached per thread. It then parses the text and checks that the
 * printed number still appears in the input. Each failure along the way is logged through the
 * current monitor with its own code.
 */
#include "analytics/foundation/APMDecimalNumber.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <regex>
#include <unordered_map>

#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"

namespace {

constexpr const char* kDecimalPattern = R"(^[+-]?(([0-9]+\.?)|([0-9]*\.[0-9]+))$)";

constexpr std::size_t kRememberedDecimalTexts = 256;

std::mutex gRegexMutex;
std::unique_ptr<std::regex> gRegex;

// Compiled once; a failed compilation is logged and tried again next time.
const std::regex* decimalRegex() {
    std::lock_guard lock(gRegexMutex);
    if (gRegex) return gRegex.get();
    try {
        gRegex = std::make_unique<std::regex>(kDecimalPattern, std::regex::ECMAScript | std::regex::icase);
    } catch (const std::regex_error& error) {
        APMCurrentMonitor()->logWithLevel(kLevelError, 26000, "Unable to initialize decimal number regexp. Regex, error",
                                          std::string(kDecimalPattern), std::string(error.what()));
        // A null answer makes APMIsDecimalNumberString report no match.
        return nullptr;
    }
    return gRegex.get();
}

}  // namespace

std::optional<APMDecimalNumber> APMDecimalNumber::fromString(const std::string& text) {
    std::size_t i = 0;
    APMDecimalNumber number;
    // Only one leading sign is consumed here; a second sign reaches the loop below and rejects the
    // text.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) number.negative_ = text[i++] == '-';
    std::string all;
    int fractionDigits = 0;
    bool point = false;
    bool anyDigit = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        // Only the first point is accepted; a second one is not a digit and ends the parse with
        // nothing.
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            all += c;
            anyDigit = true;
            if (point) ++fractionDigits;
        } else {
            return std::nullopt;
        }
    }
    // Text without any digit, such as "-", "." or "+.", is rejected.
    if (!anyDigit) return std::nullopt;
    const auto first = all.find_first_not_of('0');
    // All zeros ("0.00", "-0") read as zero, with the sign dropped so that -0 equals 0.
    if (first == std::string::npos) {
        number.negative_ = false;
        return number;
    }
    std::string digits = all.substr(first);
    // For "-003.2500": all is "0032500" with four fraction digits, so digits becomes "32500" with
    // exponent -4. Stripping the two trailing zeros below leaves "325" with exponent -2, that is
    // -3.25.
    long exponent = -fractionDigits;
    const auto last = digits.find_last_not_of('0');
    exponent += static_cast<long>(digits.size() - last - 1);
    digits.erase(last + 1);
    if (digits.size() > static_cast<std::size_t>(kMaxDigits)) {
        // Rounded half up to the digits a decimal can hold.
        const bool roundUp = digits[kMaxDigits] >= '5';
        exponent += static_cast<long>(digits.size()) - kMaxDigits;
        digits.erase(kMaxDigits);
        if (roundUp) {
            std::size_t i = digits.size();
            while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
            // Every kept digit was 9, so the carry makes "1" followed by zeros, still 38 digits
            // after the pop, and one more power of ten.
            if (i == 0) {
                digits.insert(digits.begin(), '1');
                digits.pop_back();
                ++exponent;
            } else {
                ++digits[i - 1];
            }
        }
        // Rounding can leave new trailing zeros, which are moved into the exponent to keep digits_
        // free of them.
        const auto kept = digits.find_last_not_of('0');
        exponent += static_cast<long>(digits.size() - kept - 1);
        digits.erase(kept + 1);
    }
    // The range check comes after rounding, so a carry can push a number just past kMaxExponent.
    if (exponent < kMinExponent || exponent > kMaxExponent) return std::nullopt;
    number.digits_ = digits;
    number.exponent_ = static_cast<int>(exponent);
    return number;
}

int APMDecimalNumber::compare(const APMDecimalNumber& other) const {
    const int sign = isZero() ? 0 : (negative_ ? -1 : 1);
    const int otherSign = other.isZero() ? 0 : (other.negative_ ? -1 : 1);
    if (sign != otherSign) return sign < otherSign ? -1 : 1;
    if (sign == 0) return 0;
    // Same sign: compare the magnitudes, first by the place of the leading
    // digit, then digit by digit (missing trailing digits count as 0).
    int magnitude = 0;
    // lead is the place just above the leading digit. "325" with exponent -2 gives 1 and "5" with
    // exponent -1 gives 0, so 3.25 > 0.5 is decided here.
    const long lead = static_cast<long>(digits_.size()) + exponent_;
    const long otherLead = static_cast<long>(other.digits_.size()) + other.exponent_;
    if (lead != otherLead) {
        magnitude = lead < otherLead ? -1 : 1;
    } else {
        const std::size_t length = std::max(digits_.size(), other.digits_.size());
        for (std::size_t i = 0; i < length && magnitude == 0; ++i) {
            const char a = i < digits_.size() ? digits_[i] : '0';
            const char b = i < other.digits_.size() ? other.digits_[i] : '0';
            if (a != b) magnitude = a < b ? -1 : 1;
        }
    }
    // For two negatives a larger magnitude means a smaller value, which the multiplication by sign
    // gives.
    return sign * magnitude;
}

APMDecimalNumber APMDecimalNumber::absoluteValue() const {
    APMDecimalNumber copy = *this;
    copy.negative_ = false;
    return copy;
}

std::string APMDecimalNumber::stringValue() const {
    std::string text;
    // "325" with exponent 2 prints "32500" and with -2 prints "3.25"; "5" with exponent -3 takes
    // the zero-padding branch and prints "0.005".
    if (exponent_ >= 0) {
        text = digits_ + std::string(static_cast<std::size_t>(exponent_), '0');
    } else {
        const std::size_t fraction = static_cast<std::size_t>(-exponent_);
        if (digits_.size() > fraction) {
            text = digits_.substr(0, digits_.size() - fraction) + "." + digits_.substr(digits_.size() - fraction);
        } else {
            text = "0." + std::string(fraction - digits_.size(), '0') + digits_;
        }
    }
    return negative_ ? "-" + text : text;
}

double APMDecimalNumber::doubleValue() const {
    // Built as scientific text such as "325e-2", so that strtod does the rounding to the nearest
    // double.
    const std::string text = digits_ + "e" + std::to_string(exponent_);
    const double magnitude = std::strtod(text.c_str(), nullptr);
    return negative_ ? -magnitude : magnitude;
}

bool APMIsDecimalNumberString(const std::string& text) {
    if (text.empty()) return false;
    // Audience filters check the same few comparison texts for every event
    // of a bundle: answers are remembered per thread, up to a bound.
    thread_local std::unordered_map<std::string, bool> remembered;
    if (auto it = remembered.find(text); it != remembered.end()) return it->second;
    const std::regex* regex = decimalRegex();
    if (!regex) return false;
    const bool matches = std::regex_search(text, *regex);
    // At the bound the whole cache is dropped rather than single entries.
    if (remembered.size() >= kRememberedDecimalTexts) remembered.clear();
    remembered.emplace(text, matches);
    return matches;
}

std::optional<APMDecimalNumber> APMDecimalNumberFromString(const std::string& text) {
    auto monitor = APMCurrentMonitor();
    if (!APMIsDecimalNumberString(text)) {
        monitor->logWithLevel(kLevelError, 26001, "String value does not represent a numeric value. Value", text);
        return std::nullopt;
    }
    auto number = APMDecimalNumber::fromString(text);
    if (!number) {
        monitor->logWithLevel(kLevelError, 26002, "Unable to create a NSDecimalNumber from string value. Value", text);
        return std::nullopt;
    }
    std::string normalised = text;
    // Text starting with a point gets a 0 before it ("-.5" becomes "-0.5"), matching how
    // stringValue prints a number below one.
    if (normalised.rfind("+.", 0) == 0 || normalised.rfind("-.", 0) == 0 || normalised.rfind(".", 0) == 0) {
        std::string replaced;
        for (char c : normalised) replaced += c == '.' ? std::string("0.") : std::string(1, c);
        normalised = replaced;
    }
    // The unsigned printed form must occur somewhere in the normalised text: "0.50" contains "0.5"
    // and passes. A printed form absent from the text is logged as loss of precision.
    const std::string digits = number->isNegative() ? number->absoluteValue().stringValue() : number->stringValue();
    if (normalised.find(digits) == std::string::npos) {
        monitor->logWithLevel(kLevelError, 26003, "Unable to create a NSDecimalNumber from string value: loss of precision. Value",
                              normalised);
        return std::nullopt;
    }
    return number;
}
