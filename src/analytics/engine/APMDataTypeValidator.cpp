/*
 * Implements the validator's checks as layers. isValidString tests presence, type, UTF-8 and
 * length. isValidInternalName adds the rule that every character is a letter, decimal digit or
 * underscore, and isValidPublicName adds a leading letter. The public event, parameter and user
 * property name checks add reserved names and prefixes on top. Typed values go through the string
 * rules only when they hold text, and the per-purpose wrappers supply the limits, with event
 * parameter value limits fetched from the current remote configuration at each call. Each failing
 * step writes its failure code and returns at once, so a caller sees only the first rule broken.
 */
#include "analytics/engine/APMDataTypeValidator.h"

#include <unicode/uchar.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/engine/APMEngineServices.h"
#include "analytics/engine/APMEventNames.h"
#include "analytics/engine/APMUTF32String.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "analytics/foundation/APMNameTables.h"
#include "analytics/foundation/APMReservedNames.h"

namespace {

// A name starting with any of these is refused by the public event, parameter and user property
// name checks; the comparison is exact and case-sensitive.
constexpr const char* kReservedPrefixes[] = {"rozivide_", "rureri_", "ra_"};
// User properties whose values may be longer than the others'.
constexpr const char* kLongValueUserProperties[] = {"_id", "_rbraid", "_psmvalue"};

// Indexed by the Kind value, so the order must follow the enum: kind 3 gives "Event parameter
// value". A new kind needs its prefix at the same position, or prefixForKind falls back to
// "Object".
constexpr const char* kKindPrefixes[] = {
    "Event name",
    "Event origin",
    "Event parameter name",
    "Event parameter value",
    "User property name",
    "User property value",
    "Screen parameter value",
    "Conditional user property origin",
    "Conditional user property name",
    "Conditional user property value",
};

// Message codes.
constexpr std::int64_t kStringRuleCode = 13000;
// kStringRuleCode above covers wrong type, too long and too short alike, while this code is used
// only for a null or empty string.
constexpr std::int64_t kMissingStringCode = 13001;
constexpr std::int64_t kNameCharactersCode = 13002;
constexpr std::int64_t kNameFirstLetterCode = 13003;
constexpr std::int64_t kMissingValueCode = 13004;
constexpr std::int64_t kNotAValueCode = 13005;
constexpr std::int64_t kReservedEventNameCode = 13006;
constexpr std::int64_t kReservedEventNamePrefixCode = 13007;
constexpr std::int64_t kReservedParameterPrefixCode = 13008;
constexpr std::int64_t kReservedUserPropertyNameCode = 13009;
constexpr std::int64_t kReservedUserPropertyPrefixCode = 13010;
constexpr std::int64_t kNotNumericCode = 13011;
constexpr std::int64_t kCurrencyCodeMessageCode = 13012;
constexpr std::int64_t kArrayParameterCode = 13013;
constexpr std::int64_t kArrayItemCode = 13014;

// Event parameter values and user property values log at level 3; every other kind, screen and
// conditional user property values included, logs at level 0.
constexpr std::int64_t kErrorLevel = 0;
constexpr std::int64_t kValueLevel = 3;

// Only these two kinds count as values, so screen parameter and conditional user property values
// are logged as errors and still get the empty-string message that isValidString skips for these
// two.
bool isValueKind(int kind) {
    return kind == APMDataTypeValidator::kEventParameterValue || kind == APMDataTypeValidator::kUserPropertyValue;
}

// Values are warnings; everything else is an error.
std::int64_t levelForKind(int kind) { return isValueKind(kind) ? kValueLevel : kErrorLevel; }

// The out-parameter is optional; a null pointer only skips the write.
void setFailure(int* failureCode, int code) {
    if (failureCode) *failureCode = code;
}

void log(std::int64_t level, std::int64_t code, const std::string& message) {
    APMCurrentMonitor()->logWithLevel(level, code, message);
}

void log(std::int64_t level, std::int64_t code, const std::string& message, const APMLogContext& context) {
    APMCurrentMonitor()->logWithLevel(level, code, message, context);
}

// Sizes the buffer with a first snprintf call that writes nothing, then formats into it; e.g. " is
// too long. The maximum supported length is %lld" with 40 yields that sentence ending in 40. The
// pattern must take exactly one long long.
std::string format(const char* pattern, long long number) {
    std::vector<char> buffer(std::snprintf(nullptr, 0, pattern, number) + 1);
    std::snprintf(buffer.data(), buffer.size(), pattern, number);
    return std::string(buffer.data());
}

// Texts are logged as repaired UTF-8 and anything else as its JSON form, so a wrong-type object
// still shows up in the log.
APMLogContext contextOf(const rt::Value& object) {
    if (auto text = object.asString()) return APMRepairedUTF8(*text);
    return APMLogContext::other(object.toJSON());
}

// Letters of every script, without the combining marks that only modify a
// letter before them.
bool isLetter(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0; }

// Digits are any Unicode decimal digit, not only ASCII 0 to 9; e.g. "é1_" passes, while "a-b" or
// "a b" does not.
bool isNameCharacter(char32_t c) {
    return isLetter(c) || u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER || c == U'_';
}

// Code points of a text already known to be UTF-8.
std::vector<char32_t> codePoints(const std::string& text) {
    // A failed decode yields no code points; both callers reach this only after isValidString has
    // accepted the text as UTF-8.
    return APMCodePoints(text).value_or(std::vector<char32_t>{});
}

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::shared_ptr<APMRemoteConfig> remoteConfig() { return APMEngineServices::current()->remoteConfig(); }

// A negative configured limit is clamped to 0, after which every non-empty string value fails as
// too long.
std::size_t maxPublicValueLength() {
    return static_cast<std::size_t>(std::max(0, remoteConfig()->maxPublicEventParameterValueLength()));
}

std::size_t maxInternalValueLength() {
    return static_cast<std::size_t>(std::max(0, remoteConfig()->maxInternalEventParameterValueLength()));
}

}  // namespace

