/*
 * Converts between the runtime's UTF-16 texts and UTF-8 host texts, and between numbers and texts,
 * using ICU for encoding, white space classes and number formatting. Whole numbers below 2^53
 * print through a digit loop; other finite values go through one of two cached ICU formatters, and
 * the output is rewritten into the script's exponent form. Parsing trims the text, checks all of
 * it against a strict decimal grammar, and only then hands it to strtod_l under the C locale. Text
 * order is plain UTF-16 unit order.
 */
#include "analytics/script/APMPText.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale.h>

namespace {

// Put in place of ill-formed input by both encoding conversions, so a malformed sequence still
// converts.
constexpr UChar32 kReplacementCharacter = 0xFFFD;
// Integers below this magnitude print exactly as the formatter would print
// them, so they take a short path that avoids it.
constexpr double kExactIntegerLimit = 9007199254740992.0;  // 2^53

// Seventeen significant digits are enough for any double to round-trip. Rounding is half-up and
// grouping is off, and the locale is fixed to en_US so the decimal mark stays a point.
icu::number::LocalizedNumberFormatter makeFormatter(bool scientific) {
    auto formatter = icu::number::NumberFormatter::with()
                         .precision(icu::number::Precision::minMaxSignificantDigits(1, 17))
                         .roundingMode(UNUM_ROUND_HALFUP)
                         .grouping(UNUM_GROUPING_OFF);
    if (scientific) formatter = formatter.notation(icu::number::Notation::scientific());
    return formatter.locale(icu::Locale("en_US"));
}

std::u16string formatWithICU(double value, bool scientific) {
    // Each formatter is built once, on the first call, and reused by every later one.
    static const icu::number::LocalizedNumberFormatter decimal = makeFormatter(false);
    static const icu::number::LocalizedNumberFormatter science = makeFormatter(true);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text = (scientific ? science : decimal).formatDouble(value, status).toString(status);
    // A formatting failure is printed as NaN, not as an empty text.
    if (U_FAILURE(status)) return u"NaN";
    std::u16string out(reinterpret_cast<const char16_t*>(text.getBuffer()), static_cast<std::size_t>(text.length()));
    // ICU's scientific form writes the exponent as "1.5E21" or "1E-7". This loop turns them into
    // "1.5e+21" and "1e-7": a minus sign is copied after the e, and a plus sign is added when
    // there is none.
    if (scientific) {
        std::u16string fixed;
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (out[i] == u'E') {
                if (i + 1 < out.size() && out[i + 1] == u'-') {
                    fixed += u"e-";
                    ++i;
                } else {
                    fixed += u"e+";
                }
            } else {
                fixed += out[i];
            }
        }
        out = std::move(fixed);
    }
    // Removes any comma left in the output; grouping is already off, so this is only a guard.
    std::erase(out, u',');
    return out;
}

// The number scan must not follow the process's locale (a UI toolkit may set
// one with a decimal comma).
locale_t cLocale() {
    // Made once and kept for the whole process; strtod_l reads with it so that the decimal mark is
    // always a point.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Optional sign, digits with an optional fraction (at least one digit in
// all), optional exponent with at least one digit.
bool isDecimalNumber(std::u16string_view text) {
    std::size_t i = 0, n = text.size();
    if (i < n && (text[i] == u'+' || text[i] == u'-')) ++i;
    std::size_t digits = 0;
    while (i < n && isDigit(text[i])) ++i, ++digits;
    if (i < n && text[i] == u'.') {
        ++i;
        while (i < n && isDigit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < n && (text[i] == u'+' || text[i] == u'-')) ++i;
        std::size_t exponentDigits = 0;
        while (i < n && isDigit(text[i])) ++i, ++exponentDigits;
        if (exponentDigits == 0) return false;
    }
    return i == n;
}

bool isSpaceOrLineBreak(char16_t c) {
    // ICU white space plus U+0085 (next line).
    return u_isUWhiteSpace(c) || c == 0x85;
}

}  // namespace

std::u16string APMPUTF16FromUTF8(std::string_view text) {
    if (text.empty()) return {};
    // A UTF-8 text never needs more UTF-16 units than it has bytes, even when bytes are replaced,
    // so a buffer of size() units is enough.
    std::u16string out(text.size(), u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &length, text.data(),
                         static_cast<int32_t>(text.size()), kReplacementCharacter, nullptr, &status);
    // A failure returns an empty text, which looks the same as the result for empty input.
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string APMPUTF8FromUTF16(std::u16string_view text) {
    if (text.empty()) return {};
    // Each UTF-16 unit needs at most 3 UTF-8 bytes: a surrogate pair is 2 units for 4 bytes, and a
    // lone surrogate becomes U+FFFD in 3 bytes.
    std::string out(text.size() * 3, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length,
                       reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                       kReplacementCharacter, nullptr, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::u16string APMPNumberToString(double value) {
    if (std::isnan(value)) return u"NaN";
    if (std::isinf(value)) return value > 0 ? u"Infinity" : u"-Infinity";
    // Both +0 and -0 compare equal to 0, so both print as "0".
    if (value == 0) return u"0";
    const double magnitude = std::fabs(value);
    // Integers with magnitude below 2^53 are exact and fit int64. For -42 the loop writes '2' then
    // '4' from the end, and the sign goes in front, giving "-42". 24 units hold the 16 digits and
    // the sign.
    if (magnitude < kExactIntegerLimit && std::trunc(value) == value) {
        auto integer = static_cast<std::int64_t>(value);
        char16_t buffer[24];
        std::size_t at = sizeof buffer / sizeof buffer[0];
        std::uint64_t digits = integer < 0 ? static_cast<std::uint64_t>(-integer) : static_cast<std::uint64_t>(integer);
        do {
            buffer[--at] = static_cast<char16_t>(u'0' + digits % 10);
            digits /= 10;
        } while (digits);
        if (integer < 0) buffer[--at] = u'-';
        return std::u16string(buffer + at, sizeof buffer / sizeof buffer[0] - at);
    }
    // For example, 0.5 prints in decimal form and 1e21 prints as "1e+21". 1e-7 prints as "1e-7",
    // and 2^53 misses the integer path but still prints in decimal form.
    const bool decimal = magnitude >= 1e-6 && magnitude < 1e21;
    return formatWithICU(value, !decimal);
}

double APMPStringToNumber(std::u16string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && isSpaceOrLineBreak(text[begin])) ++begin;
    while (end > begin && isSpaceOrLineBreak(text[end - 1])) --end;
    text = text.substr(begin, end - begin);
    if (text.empty()) return 0;
    // These are exact, case-sensitive matches after trimming; "+Infinity" fails the grammar and
    // gives NaN.
    if (text == u"NaN") return NAN;
    if (text == u"Infinity") return INFINITY;
    if (text == u"-Infinity") return -INFINITY;
    if (!isDecimalNumber(text)) return NAN;
    // Narrowing each unit to char is enough here because the grammar only lets ASCII through.
    std::string ascii(text.begin(), text.end());
    return strtod_l(ascii.c_str(), nullptr, cLocale());
}

int APMPCompareTexts(std::u16string_view a, std::u16string_view b) {
    // Compares char16_t values in order, then folds the result to -1, 0 or 1.
    const int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}
