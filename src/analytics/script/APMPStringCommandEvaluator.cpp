/*
 * Implements the string methods of the script language. Each method is a handler that takes the
 * receiver's text, the call's arguments, the scope and an error slot, and the constructor lists
 * the handlers by method name. `evaluateCommand` passes that table to `APMPCallMethod` along with
 * the name and the receiver. Handlers check the argument count first, convert arguments in order,
 * and return undefined as soon as the error slot is set. Results that can grow go through
 * `textResult` or `arrayOfTexts`, which enforce the string and array size limits. Positions and
 * lengths count UTF-16 code units.
 */
#include "analytics/script/APMPStringCommandEvaluator.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "analytics/script/APMPArrayValue.h"
#include "analytics/script/APMPBooleanValue.h"
#include "analytics/script/APMPEvaluator.h"
#include "analytics/script/APMPFunctionValue.h"
#include "analytics/script/APMPLimits.h"
#include "analytics/script/APMPNullValue.h"
#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPObjectManager.h"
#include "analytics/script/APMPRegularExpression.h"
#include "analytics/script/APMPStringValue.h"
#include "analytics/script/APMPUndefinedValue.h"
#include "analytics/script/APMPValueOperations.h"

namespace {

using Arguments = APMPValueList;

// These overloads let positions found as `size_t` and computed doubles both become number values
// without casts at each call site.
APMPValueRef number(double value) { return APMPNumber(value); }
APMPValueRef number(std::size_t value) { return APMPNumber(static_cast<double>(value)); }

// The argument is converted to a number and then truncated by `APMPToInteger`. When the conversion
// fails, callers must check `error` before using the result.
double integerArgument(const APMPValueRef& argument, APMPErrorSlot& error) {
    return APMPToInteger(argument->doubleValueOrError(error));
}

// A truncated position held as a 32-bit integer. Out-of-range values
// saturate, so that slice(Infinity) means "past the end" rather than
// whatever an out-of-range conversion happens to give.
std::int64_t position32(double value) {
    // NaN becomes position 0. Infinity becomes the largest 32-bit integer and -Infinity the
    // smallest, so `sliceBound` and the clamps later see finite values.
    if (std::isnan(value)) return 0;
    return static_cast<std::int64_t>(std::clamp(value, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                                static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

// The first argument's text, or "undefined" without arguments.
std::u16string searchText(const Arguments& arguments, APMPErrorSlot& error) {
    if (arguments.empty()) return u"undefined";
    // A conversion failure is reported through `error`; callers check it before using the text.
    return arguments[0]->stringValueOrError(error);
}

// A text longer than `kAPMPMaxStringLength` is refused: the error is set to
// `kAPMPErrorValueTooLarge` and undefined is returned instead of a string.
APMPValueRef textResult(std::u16string text, APMPErrorSlot& error) {
    if (text.size() > kAPMPMaxStringLength) {
        APMPSetError(error, kAPMPErrorValueTooLarge);
        return APMPUndefined();
    }
    return APMPString(std::move(text));
}

// Wraps each piece as a string value and builds an array in `scope`. A list longer than
// `kAPMPMaxArrayLength` is refused with `kAPMPErrorValueTooLarge`.
APMPValueRef arrayOfTexts(std::vector<std::u16string> pieces, APMPScope& scope, APMPErrorSlot& error) {
    if (pieces.size() > kAPMPMaxArrayLength) {
        APMPSetError(error, kAPMPErrorValueTooLarge);
        return APMPUndefined();
    }
    APMPValueList elements;
    elements.reserve(pieces.size());
    for (std::u16string& piece : pieces) elements.push_back(APMPString(std::move(piece)));
    return APMPObjectManager::arrayValueWithArray(std::move(elements), scope);
}

// The index defaults to 0. The test `!(index >= 0)` also catches NaN. For example, "abc" with 1
// gives "b", while -1 or 5 give the empty string.
APMPValueRef charAt(const std::u16string& text, const Arguments& arguments, APMPScope&, APMPErrorSlot& error) {
    if (!APMPCheckMaximumArgumentCount(arguments.size(), 1, error)) return APMPUndefined();
    const double index = arguments.empty() ? 0 : integerArgument(arguments[0], error);
    if (error) return APMPUndefined();
    if (!(index >= 0) || index >= static_cast<double>(text.size())) return APMPString(u"");
    return APMPString(std::u16string(1, text[static_cast<std::size_t>(index)]));
}

// Appending stops once the result passes the length limit, so later arguments are neither
// converted nor added; `textResult` then refuses the oversized text.
APMPValueRef concat(const std::u16string& text, const Arguments& arguments, APMPScope&, APMPErrorSlot& error) {
    std::u16string result = text;
    for (const APMPValueRef& argument : arguments) {
        result += argument->stringValueOrError(error);
        if (error) return APMPUndefined();
        if (result.size() > kAPMPMaxStringLength) break;
    }
    return textResult(std::move(result), error);
}

// Exactly one argument is required. "length" is always present; otherwise the name must be a whole
// number below the length. On "ab", "1" gives true, while "1.5", "2" and "-1" give false.
APMPValueRef hasOwnProperty(const std::u16string& text, const Arguments& arguments, APMPScope&,
                            APMPErrorSlot& error) {
    if (!APMPCheckArgumentCount(arguments.size(), 1, error)) return APMPUndefined();
    const std::u16string name = arguments[0]->stringValueOrError(error);
    if (error) return APMPUndefined();
    if (name == u"length") return APMPBooleanValue::booleanValueWithBool(true);
    const double index = arguments[0]->doubleValueOrError(error);
    if (error) return APMPUndefined();
    const bool present = index >= 0 && std::trunc(index) == index && index < static_cast<double>(text.size());
    return APMPBooleanValue::booleanValueWithBool(present);
}

// With no arguments the search text is "undefined". The start position is clamped to [0, length]:
// "banana" with "an" and 2 starts at 2 and returns 3, and with -5 it starts at 0 and returns 1.
APMPValueRef indexOf(const std::u16string& text, const Arguments& arguments, APMPScope&, APMPErrorSlot& error) {
    if (!APMPCheckMaximumArgumentCount(arguments.size(), 2, error)) return APMPUndefined();
    const std::u16string search = searchText(arguments, error);
    if (error) return APMPUndefined();
    const double position = arguments.size() < 2 ? 0 : integerArgument(arguments[1], error);
    if (error) return APMPUndefined();
    // An empty search text is never found, whatever the position.
    if (search.empty()) return number(-1.0);
    const double from = std::clamp(position, 0.0, static_cast<double>(text.size()));
    const std::size_t found = text.find(search, static_cast<std::size_t>(from));
    return found == std::u16string::npos ? number(-1.0) : number(found);
}

// A missing or NaN position means the whole text is searched. The view ends at position plus the
// search length, so a match that starts at or before the position still counts. For "banana" with
// "an" and 2, the end is min(2+2, 6) = 4, the view is "bana", and the result is 1.
APMPValueRef lastIndexOf(const std::u16string& text, const Arguments& arguments, APMPScope&, APMPErrorSlot& error) {
    if (!APMPCheckMaximumArgumentCount(arguments.size(), 2, error)) return APMPUndefined();
    const std::u16string search = searchText(arguments, error);
    if (error) return APMPUndefined();
    double position = INFINITY;
    if (arguments.size() == 2) {
        const double given = arguments[1]->doubleValueOrError(error);
        if (error) return APMPUndefined();
        if (!std::isnan(given)) position = APMPToInteger(given);
    }
    if (search.empty()) return number(-1.0);
    const double length = static_cast<double>(text.size());
    const double end = std::min(std::clamp(position, 0.0, length) + static_cast<double>(search.size()), length);
    const std::u16string_view range(text.data(), static_cast<std::size_t>(end));
    const std::size_t found = range.rfind(search);
    return found == std::u16string_view::npos ? number(-1.0) : number(found);
}

// An empty or missing pattern yields an array holding one empty string. Otherwise the pattern is
// compiled as a regular expression and only the first match is used: no match returns null, and a
// match returns a one-element array holding just the matched text, with no capture groups or
// index.
APMPValueRef match(const std::u16string& text, const Arguments& arguments, APMPScope& scope, APMPErrorSlot& error) {
    if (!APMPCheckMaximumArgumentCount(arguments.size(), 1, error)) return APMPUndefined();
    const std::u16string pattern = arguments.empty() ? std::u16string() : arguments[0]->stringValueOrError(error);
    if (error) return APMPUndefined();
    if (pattern.empty()) return arrayOfTexts({std::u16string()}, scope, error);
    auto expression = APMPRegularExpression::regularExpressionWithPattern(pattern, error);
    if (!expression) return APMPUndefined();
    auto found = expression->firstMatchInString(text, error);
    if (error) return APMPUndefined();
    if (!found) return APMPNullValue::sharedInstance();
    return arrayOfTexts({text.substr(found->location, found->length)}, scope, error);
}

// An empty pattern matches at 0. Otherwise the result is the location of the first
// regular-expression match, or -1.
APMPValueRef search(const std::u16string& text, const Arguments& arguments, APMPScope&, APMPErrorSlot& error) {
    if (!APMPCheckMaximumArgumentCount(arguments.size(), 1, error)) return APMPUndefined();
    const std::u16string pattern = searchText(arguments, error);
    if (error) return APMPUndefined();
    if (pattern.empty()) return number(0.0);
    auto expression = APMPRegularExpression::regularExpressionWithPattern(pattern, error);
    if (!expression) return APMPUndefined();
    auto found = expression->firstMatchInString(text, error);
    if (error) return APMPUndefined();
    return found ? number(found->location) : number(-1.0);
}

// Only the first literal occurrence is replaced. A function given as the second argument is called
// with the matched text, its position and the whole text, and its result is converted to a string.
// For example, "a-b-c" with "-" and "+" gives "a+b-c". A missing second argument inserts
// "undefined".
APMPValueRef replace(const std::u16string& text, const Arguments& arguments, APMPScope& scope, APMPErrorSlot& error) {
    if (!APMPCheckMaximumArgumentCount(arguments.size(), 2, error)) return APMPUndefined();
    const std::u16string pattern = searchText(arguments, error);
    if (error) return APMPUndefined();
    // Literal text, not a regular expression; an empty pattern matches the
    // empty range at the start.
    const std::size_t found = text.find(pattern);
    if (found == std::u16string::npos) return APMPString(text);
    std::u16string replacement;
    if (arguments.size() < 2) {
        replacement = u"undefined";
    } else if (auto* function = APMPAs<APMPFunctionValue>(arguments[1].get())) {
        Ref<APMPFunctionValue> callback(function);
        const APMPValueList callArguments{APMPString(pattern), number(found), APMPString(text)};
        APMPValueRef result = callback->invokeWithArguments(callArguments, scope, error);
        if (error) return APMPUndefined();
        replacement = result->stringValueOrError(error);
    } else {
        replacement = arguments[1]->stringValueOrError(error);
    }
    if (error) return APMPUndefined();
    std::u16string result = text;
    result.replace(found, pattern.size(), replacement);
    return textResult(std::move(result), error);
}

// A slice bound: negative counts from the end (at least 0), others stop at
// the length.
std::int64_t sliceBound(std::int64_t value, std::int64_t length) {
    // With length 5, -2 gives 3, -9 gives 0, 9 gives 5 and 2 stays 2.
    return value < 0 ? std::max<std::int64_t>(value + length, 0) : std::min(value, length);
}

// Both bounds go through `position32` and then `sliceBound`. An end before the start gives the
// empty string. "hello" with 1 and -1 gives start 1, end 4 and the result "ell".
APMPValueRef slice(const std::u16string& text, const Arguments& arguments, APMPScope&, APMPErrorSlot& error) {
    if (!APMPCheckMaximumArgumentCount(arguments.size(), 2, error)) return APMPUndefined();
    const auto length = static_cast<std::int64_t>(text.size());
    std::int64_t start = 0, end = length;
    if (!arguments.empty()) start = position32(integerArgument(arguments[0], error));
    if (arguments.size() == 2) end = position32(integerArgument(arguments[1], error));
    if (error) return APMPUndefined();
    start = sliceBound(start, length);
    end = sliceBound(end, length);
    return APMPString(text.substr(static_cast<std::size_t>(start),
                                  static_cast<std::size_t>(std::max<std::int64_t>(end - start, 0))));
}

// Unlike `slice`, negative bounds clamp to 0 and swapped bounds are reordered. "hello" with 4 and
// 1 gives "ell", and with -3 and 2 gives "he".
APMPValueRef substring(const std::u16string& text, const Arguments& arguments, APMPScope&, APMPErrorSlot& error) {
    if (!APMPCheckMaximumArgumentCount(arguments.size(), 2, error)) return APMPUndefined();
    const auto length = static_cast<std::int64_t>(text.size());
    std::int64_t start = 0, end = length;
    if (!arguments.empty()) start = position32(integerArgument(arguments[0], error));
    if (arguments.size() == 2) end = position32(integerArgument(arguments[1], error));
    if (error) return APMPUndefined();
    start = std::clamp<std::int64_t>(start, 0, length);
    end = std::clamp<std::int64_t>(end, 0, length);
    const std::int64_t from = std::min(start, end), to = std::max(start, end);
    return APMPString(text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
}

// Empty text, or no separator argument, gives a one-element array holding the text. The limit goes
// through `APMPToUint32`; without one it is effectively unbounded.
APMPValueRef split(const std::u16string& text, const Arguments& arguments, APMPScope& scope, APMPErrorSlot& error) {
    if (!APMPCheckMaximumArgumentCount(arguments.size(), 2, error)) return APMPUndefined();
    if (text.empty() || arguments.empty()) return arrayOfTexts({text}, scope, error);
    const std::u16string separator = arguments[0]->stringValueOrError(error);
    if (error) return APMPUndefined();
    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    if (arguments.size() == 2) {
        const double given = arguments[1]->doubleValueOrError(error);
        if (error) return APMPUndefined();
        limit = APMPToUint32(given);
    }
    // The pieces are counted before any is made, so a text that would split
    // into more pieces than an array may hold is refused without building them.
    std::uint64_t count = 0;
    // An empty separator splits into single code units, up to the limit.
    if (separator.empty()) {
        count = std::min<std::uint64_t>(text.size(), limit);
    } else {
        // The counting loop stops at the limit or one past the array maximum, so huge texts are
        // not scanned further than the check needs. For "a,b" with ",": a separator is found at 1
        // so count becomes 1, then none is found and count becomes 2.
        for (std::size_t from = 0; count < limit && count <= kAPMPMaxArrayLength; ++count) {
            const std::size_t at = text.find(separator, from);
            if (at == std::u16string::npos) {
                ++count;
                break;
            }
            from = at + separator.size();
        }
        count = std::min(count, limit);
    }
    // This check runs before any piece is built; if it passes, `count` fits in the array limit.
    if (count > kAPMPMaxArrayLength) {
        APMPSetError(error, kAPMPErrorValueTooLarge);
        return APMPUndefined();
    }
    std::vector<std::u16string> pieces;
    pieces.reserve(static_cast<std::size_t>(count));
    if (separator.empty()) {
        for (std::size_t i = 0; i < count; ++i) pieces.emplace_back(1, text[i]);
    } else {
        std::size_t from = 0;
        // The second pass repeats the same searches but keeps the substrings. The piece after the
        // last separator is the rest of the text, and pieces stop once `count` is reached, so a
        // limit of 2 on "a,b,c" gives "a" and "b".
        while (pieces.size() < count) {
            const std::size_t at = text.find(separator, from);
            if (at == std::u16string::npos) {
                pieces.push_back(text.substr(from));
                break;
            }
            pieces.push_back(text.substr(from, at - from));
            from = at + separator.size();
        }
    }
    return arrayOfTexts(std::move(pieces), scope, error);
}

enum class CaseMapping { Lower, Upper };

// No arguments are allowed. ICU case mapping can change the length, for example "ß" upper-cases to
// "SS", so the result goes through the length check.
APMPValueRef mapCase(const std::u16string& text, const Arguments& arguments, APMPErrorSlot& error,
                     CaseMapping mapping, const icu::Locale& locale) {
    if (!APMPCheckArgumentCount(arguments.size(), 0, error)) return APMPUndefined();
    icu::UnicodeString unicode(reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()));
    if (mapping == CaseMapping::Lower) {
        unicode.toLower(locale);
    } else {
        unicode.toUpper(locale);
    }
    return textResult(std::u16string(reinterpret_cast<const char16_t*>(unicode.getBuffer()),
                                     static_cast<std::size_t>(unicode.length())),
                      error);
}

APMPValueRef toLowerCase(const std::u16string& text, const Arguments& arguments, APMPScope&, APMPErrorSlot& error) {
    // The plain variants use the root locale, so their result does not depend on the process; the
    // locale variants use ICU's default locale.
    return mapCase(text, arguments, error, CaseMapping::Lower, icu::Locale::getRoot());
}
APMPValueRef toUpperCase(const std::u16string& text, const Arguments& arguments, APMPScope&, APMPErrorSlot& error) {
    return mapCase(text, arguments, error, CaseMapping::Upper, icu::Locale::getRoot());
}
APMPValueRef toLocaleLowerCase(const std::u16string& text, const Arguments& arguments, APMPScope&,
                               APMPErrorSlot& error) {
    return mapCase(text, arguments, error, CaseMapping::Lower, icu::Locale::getDefault());
}
APMPValueRef toLocaleUpperCase(const std::u16string& text, const Arguments& arguments, APMPScope&,
                               APMPErrorSlot& error) {
    return mapCase(text, arguments, error, CaseMapping::Upper, icu::Locale::getDefault());
}

APMPValueRef toString(const std::u16string& text, const Arguments& arguments, APMPScope&, APMPErrorSlot& error) {
    if (!APMPCheckArgumentCount(arguments.size(), 0, error)) return APMPUndefined();
    return APMPString(text);
}

// White space and line breaks: the space, line and paragraph separators, tab
// to carriage return, and the next-line character.
bool isWhitespaceOrNewline(char16_t c) {
    // The explicit range is tab, line feed, vertical tab, form feed and carriage return. The ICU
    // categories add space, line and paragraph separators, which include the no-break space.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    const std::int8_t type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// Leading and trailing whitespace is dropped from both ends. A text made only of whitespace
// becomes the empty string.
APMPValueRef trim(const std::u16string& text, const Arguments& arguments, APMPScope&, APMPErrorSlot& error) {
    if (!APMPCheckArgumentCount(arguments.size(), 0, error)) return APMPUndefined();
    std::size_t begin = 0, end = text.size();
    while (begin < end && isWhitespaceOrNewline(text[begin])) ++begin;
    while (end > begin && isWhitespaceOrNewline(text[end - 1])) --end;
    return APMPString(text.substr(begin, end - begin));
}

}  // namespace

// Each method name maps to its handler; these names are the only string methods this evaluator
// answers.
APMPStringCommandEvaluator::APMPStringCommandEvaluator()
    : _handlers{
          {u"charAt", charAt},
          {u"concat", concat},
          {u"hasOwnProperty", hasOwnProperty},
          {u"indexOf", indexOf},
          {u"lastIndexOf", lastIndexOf},
          {u"match", match},
          {u"replace", replace},
          {u"search", search},
          {u"slice", slice},
          {u"split", split},
          {u"substring", substring},
          {u"toLowerCase", toLowerCase},
          {u"toLocaleLowerCase", toLocaleLowerCase},
          {u"toUpperCase", toUpperCase},
          {u"toLocaleUpperCase", toLocaleUpperCase},
          {u"toString", toString},
          {u"trim", trim},
      } {}

const APMPStringCommandEvaluator& APMPStringCommandEvaluator::sharedInstance() {
    // A function-local static is initialized once, even under concurrent first calls, and is never
    // deleted, so the reference stays valid until the process exits.
    static const APMPStringCommandEvaluator* instance = new APMPStringCommandEvaluator;
    return *instance;
}

APMPValueRef APMPStringCommandEvaluator::evaluateCommand(const std::u16string& name, const std::u16string& text,
                                                         APMPValueSpan arguments, APMPScope& scope,
                                                         APMPErrorSlot& error) const {
    // The method is looked up by `name` in the handler table and receives `text` as its receiver.
    return APMPCallMethod(_handlers, name, text, arguments, scope, error);
}