// Out-of-range kinds, negative ones included, get "Object" instead of indexing past the table.
std::string APMDataTypeValidator::prefixForKind(int kind) {
    if (kind < 0 || kind >= static_cast<int>(std::size(kKindPrefixes))) return "Object";
    return kKindPrefixes[kind];
}

// A non-text name has no prefix and gives false; this check neither logs nor sets a failure code,
// its callers do.
bool APMDataTypeValidator::hasReservedPrefixes(const rt::Value& name) {
    const auto text = name.asString();
    if (!text) return false;
    for (const char* prefix : kReservedPrefixes) {
        if (startsWith(*text, prefix)) return true;
    }
    return false;
}

// Checks run in a fixed order and stop at the first failure: null, not text or not UTF-8, empty,
// too long, too short. With minLength 1 and maxLength 40, "" is kMissing, a 41-character text
// kTooLong and a 40-character text passes; lengths are code points from apm_UTF32Length, not
// bytes.
bool APMDataTypeValidator::isValidString(const rt::Value& object, std::size_t minLength, std::size_t maxLength,
                                         int type, int* failureCode) {
    setFailure(failureCode, kNoFailure);
    const std::string prefix = prefixForKind(type);
    const std::int64_t level = levelForKind(type);
    if (object.isNull()) {
        setFailure(failureCode, kMissing);
        log(level, kMissingStringCode, prefix + " is required and can't be nil");
        return false;
    }
    const auto text = object.asString();
    // Bytes that are not UTF-8 are no text at all.
    const auto length = text ? apm_UTF32Length(*text) : std::nullopt;
    if (!length) {
        setFailure(failureCode, kWrongType);
        log(level, kStringRuleCode, prefix + " must be of type NSString", contextOf(object));
        return false;
    }
    // An empty text is reported as missing rather than too short; with minLength 0 it falls
    // through and passes every later test.
    if (*length == 0 && minLength >= 1) {
        setFailure(failureCode, kMissing);
        if (!isValueKind(type)) log(level, kMissingStringCode, prefix + " is required and can't be empty");
        return false;
    }
    if (*length > maxLength) {
        setFailure(failureCode, kTooLong);
        log(level, kStringRuleCode,
            prefix + format(" is too long. The maximum supported length is %lld", static_cast<long long>(maxLength)),
            *text);
        return false;
    }
    // Reached only when minLength is above 1, since an empty text was handled above; no caller in
    // this file passes more than 1.
    if (*length < minLength) {
        setFailure(failureCode, kTooShort);
        log(level, kStringRuleCode,
            prefix + format(" is too short. The minimum supported length is %lld", static_cast<long long>(minLength)));
        return false;
    }
    return true;
}

// The character scan runs only after isValidString succeeded, so asString here holds UTF-8 text;
// the first disallowed code point ends the scan.
bool APMDataTypeValidator::isValidInternalName(const rt::Value& name, std::size_t maxLength, int type,
                                               int* failureCode) {
    if (!isValidString(name, 1, maxLength, type, failureCode)) return false;
    for (char32_t c : codePoints(*name.asString())) {
        if (!isNameCharacter(c)) {
            setFailure(failureCode, kBadCharacters);
            log(kErrorLevel, kNameCharactersCode,
                prefixForKind(type) + " must contain only letters, numbers, or underscores", contextOf(name));
            return false;
        }
    }
    return true;
}

// Builds on the internal rules, so a bad character fails there with code 13002 before the
// leading-letter test; "1abc" and "_abc" pass the character test but fail here with kBadCharacters
// and code 13003.
bool APMDataTypeValidator::isValidPublicName(const rt::Value& name, std::size_t maxLength, int type,
                                             int* failureCode) {
    if (!isValidInternalName(name, maxLength, type, failureCode)) return false;
    const auto points = codePoints(*name.asString());
    if (points.empty() || !isLetter(points.front())) {
        setFailure(failureCode, kBadCharacters);
        log(kErrorLevel, kNameFirstLetterCode, prefixForKind(type) + " must start with a letter", contextOf(name));
        return false;
    }
    return true;
}

// Only text values are held to the length limits; numbers and other typed values are accepted as
// they are, whatever minLength says.
bool APMDataTypeValidator::isValidValue(const std::optional<APMValue>& value, std::size_t minLength,
                                        std::size_t maxLength, int type, int* failureCode) {
    setFailure(failureCode, kNoFailure);
    if (!value) {
        setFailure(failureCode, kMissing);
        log(kValueLevel, kMissingValueCode, prefixForKind(type) + " cannot be nil");
        return false;
    }
    if (value->isString()) return isValidString(value->value(), minLength, maxLength, type, failureCode);
    return true;
}

// Both length arguments are ignored: a non-null plain object always fails with kWrongType, since
// only typed values are accepted.
bool APMDataTypeValidator::isValidValue(const rt::Value& object, std::size_t, std::size_t, int type,
                                        int* failureCode) {
    setFailure(failureCode, kNoFailure);
    if (object.isNull()) {
        setFailure(failureCode, kMissing);
        log(kValueLevel, kMissingValueCode, prefixForKind(type) + " cannot be nil");
        return false;
    }
    setFailure(failureCode, kWrongType);
    log(kValueLevel, kNotAValueCode, prefixForKind(type) + " must be a APMValue instance. value",
        APMLogContext::other(object.toJSON()));
    return false;
}

// The screen-view event name is accepted before the reserved checks, so neither the name table nor
// the prefixes can refuse it. Other names in the public-to-internal table are refused unless they
// are also in the allowed reserved list.
bool APMDataTypeValidator::isValidPublicEventName(const rt::Value& name, int* failureCode) {
    if (!isValidPublicName(name, kMaxEventNameLength, kEventName, failureCode)) return false;
    const std::string text = *name.asString();
    if (text == kScreenViewEventName) return true;
    if (APMPublicToInternalEventNames().count(text) != 0 && APMAllowedReservedPublicEventNames().count(text) == 0) {
        setFailure(failureCode, kReserved);
        log(kErrorLevel, kReservedEventNameCode, "Event name is reserved. Ignoring event", text);
        return false;
    }
    if (hasReservedPrefixes(name)) {
        setFailure(failureCode, kReserved);
        log(kErrorLevel, kReservedEventNamePrefixCode, "Event name uses reserved prefix. Ignoring event", text);
        return false;
    }
    return true;
}

bool APMDataTypeValidator::isValidPublicEventParameterName(const rt::Value& name, int* failureCode) {
    if (!isValidPublicName(name, kMaxEventParameterNameLength, kEventParameterName, failureCode)) return false;
    if (hasReservedPrefixes(name)) {
        setFailure(failureCode, kReserved);
        log(kErrorLevel, kReservedParameterPrefixCode, "Parameter name uses reserved prefix. Ignoring parameter",
            *name.asString());
        return false;
    }
    return true;
}

bool APMDataTypeValidator::isValidPublicEventParameterValue(const std::optional<APMValue>& value, int* failureCode) {
    return isValidValue(value, 0, maxPublicValueLength(), kEventParameterValue, failureCode);
}

bool APMDataTypeValidator::isValidInternalEventOrigin(const rt::Value& origin, int* failureCode) {
    return isValidInternalName(origin, kMaxOriginLength, kEventOrigin, failureCode);
}

// Null and empty text fail as kMissing without a log message, and a text lacking the suffix fails
// as kNotForwardedOrigin, also silently; a non-text object goes to isValidString, which logs it as
// the wrong type.
bool APMDataTypeValidator::isValidForwardedEventOrigin(const rt::Value& origin, int* failureCode) {
    setFailure(failureCode, kNoFailure);
    const auto text = origin.asString();
    if (origin.isNull() || (text && text->empty())) {
        setFailure(failureCode, kMissing);
        return false;
    }
    if (!text) return isValidString(origin, 1, kMaxOriginLength, kEventOrigin, failureCode);
    // The suffix is compared by bytes and stripped before the name check, so the 32-character
    // limit applies to the stem: "app+rtm" validates "app", and "+rtm" alone leaves an empty stem
    // that fails as kMissing.
    const std::string suffix = kForwardedOriginSuffix;
    if (text->size() < suffix.size() || text->compare(text->size() - suffix.size(), suffix.size(), suffix) != 0) {
        setFailure(failureCode, kNotForwardedOrigin);
        return false;
    }
    return isValidInternalName(text->substr(0, text->size() - suffix.size()), kMaxOriginLength, kEventOrigin,
                               failureCode);
}

bool APMDataTypeValidator::isValidInternalEventName(const rt::Value& name, int* failureCode) {
    return isValidInternalName(name, kMaxEventNameLength, kEventName, failureCode);
}

bool APMDataTypeValidator::isValidInternalEventParameterName(const rt::Value& name, int* failureCode) {
    return isValidInternalName(name, kMaxEventParameterNameLength, kEventParameterName, failureCode);
}

bool APMDataTypeValidator::isValidInternalEventParameterValue(const std::optional<APMValue>& value,
                                                              int* failureCode) {
    // Same checks as the public value, but with the internal length limit from the remote
    // configuration.
    return isValidValue(value, 0, maxInternalValueLength(), kEventParameterValue, failureCode);
}

// Unlike event names, any name in the public-to-internal user property table is refused; there is
// no allow list.
bool APMDataTypeValidator::isValidPublicUserAttributeName(const rt::Value& name, int* failureCode) {
    if (!isValidPublicName(name, kMaxUserPropertyNameLength, kUserPropertyName, failureCode)) return false;
    const std::string text = *name.asString();
    if (APMPublicToInternalUserPropertyNames().count(text) != 0) {
        setFailure(failureCode, kReserved);
        log(kErrorLevel, kReservedUserPropertyNameCode, "User property name is reserved. Ignoring user property", text);
        return false;
    }
    if (hasReservedPrefixes(name)) {
        setFailure(failureCode, kReserved);
        log(kErrorLevel, kReservedUserPropertyPrefixCode,
            "User property name uses reserved prefix. Ignoring user property", text);
        return false;
    }
    return true;
}

// A text value needs at least one character here, whereas event parameter values may be empty.
bool APMDataTypeValidator::isValidPublicUserAttributeValue(const std::optional<APMValue>& value, int* failureCode) {
    return isValidValue(value, 1, kMaxUserPropertyValueLength, kUserPropertyValue, failureCode);
}

bool APMDataTypeValidator::isValidInternalUserAttributeName(const rt::Value& name, int* failureCode) {
    return isValidInternalName(name, kMaxUserPropertyNameLength, kUserPropertyName, failureCode);
}

// The names in kLongValueUserProperties get 256 characters instead of 36, matched exactly and
// case-sensitively; the loop keeps going after a match, which only sets the same limit again.
bool APMDataTypeValidator::isValidInternalUserAttributeValue(const std::optional<APMValue>& value,
                                                             const std::string& name, int* failureCode) {
    std::size_t maxLength = kMaxUserPropertyValueLength;
    for (const char* longName : kLongValueUserProperties) {
        if (name == longName) maxLength = kMaxLongUserPropertyValueLength;
    }
    return isValidValue(value, 1, maxLength, kUserPropertyValue, failureCode);
}

// A screen parameter value is a plain object that must be non-empty text; its upper limit is the
// public event parameter value limit.
bool APMDataTypeValidator::isValidScreenParameterValue(const rt::Value& value, int* failureCode) {
    return isValidString(value, 1, maxPublicValueLength(), kScreenParameterValue, failureCode);
}

bool APMDataTypeValidator::isValidConditionalUserPropertyOrigin(const rt::Value& origin, int* failureCode) {
    return isValidInternalName(origin, kMaxOriginLength, kConditionalUserPropertyOrigin, failureCode);
}

bool APMDataTypeValidator::isValidConditionalUserPropertyName(const rt::Value& name, int* failureCode) {
    return isValidInternalName(name, kMaxUserPropertyNameLength, kConditionalUserPropertyName, failureCode);
}

bool APMDataTypeValidator::isValidConditionalUserPropertyValue(const std::optional<APMValue>& value,
                                                               int* failureCode) {
    return isValidValue(value, 1, kMaxUserPropertyValueLength, kConditionalUserPropertyValue, failureCode);
}

// Only int64 and double values count as numeric; a text holding digits, such as "12", fails.
bool APMDataTypeValidator::isValidNumericValue(const std::optional<APMValue>& value, int* failureCode) {
    setFailure(failureCode, kNoFailure);
    if (value && (value->isInt64() || value->isDouble())) return true;
    setFailure(failureCode, kNotNumeric);
    log(kValueLevel, kNotNumericCode,
        prefixForKind(kEventParameterValue) + " must be specified with a numeric type. value",
        value ? contextOf(value->value()) : APMLogContext());
    return false;
}

// Valid means exactly three code points, each a letter of any script, so "USD" and "usd" pass
// while "US1", "US" or a text that is not UTF-8 fail; the code is not looked up in any currency
// list.
bool APMDataTypeValidator::isValidCurrencyCode(const std::optional<APMValue>& value, int* failureCode) {
    setFailure(failureCode, kNoFailure);
    bool valid = false;
    if (value && value->isString()) {
        if (auto points = APMCodePoints(value->stringValue().value_or(""))) {
            valid = points->size() == kCurrencyCodeLength;
            for (char32_t c : *points) valid = valid && isLetter(c);
        }
    }
    if (valid) return true;
    setFailure(failureCode, kNotCurrencyCode);
    log(kValueLevel, kCurrencyCodeMessageCode,
        prefixForKind(kEventParameterValue) +
            format(" must contain a %lld-letter ISO_4217 currency code. value", static_cast<long long>(kCurrencyCodeLength)),
        value ? contextOf(value->value()) : APMLogContext());
    return false;
}

// The first rule broken decides the failure code, in this order: nesting, a non-ecommerce event, a
// name other than "items", then too many items; 200 items are accepted, 201 are not.
bool APMDataTypeValidator::isValidArrayParamForEvent(const std::string& eventName, const std::string& paramName,
                                                     std::size_t arrayCount, bool isNestedArrayParam,
                                                     int* failureCode) {
    setFailure(failureCode, kNoFailure);
    if (isNestedArrayParam) {
        setFailure(failureCode, kNestedArray);
        log(kErrorLevel, kArrayParameterCode, "Nested array parameters are not allowed. Name",
            APMRepairedUTF8(paramName));
        return false;
    }
    if (!APMIsEcommerceEvent(eventName)) {
        setFailure(failureCode, kArrayOnNonEcommerceEvent);
        log(kErrorLevel, kArrayParameterCode,
            "Only ecommerce events are allowed to contain array parameters. Invalid ecommerce name",
            APMRepairedUTF8(eventName));
        return false;
    }
    if (paramName != kItemsParameterName) {
        setFailure(failureCode, kArrayNotNamedItems);
        log(kErrorLevel, kArrayParameterCode,
            prefixForKind(kEventParameterName) +
                " is an invalid ecommerce items. The name of array parameters for ecommerce should be \"" +
                kItemsParameterName + "\". Invalid parameter name",
            APMRepairedUTF8(paramName));
        return false;
    }
    if (arrayCount > kMaxArrayItems) {
        setFailure(failureCode, kTooManyItems);
        log(kErrorLevel, kArrayParameterCode,
            format("Array parameter has too many items. The maximum number of supported items is %lld. Invalid array size",
                   static_cast<long long>(kMaxArrayItems)),
            static_cast<long long>(arrayCount));
        return false;
    }
    return true;
}

// Any dictionary passes, whatever it contains; its entries are not checked here.
bool APMDataTypeValidator::isValidArrayParamItem(const rt::Value& item, int* failureCode) {
    setFailure(failureCode, kNoFailure);
    if (item.asDictionary()) return true;
    setFailure(failureCode, kArrayItemNotDictionary);
    log(kErrorLevel, kArrayItemCode, "Array param must be a dictionary. Parameters", APMLogContext::other(item.toJSON()));
    return false;
}
