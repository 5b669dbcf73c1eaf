/*
 * Evaluates audience filters against logged events and user properties, and validates whole
 * audience definitions before they are used. Each evaluator returns a three-way answer: true,
 * false, or nothing, which means the filter could not be evaluated. An event filter is first
 * decoded into APMEventFilterParts. APMEvaluateEventFilter then checks the event name, compares
 * the count filter against the event's aggregates, and passes each parameter filter to
 * evaluateFilter, which sends the value to a number or string comparison. Decoded parts keep the
 * parsed number comparison values, so later evaluations of the same parts skip validation and
 * parsing. APMIsValidAudience checks a definition against limits from remote config and reports
 * the first problem through the error.
 */
#include "analytics/engine/APMAudienceFilters.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/engine/APMEngineServices.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/proto/APMPBSlots.h"
#include "analytics/storage/APMEventAggregates.h"
#include "analytics/storage/APMUserAttribute.h"

namespace {

// Monitor levels of this file.

// How many representable doubles an equal-to comparison of doubles allows
// on either side of the comparison value (exclusive bound).
constexpr int kDoubleEqualitySteps = 2;

APMLazyMonitor monitor() { return {}; }

// Log context naming the message's class, or "nil" when there is no message.
APMLogContext describe(const NANOMessageBase* message) {
    return APMLogContext::other(message ? message->className() : std::string("nil"));
}

APMLogContext describe(const APMValue& value) { return APMLogContext::other(value.description()); }

// Returns nothing when the slot is unset rather than an empty string, so callers can tell a
// missing field from an empty one.
std::optional<std::string> stringField(const NANOMessageBase* message, std::int32_t slot) {
    if (!APMPBHasField(message, slot)) return std::nullopt;
    return APMPBGetString(message, slot);
}

bool isNonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }

// The parsed comparison values of one number filter during one evaluation.
struct APMAudienceComparisonValues {
    // Cleared by the parse step as soon as a needed comparison value fails to parse; the optionals
    // below count only while this stays true.
    bool valid = true;
    std::optional<APMDecimalNumber> comparisonValue;
    std::optional<APMDecimalNumber> minComparisonValue;
    std::optional<APMDecimalNumber> maxComparisonValue;
};

std::int32_t comparisonTypeOf(const APMPBNumberFilter* filter) {
    return APMPBGetInt32(filter, APMNumberFilterSlot::kComparisonType);
}

// These types read the single comparison value slot; Between reads the minimum and maximum slots
// instead.
bool isSingleValueComparison(std::int32_t type) {
    return type == static_cast<std::int32_t>(APMNumberFilterComparisonType::LessThan) ||
           type == static_cast<std::int32_t>(APMNumberFilterComparisonType::GreaterThan) ||
           type == static_cast<std::int32_t>(APMNumberFilterComparisonType::Equal);
}

// Callers must have filled the optionals the type reads: comparison for the single-value types,
// minimum and maximum for Between. `order` returns negative, zero or positive. Between is
// inclusive at both ends, e.g. min 1, max 5 and value 5 gives 1<=5 and 5<=5, so true. Any other
// type yields nothing.
template <class T>
std::optional<bool> compare(std::int32_t type, const T& value, const std::optional<T>& comparison,
                            const std::optional<T>& minimum, const std::optional<T>& maximum,
                            int (*order)(const T&, const T&)) {
    switch (static_cast<APMNumberFilterComparisonType>(type)) {
        case APMNumberFilterComparisonType::LessThan: return order(value, *comparison) < 0;
        case APMNumberFilterComparisonType::GreaterThan: return order(value, *comparison) > 0;
        case APMNumberFilterComparisonType::Equal: return order(value, *comparison) == 0;
        case APMNumberFilterComparisonType::Between: return order(*minimum, value) <= 0 && order(value, *maximum) <= 0;
        default: return std::nullopt;
    }
}

int decimalOrder(const APMDecimalNumber& a, const APMDecimalNumber& b) { return a.compare(b); }

// The comparison text read as the en_US number formatter with the positive
// format "'+'#" reads it: an optional sign, digits and an optional fraction,
// independent of the process locale. Nothing for other text or a number
// beyond the double range.
std::optional<double> doubleFromComparisonString(const std::optional<std::string>& text) {
    // The sign is removed by hand because from_chars does not accept a leading '+', and
    // chars_format::fixed refuses exponent forms. For example "-2.5" sets negative, parses "2.5"
    // and returns -2.5. Out-of-range text makes from_chars report an error, and that also gives
    // nothing.
    if (!text || !APMIsDecimalNumberString(*text)) return std::nullopt;
    std::string_view digits = *text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    double value = 0;
    const auto [end, status] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed);
    if (status != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

icu::UnicodeString unicode(const std::string& text) { return icu::UnicodeString::fromUTF8(text); }

icu::UnicodeString folded(icu::UnicodeString text) {
    text.foldCase(U_FOLD_CASE_DEFAULT);
    return text;
}

bool caseInsensitiveEqual(const icu::UnicodeString& a, const icu::UnicodeString& b) {
    return a.caseCompare(b, U_FOLD_CASE_DEFAULT) == 0;
}

// Exact comparison of type 5 (and of each list entry of type 6): lengths in
// UTF-16 units must agree too.
bool matchesExactly(const icu::UnicodeString& string, const icu::UnicodeString& expression, bool caseSensitive) {
    // Case-insensitive comparison uses full case folding, which can equate strings of different
    // lengths (such as "ß" and "ss"); the length test rejects those pairs.
    if (caseSensitive) return string == expression;
    return string.length() == expression.length() && caseInsensitiveEqual(string, expression);
}

// The comparison values of a number filter that is valid and whose values
// parsed: nothing about them can change while the filter stays the same.
struct APMNumberComparison {
    // One of the comparison types accepted by APMIsValidNumberFilter; only those are ever stored
    // here.
    std::int32_t type = 0;
    std::optional<APMDecimalNumber> comparisonValue;
    std::optional<APMDecimalNumber> minComparisonValue;
    std::optional<APMDecimalNumber> maxComparisonValue;
};

// The nested messages of one value filter (APMPBFilter), read out once.
struct APMValueFilterParts {
    // Borrowed pointer: the caller keeps the message alive, for example the Parameter's message or
    // the filter passed to APMEvaluateFilter.
    const APMPBFilter* filter = nullptr;
    bool hasNumberFilter = false;
    bool hasStringFilter = false;
    std::shared_ptr<const APMPBNumberFilter> numberFilter;
    std::shared_ptr<const APMPBStringFilter> stringFilter;
    // Filled on the first decimal evaluation (string or integer values) and reused after that; the
    // double path neither reads nor fills it.
    std::optional<APMNumberComparison> comparison;           // once parsed
};

// A null filter leaves both flags false, so evaluateFilter later reports that the filter has
// neither a number nor a string filter.
APMValueFilterParts valueFilterPartsOf(const APMPBFilter* filter) {
    APMValueFilterParts parts;
    parts.filter = filter;
    parts.hasNumberFilter = filter && APMPBHasField(filter, APMFilterSlot::kNumberFilter);
    parts.hasStringFilter = filter && APMPBHasField(filter, APMFilterSlot::kStringFilter);
    if (parts.hasNumberFilter) {
        parts.numberFilter = APMPBGetMessage<APMPBNumberFilter>(filter, APMFilterSlot::kNumberFilter);
    }
    if (parts.hasStringFilter) {
        parts.stringFilter = APMPBGetMessage<APMPBStringFilter>(filter, APMFilterSlot::kStringFilter);
    }
    return parts;
}

std::optional<bool> evaluateFilter(APMValueFilterParts& parts, const APMValue* value);
// A filter's comparison values are parsed once when `remembered` keeps them.
std::optional<bool> evaluateNumberFilterWithDecimal(const APMPBNumberFilter* filter, const APMDecimalNumber& value,
                                                    std::optional<APMNumberComparison>* remembered);
std::optional<bool> evaluateNumberFilterWithInt64(const APMPBNumberFilter* filter, std::int64_t value,
                                                  std::optional<APMNumberComparison>* remembered);

}  // namespace

// Decoded form of one event filter. Its count comparison and each parameter's comparison are
// filled by the first evaluation that parses them, so one instance reused across events parses
// each filter once. Because evaluation writes into it, it is passed by non-const reference.
class APMEventFilterParts {
public:
    // Nothing when the event name slot is unset; evaluation then refuses every event name.
    std::optional<std::string> name;
    bool hasCountFilter = false;
    // Chooses the current session's count over the lifetime count when the count filter is
    // checked.
    bool sessionScoped = false;
    std::shared_ptr<const APMPBNumberFilter> countFilter;
    // Parsed once from countFilter by the first count evaluation.
    std::optional<APMNumberComparison> countComparison;
    struct Parameter {
        std::shared_ptr<NANOMessageBase> message;  // the APMPBFilter
        std::optional<std::string> name;
        // Its filter pointer refers into `message`, which keeps that object alive for as long as
        // this Parameter exists.
        APMValueFilterParts value;
    };
    std::vector<Parameter> parameters;
};

// A null filter yields empty parts with no name. Evaluation refuses those parts before it reads
// them.
std::shared_ptr<APMEventFilterParts> APMEventFilterPartsOf(const APMPBEventFilter* filter) {
    auto parts = std::make_shared<APMEventFilterParts>();
    if (!filter) return parts;
    parts->name = stringField(filter, APMEventFilterSlot::kEventName);
    parts->hasCountFilter = APMPBHasField(filter, APMEventFilterSlot::kCountFilter);
    parts->sessionScoped = APMPBGetBool(filter, APMEventFilterSlot::kSessionScoped);
    if (parts->hasCountFilter) {
        parts->countFilter = APMPBGetMessage<APMPBNumberFilter>(filter, APMEventFilterSlot::kCountFilter);
    }
    for (auto& message :
         APMPBGetRepeatedMessages(filter, APMEventFilterSlot::kParameterFilters, &APMPBFilter::messageClass())) {
        APMEventFilterParts::Parameter parameter;
        parameter.name = stringField(message.get(), APMFilterSlot::kParameterName);
        parameter.value = valueFilterPartsOf(static_cast<const APMPBFilter*>(message.get()));
        // The name and value parts are read before the move, because message.get() is null
        // afterwards; the moved pointer keeps alive the object that value.filter points into.
        parameter.message = std::move(message);
        parts->parameters.push_back(std::move(parameter));
    }
    return parts;
}

// MARK: - Event and property filters

std::optional<bool> APMEvaluateEventFilter(const APMPBEventFilter* filter, const std::string& eventName,
                                           const APMParameters& parameters, const APMEventAggregates* aggregates) {
    // The parts live only for this call, so nothing parsed here is kept for later calls.
    auto parts = APMEventFilterPartsOf(filter);
    return APMEvaluateEventFilter(filter, *parts, eventName, parameters, aggregates);
}

std::optional<bool> APMEvaluateEventFilter(const APMPBEventFilter* filter, APMEventFilterParts& parts,
                                           const std::string& eventName, const APMParameters& parameters,
                                           const APMEventAggregates* aggregates) {
    auto log = monitor();
    if (!filter) {
        log->logWithLevel(kLevelCritical, 7004, "Event filter is nil. Audience filter will not be evaluated");
        return std::nullopt;
    }
    if (eventName.empty()) {
        log->logWithLevel(kLevelCritical, 7005, "Event name is nil. Audience filter will not be evaluated");
        return std::nullopt;
    }
    const auto& filterName = parts.name;
    // A name mismatch gives nothing instead of false: the filter does not apply to this event at
    // all.
    if (!filterName || *filterName != eventName) {
        log->logWithLevel(kLevelCritical, 7006,
                          "Event filter name does not match event name. Audience filter will not be evaluated",
                          filterName.value_or(""), eventName);
        return std::nullopt;
    }
    const bool hasCountFilter = parts.hasCountFilter;
    // A filter with only a name matches every event of that name, and the aggregates are never
    // read.
    if (!hasCountFilter && parts.parameters.empty()) return true;

    if (hasCountFilter) {
        // Aggregates are needed only when there is a count filter, and they must belong to the
        // same event.
        if (!aggregates || aggregates->name() != eventName) {
            log->logWithLevel(kLevelCritical, 7007,
                              "Event aggregates name does not match event name. Audience filter will not be evaluated",
                              aggregates ? aggregates->name() : std::string(), eventName);
            return std::nullopt;
        }
        const std::int64_t count = parts.sessionScoped ? aggregates->currentSessionCount() : aggregates->lifetimeCount();
        const auto result = evaluateNumberFilterWithInt64(parts.countFilter.get(), count, &parts.countComparison);
        // Stops at the first false or unevaluated result; parameter filters are then not checked.
        if (result != true) return result;
    }

    for (auto& parameterFilter : parts.parameters) {
        const auto& name = parameterFilter.name;
        if (!name) {
            log->logWithLevel(kLevelCritical, 7008,
                              "Event filter does not have parameter name. Audience filter will not be evaluated");
            return std::nullopt;
        }
        const auto parameter = parameters.find(*name);
        // A missing parameter leaves the filter unevaluated rather than false, and is logged only
        // as a warning.
        if (parameter == parameters.end()) {
            log->logWithLevel(kLevelWarning, 7009,
                              "Event does not have parameter required by filter. Audience filter will not be evaluated",
                              eventName, *name);
            return std::nullopt;
        }
        // A string parameter needs a string filter here, even when the number filter could read it
        // as a number. The property path has no such check, so numeric strings there do go to the
        // number filter.
        if (parameter->second.isString() && !parameterFilter.value.hasStringFilter) {
            log->logWithLevel(kLevelWarning, 7010,
                              "Event param is a string and the filter does not have a string filter. Audience filter "
                              "will not be evaluated. Event name, event params, filter",
                              eventName, *name, describe(parameterFilter.message.get()));
            return std::nullopt;
        }
        // A false or unevaluated parameter result ends the loop; true only when every parameter
        // filter returns true.
        const auto result = evaluateFilter(parameterFilter.value, &parameter->second);
        if (result != true) return result;
    }
    return true;
}

// Checks the filter and the attribute against each other, then evaluates the attribute's value
// with the nested value filter.
std::optional<bool> APMEvaluatePropertyFilter(const APMPBPropertyFilter* filter, const APMUserAttribute* attribute) {
    auto log = monitor();
    if (!filter) {
        log->logWithLevel(kLevelCritical, 7011, "Property filter is nil. Audience filter will not be evaluated");
        return std::nullopt;
    }
    if (!attribute) {
        log->logWithLevel(kLevelCritical, 7012, "User property is nil. Audience filter will not be evaluated");
        return std::nullopt;
    }
    const auto name = stringField(filter, APMPropertyFilterSlot::kPropertyName);
    if (!name || *name != attribute->name()) {
        log->logWithLevel(kLevelCritical, 7013,
                          "User property name does not match property filter name. Audience filter will not be "
                          "evaluated",
                          name.value_or(""), attribute->name());
        return std::nullopt;
    }
    if (!APMPBHasField(filter, APMPropertyFilterSlot::kFilter)) {
        log->logWithLevel(kLevelCritical, 7014,
                          "Property filter does not have filter. Audience filter will not be evaluated");
        return std::nullopt;
    }
    const APMValue& value = attribute->value();
    // Only string, 64-bit integer and double values can be evaluated; any other kind is refused
    // here, before the value filter is decoded.
    if (!value.isString() && !value.isInt64() && !value.isDouble()) {
        log->logWithLevel(kLevelCritical, 7015,
                          "Unknown user property type. Audience filter will not be evaluated. Property Name",
                          attribute->name());
        return std::nullopt;
    }
    // The parts are rebuilt on every call, so property filters parse their comparison values each
    // time.
    auto valueFilter = APMPBGetMessage<APMPBFilter>(filter, APMPropertyFilterSlot::kFilter);
    return APMEvaluateFilter(valueFilter.get(), &value);
}

std::optional<bool> APMEvaluateFilter(const APMPBFilter* filter, const APMValue* value) {
    auto parts = valueFilterPartsOf(filter);
    return evaluateFilter(parts, value);
}

namespace {

// A number filter wins when both are present. Strings go to the number filter as decimals, doubles
// as doubles, and integers as decimals. The complement flag inverts only a definite answer; an
// unevaluated result stays unevaluated.
std::optional<bool> evaluateFilter(APMValueFilterParts& parts, const APMValue* value) {
    auto log = monitor();
    const APMPBFilter* filter = parts.filter;
    const bool hasNumberFilter = parts.hasNumberFilter;
    const bool hasStringFilter = parts.hasStringFilter;
    if (!hasNumberFilter && !hasStringFilter) {
        log->logWithLevel(kLevelCritical, 7000,
                          "Filter has neither a number nor string filter. Audience filter will not be evaluated");
        return std::nullopt;
    }
    // A null value gives nothing silently, after the check on the filter itself has already been
    // made.
    if (!value) return std::nullopt;

    std::optional<bool> result;
    if (hasNumberFilter) {
        // A number filter takes precedence over a string filter.
        const APMPBNumberFilter* numberFilter = parts.numberFilter.get();
        if (value->isString()) {
            const std::string text = value->stringValue().value_or("");
            if (!APMIsDecimalNumberString(text)) {
                log->logWithLevel(kLevelWarning, 7001,
                                  "String value is not a numeric value. Audience filter will not be evaluated. Value, "
                                  "filter",
                                  text, describe(filter));
                return std::nullopt;
            }
            // Text that passed the numeric check can still fail to become a decimal; that also
            // leaves the filter unevaluated.
            const auto decimal = APMDecimalNumberFromString(text);
            if (!decimal) return std::nullopt;
            result = evaluateNumberFilterWithDecimal(numberFilter, *decimal, &parts.comparison);
        } else if (value->isDouble()) {
            const double number = value->doubleValue();
            // Infinities and NaN are refused before they reach the double comparison.
            if (!std::isfinite(number)) {
                log->logWithLevel(kLevelWarning, 7002,
                                  "Value is not within double range. Audience filter will not be evaluated",
                                  describe(*value));
                return std::nullopt;
            }
            // The double comparison parses its values on every call and does not use
            // parts.comparison.
            result = APMEvaluateNumberFilterWithDouble(numberFilter, number);
        } else if (value->isInt64()) {
            result = evaluateNumberFilterWithInt64(numberFilter, value->int64Value(), &parts.comparison);
        } else {
            return std::nullopt;
        }
    } else {
        if (!value->isString()) {
            log->logWithLevel(kLevelWarning, 7003, "Value is not a string. Audience filter will not be evaluated",
                              describe(*value));
            return std::nullopt;
        }
        result = APMEvaluateStringFilter(parts.stringFilter.get(), value->stringValue());
    }
    if (!result) return std::nullopt;
    // Complement applies after the comparison; e.g. a LessThan 5 filter with complement set gives
    // false for value 3.
    if (APMPBGetBool(filter, APMFilterSlot::kComplement)) return !*result;
    return result;
}

}  // namespace

// MARK: - Number filters

bool APMIsValidNumberFilter(const APMPBNumberFilter* filter) {
    // True only for LessThan, GreaterThan or Equal with a numeric comparison value, or Between
    // with numeric minimum and maximum. Each failure logs its own code.
    auto log = monitor();
    if (!filter || !APMPBHasField(filter, APMNumberFilterSlot::kComparisonType)) {
        log->logWithLevel(kLevelCritical, 8006, "Number filter has no comparison type");
        return false;
    }
    const std::int32_t type = comparisonTypeOf(filter);
    auto numeric = [&](std::int32_t slot) {
        const auto text = stringField(filter, slot);
        return text && APMIsDecimalNumberString(*text);
    };
    if (isSingleValueComparison(type)) {
        if (!numeric(APMNumberFilterSlot::kComparisonValue)) {
            log->logWithLevel(kLevelCritical, 8008, "Numeric filter does not have a valid comparison value. Filter",
                              describe(filter));
            return false;
        }
        return true;
    }
    if (type == static_cast<std::int32_t>(APMNumberFilterComparisonType::Between)) {
        // Both bounds are checked before returning, so a filter missing both logs two problems.
        bool valid = true;
        if (!numeric(APMNumberFilterSlot::kMinimum)) {
            log->logWithLevel(kLevelCritical, 8009, "Numeric filter does not have a valid min comparison value. Filter",
                              describe(filter));
            valid = false;
        }
        if (!numeric(APMNumberFilterSlot::kMaximum)) {
            log->logWithLevel(kLevelCritical, 8010, "Numeric filter does not have a valid max comparison value. Filter",
                              describe(filter));
            valid = false;
        }
        return valid;
    }
    // Unknown is reported apart from types outside the enumeration, which fall through to the last
    // log code.
    if (type == static_cast<std::int32_t>(APMNumberFilterComparisonType::Unknown)) {
        log->logWithLevel(kLevelCritical, 8007, "Number filter has unknown comparison type");
        return false;
    }
    log->logWithLevel(kLevelCritical, 8011, "Number filter has a real unknown comparison type");
    return false;
}

// No place to keep parsed values is given, so each call validates and parses again.
std::optional<bool> APMEvaluateNumberFilterWithInt64(const APMPBNumberFilter* filter, std::int64_t value) {
    return evaluateNumberFilterWithInt64(filter, value, nullptr);
}

std::optional<bool> APMEvaluateNumberFilterWithDecimal(const APMPBNumberFilter* filter, const APMDecimalNumber& value) {
    return evaluateNumberFilterWithDecimal(filter, value, nullptr);
}

namespace {

std::optional<bool> evaluateNumberFilterWithInt64(const APMPBNumberFilter* filter, std::int64_t value,
                                                  std::optional<APMNumberComparison>* remembered) {
    // Compared as decimals, so integers beyond 2^53 keep every digit.
    const auto decimal = APMDecimalNumber::fromString(std::to_string(value));
    // For example 9007199254740993 (2^53 + 1) would become 9007199254740992 as a double, but as a
    // decimal it keeps its last digit.
    if (!decimal) return std::nullopt;
    return evaluateNumberFilterWithDecimal(filter, *decimal, remembered);
}

std::optional<bool> evaluateNumberFilterWithDecimal(const APMPBNumberFilter* filter, const APMDecimalNumber& value,
                                                    std::optional<APMNumberComparison>* remembered) {
    // Stored values exist only after a filter passed validation and parsed, so the fast path skips
    // both, and any logging.
    if (remembered && *remembered) {
        // A valid filter whose values parsed reports nothing on the way.
        const APMNumberComparison& known = **remembered;
        return compare<APMDecimalNumber>(known.type, value, known.comparisonValue, known.minComparisonValue,
                                         known.maxComparisonValue, decimalOrder);
    }
    if (!APMIsValidNumberFilter(filter)) return std::nullopt;
    auto log = monitor();
    const std::int32_t type = comparisonTypeOf(filter);
    APMAudienceComparisonValues values;
    // On failure this logs the slot's own code and clears `values.valid`; the parsed value, or
    // nothing, is returned either way.
    auto parse = [&](std::int32_t slot, std::int64_t code, const char* message) -> std::optional<APMDecimalNumber> {
        auto number = APMDecimalNumberFromString(stringField(filter, slot).value_or(""));
        if (!number) {
            log->logWithLevel(kLevelCritical, code, message);
            values.valid = false;
        }
        return number;
    };
    // Validation leaves only the single-value types and Between, so the else branch is always
    // Between.
    if (isSingleValueComparison(type)) {
        values.comparisonValue =
            parse(APMNumberFilterSlot::kComparisonValue, 8002, "Number filter comparison value is not a number");
    } else {
        values.minComparisonValue =
            parse(APMNumberFilterSlot::kMinimum, 8004, "Number filter min comparison value is not a number");
        // The maximum is parsed only when the minimum parsed, so a bad minimum logs a single parse
        // error.
        if (values.valid) {
            values.maxComparisonValue =
                parse(APMNumberFilterSlot::kMaximum, 8005, "Number filter max comparison value is not a number");
        }
    }
    if (!values.valid) {
        log->logWithLevel(kLevelCritical, 8015,
                          "Parsed decimal number comparison values are not valid. Audience filter will not be "
                          "evaluated. Filter",
                          describe(filter));
        return std::nullopt;
    }
    // Saved only after success; a failing filter is validated and parsed again on every later
    // call.
    if (remembered) {
        *remembered = APMNumberComparison{type, values.comparisonValue, values.minComparisonValue,
                                          values.maxComparisonValue};
    }
    return compare<APMDecimalNumber>(type, value, values.comparisonValue, values.minComparisonValue,
                                     values.maxComparisonValue, decimalOrder);
}

}  // namespace

// Reads the comparison text as doubles on every call, independently of the decimal path's parsing,
// and keeps nothing between calls.
std::optional<bool> APMEvaluateNumberFilterWithDouble(const APMPBNumberFilter* filter, double value) {
    if (!APMIsValidNumberFilter(filter)) return std::nullopt;
    const std::int32_t type = comparisonTypeOf(filter);
    std::optional<double> comparison, minimum, maximum;
    bool readable = true;
    if (isSingleValueComparison(type)) {
        comparison = doubleFromComparisonString(stringField(filter, APMNumberFilterSlot::kComparisonValue));
        readable = comparison.has_value();
    } else {
        minimum = doubleFromComparisonString(stringField(filter, APMNumberFilterSlot::kMinimum));
        maximum = doubleFromComparisonString(stringField(filter, APMNumberFilterSlot::kMaximum));
        // Between needs both bounds readable as doubles; either one missing refuses the whole
        // filter.
        readable = minimum && maximum;
    }
    if (!readable) {
        monitor()->logWithLevel(kLevelCritical, 8012,
                                "Number filter is invalid, the comparison filter is not valid. Audience filter will "
                                "not be evaluated");
        return std::nullopt;
    }
    if (type == static_cast<std::int32_t>(APMNumberFilterComparisonType::Equal)) {
        // Doubles made by arithmetic rarely hit the comparison value exactly:
        // one representable step either way still counts as equal.
        double lower = *comparison, upper = *comparison;
        // The bounds move two steps out, and the test below is strict, so values within one step
        // count. For example 0.1 + 0.2 is one step above 0.3 and equals it here.
        for (int step = 0; step < kDoubleEqualitySteps; ++step) {
            lower = std::nextafter(lower, -std::numeric_limits<double>::infinity());
            upper = std::nextafter(upper, std::numeric_limits<double>::infinity());
        }
        return lower < value && value < upper;
    }
    // Less, greater or equal on plain doubles; NaN never reaches here because evaluateFilter
    // refuses non-finite values.
    return compare<double>(type, value, comparison, minimum, maximum,
                           [](const double& a, const double& b) { return a < b ? -1 : (a > b ? 1 : 0); });
}

// MARK: - String filters

bool APMIsValidStringFilter(const APMPBStringFilter* filter, std::unique_ptr<APMPRegularExpression>* expression) {
    // InList needs a non-empty expression list, Unknown is refused, and every other type needs an
    // expression. Only RegularExpression compiles its pattern, and only then is anything put into
    // `expression`.
    auto log = monitor();
    if (!filter || !APMPBHasField(filter, APMStringFilterSlot::kMatchType)) {
        log->logWithLevel(kLevelCritical, 9000, "String filter has no match type");
        return false;
    }
    const std::int32_t type = APMPBGetInt32(filter, APMStringFilterSlot::kMatchType);
    // An InList filter is judged by its list alone; its single expression slot is not checked.
    if (type == static_cast<std::int32_t>(APMStringFilterMatchType::InList)) {
        const auto list = APMPBGetRepeated(filter, APMStringFilterSlot::kExpressionList);
        if (!list || list->empty()) {
            log->logWithLevel(kLevelCritical, 9003, "String filter has no expression list");
            return false;
        }
        return true;
    }
    if (type == static_cast<std::int32_t>(APMStringFilterMatchType::Unknown)) {
        log->logWithLevel(kLevelCritical, 9001, "String filter has unknown match type");
        return false;
    }
    const auto pattern = stringField(filter, APMStringFilterSlot::kExpression);
    if (!pattern) {
        log->logWithLevel(kLevelCritical, 9002, "String filter has no expression");
        return false;
    }
    if (type != static_cast<std::int32_t>(APMStringFilterMatchType::RegularExpression)) return true;

    const bool caseSensitive = APMPBGetBool(filter, APMStringFilterSlot::kCaseSensitive);
    icu::UnicodeString utf16 = unicode(*pattern);
    APMPErrorSlot error;
    // The pattern goes in as UTF-16, and the last argument asks for case-insensitive matching when
    // the filter is not case sensitive.
    auto compiled = APMPRegularExpression::regularExpressionWithPattern(
        std::u16string(utf16.getBuffer(), static_cast<std::size_t>(utf16.length())), error, !caseSensitive);
    if (!compiled) {
        log->logWithLevel(kLevelCritical, 9004, "Unable to parse regular expression", describe(filter),
                          APMLogContext(error ? error->code : 0));
        return false;
    }
    // The compiled expression is handed out only on success; on failure `expression` is left as it
    // was.
    if (expression) *expression = std::move(compiled);
    return true;
}

// Validates on every call. For the regular expression type, that validation also compiles the
// pattern used below, so the pattern is compiled again on each evaluation.
std::optional<bool> APMEvaluateStringFilter(const APMPBStringFilter* filter, const std::optional<std::string>& string,
                                            double timeLimitSeconds) {
    auto log = monitor();
    if (!string) {
        log->logWithLevel(kLevelCritical, 9005, "Evaluation string is nil. Audience filter will not be evaluated");
        return std::nullopt;
    }
    std::unique_ptr<APMPRegularExpression> expression;
    if (!APMIsValidStringFilter(filter, &expression)) {
        log->logWithLevel(kLevelCritical, 9006, "String filter is invalid. Audience filter will not be evaluated");
        return std::nullopt;
    }
    const bool caseSensitive = APMPBGetBool(filter, APMStringFilterSlot::kCaseSensitive);
    const icu::UnicodeString subject = unicode(*string);
    // An unset expression reads as empty here; only the types checked by validation rely on the
    // expression being present.
    const icu::UnicodeString pattern = unicode(stringField(filter, APMStringFilterSlot::kExpression).value_or(""));

    switch (static_cast<APMStringFilterMatchType>(APMPBGetInt32(filter, APMStringFilterSlot::kMatchType))) {
        case APMStringFilterMatchType::RegularExpression: {
            APMPErrorSlot error;
            const std::u16string text(subject.getBuffer(), static_cast<std::size_t>(subject.length()));
            // `expression` is set because validation compiled it for this match type.
            const auto match = expression->firstMatchInString(text, error, timeLimitSeconds);
            // A match that failed, the time limit among the reasons, leaves
            // the filter unevaluated rather than false.
            if (error) return std::nullopt;
            return match.has_value();
        }
        case APMStringFilterMatchType::BeginsWith:
            if (caseSensitive) return subject.startsWith(pattern);
            // Both sides are folded, so case differences anywhere in the prefix are ignored.
            return folded(subject).startsWith(folded(pattern));
        case APMStringFilterMatchType::EndsWith:
            if (caseSensitive) return subject.endsWith(pattern);
            // Compares the subject's tail, taken at the pattern's UTF-16 length, so the
            // case-insensitive suffix must have the same length as the pattern.
            return subject.length() >= pattern.length() &&
                   caseInsensitiveEqual(subject.tempSubString(subject.length() - pattern.length()), pattern);
        case APMStringFilterMatchType::Contains:
            if (caseSensitive) return subject.indexOf(pattern) >= 0;
            return folded(subject).indexOf(folded(pattern)) >= 0;
        // Uses the same length-checked comparison as each list entry below.
        case APMStringFilterMatchType::Exact: return matchesExactly(subject, pattern, caseSensitive);
        case APMStringFilterMatchType::InList: {
            const auto list = APMPBGetRepeated(filter, APMStringFilterSlot::kExpressionList);
            // List entries that are not string values are skipped; the first entry that matches
            // returns true.
            for (const auto& entry : list.value_or(std::vector<APMPBObject>{})) {
                const auto* value = std::get_if<rt::Value>(&entry);
                const auto text = value ? value->asString() : std::nullopt;
                if (text && matchesExactly(subject, unicode(*text), caseSensitive)) return true;
            }
            return false;
        }
        // Match types outside those handled above evaluate to false, not to nothing.
        default: return false;
    }
}

// MARK: - Audience definitions

namespace {

// Sets the error with the code and description, and returns false so callers can return the result
// directly.
bool refuse(APMError* error, std::int64_t code, const std::string& description) {
    APMSetError(error, code, description);
    return false;
}

// Whether a value filter holds exactly one of a number and a string filter,
// and that one is valid. The descriptions name the kind of filter checked.
bool isValidValueFilter(const NANOMessageBase* filter, std::int64_t code, const std::string& kind,
                        const std::string& numberFilterDescription, APMError* error) {
    const bool hasNumber = APMPBHasField(filter, APMFilterSlot::kNumberFilter);
    const bool hasString = APMPBHasField(filter, APMFilterSlot::kStringFilter);
    // Having both filters or neither is refused in the same way.
    if (hasNumber == hasString) {
        return refuse(error, code, kind + " filter must have exactly one of number or string filter");
    }
    if (hasNumber) {
        auto number = APMPBGetMessage<APMPBNumberFilter>(filter, APMFilterSlot::kNumberFilter);
        if (!APMIsValidNumberFilter(number.get())) return refuse(error, code, numberFilterDescription);
    } else {
        auto string = APMPBGetMessage<APMPBStringFilter>(filter, APMFilterSlot::kStringFilter);
        // No expression pointer is passed, so a regular expression is compiled only to check it,
        // then dropped.
        if (!APMIsValidStringFilter(string.get())) {
            return refuse(error, code, kind + " filter has invalid string filter");
        }
    }
    return true;
}

// Takes a filter ID into the audience's set, or refuses it. `kind` is
// "event" or "property".
bool acceptFilterID(const NANOMessageBase* filter, std::int32_t slot, std::int32_t filterLimit,
                    std::set<std::int32_t>& filterIDs, std::int64_t code, const std::string& kind, APMError* error) {
    // Assumes `kind` is non-empty; the callers pass "event" or "property".
    std::string capitalized = kind;
    capitalized[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalized[0])));
    if (!APMPBHasField(filter, slot)) return refuse(error, code, "Missing " + kind + " filter ID");
    const std::int32_t id = APMPBGetInt32(filter, slot);
    // IDs must fall within [0, filterLimit); with a limit of 10, IDs 0 to 9 are accepted.
    if (id < 0 || id >= filterLimit) return refuse(error, code, capitalized + " filter ID is out of range");
    // A failed insert means the ID is already taken in this audience.
    if (!filterIDs.insert(id).second) return refuse(error, code, "Duplicate " + kind + " filter ID");
    return true;
}

}  // namespace

// Checks run in order and stop at the first failure, which becomes the error.
// `acceptedAudienceIDs` is only read to refuse a duplicate audience ID; it is not changed here.
bool APMIsValidAudience(const APMPBAudience* audience, const std::set<std::int32_t>& acceptedAudienceIDs,
                        APMError* error) {
    // The limits are read from remote config on each call.
    auto config = APMEngineServices::current()->remoteConfig();
    const std::int32_t filterLimit = config->maxFiltersPerAudience();
    const std::int32_t parameterLimit = config->maxParametersPerFilter();

    if (!audience || !APMPBHasField(audience, APMAudienceSlot::kID)) {
        return refuse(error, kAPMAudienceErrorCode, "Missing audience ID");
    }
    const std::int32_t audienceID = APMPBGetInt32(audience, APMAudienceSlot::kID);
    if (audienceID < 0) return refuse(error, kAPMAudienceErrorCode, "Audience ID is negative");
    if (acceptedAudienceIDs.count(audienceID)) return refuse(error, kAPMAudienceErrorCode, "Duplicate audience ID");

    const auto eventFilters =
        APMPBGetRepeatedMessages(audience, APMAudienceSlot::kEventFilters, &APMPBEventFilter::messageClass());
    const auto propertyFilters =
        APMPBGetRepeatedMessages(audience, APMAudienceSlot::kPropertyFilters, &APMPBPropertyFilter::messageClass());
    // The wire form cannot tell an absent repeated field from an empty one.
    if (eventFilters.empty() && propertyFilters.empty()) {
        return refuse(error, kAPMAudienceErrorCode, "Audience missing filters arrays");
    }
    const std::size_t filterCount = eventFilters.size() + propertyFilters.size();
    // A negative limit counts as zero. The audience has at least one filter by this point, so a
    // zero or negative limit refuses it.
    if (filterCount > static_cast<std::size_t>(std::max(0, filterLimit))) {
        return refuse(error, kAPMAudienceErrorCode, "Audience filter count out of range");
    }

    // One set serves event and property filters alike, so an event filter and a property filter
    // cannot share an ID.
    std::set<std::int32_t> filterIDs;
    for (const auto& filter : eventFilters) {
        const NANOMessageBase* eventFilter = filter.get();
        if (!isNonEmpty(stringField(eventFilter, APMEventFilterSlot::kEventName))) {
            return refuse(error, kAPMEventFilterErrorCode, "Event filter missing event name");
        }
        if (!acceptFilterID(eventFilter, APMEventFilterSlot::kFilterID, filterLimit, filterIDs,
                            kAPMEventFilterErrorCode, "event", error)) {
            return false;
        }
        if (APMPBHasField(eventFilter, APMEventFilterSlot::kCountFilter)) {
            auto countFilter = APMPBGetMessage<APMPBNumberFilter>(eventFilter, APMEventFilterSlot::kCountFilter);
            // Event counts are compared as integers, so a count filter flagged as float is
            // refused.
            if (APMPBGetBool(countFilter.get(), APMNumberFilterSlot::kFloat)) {
                return refuse(error, kAPMEventFilterErrorCode, "Event filter has float event count filter");
            }
            if (!APMIsValidNumberFilter(countFilter.get())) {
                return refuse(error, kAPMEventFilterErrorCode, "Event filter has invalid event count filter");
            }
        }
        const auto parameterFilters =
            APMPBGetRepeatedMessages(eventFilter, APMEventFilterSlot::kParameterFilters, &APMPBFilter::messageClass());
        // The parameter limit applies to each event filter on its own; a negative limit counts as
        // zero here too.
        if (parameterFilters.size() > static_cast<std::size_t>(std::max(0, parameterLimit))) {
            return refuse(error, kAPMEventFilterErrorCode, "Event filter parameters filters count out of range");
        }
        for (const auto& parameterFilter : parameterFilters) {
            if (!isNonEmpty(stringField(parameterFilter.get(), APMFilterSlot::kParameterName))) {
                return refuse(error, kAPMEventFilterErrorCode, "Event filter missing parameter name");
            }
            if (!isValidValueFilter(parameterFilter.get(), kAPMEventFilterErrorCode, "Event",
                                    "Event filter has invalid number filter", error)) {
                return false;
            }
        }
    }
    for (const auto& filter : propertyFilters) {
        const NANOMessageBase* propertyFilter = filter.get();
        if (!isNonEmpty(stringField(propertyFilter, APMPropertyFilterSlot::kPropertyName))) {
            return refuse(error, kAPMPropertyFilterErrorCode, "Property filter missing property name");
        }
        if (!acceptFilterID(propertyFilter, APMPropertyFilterSlot::kFilterID, filterLimit, filterIDs,
                            kAPMPropertyFilterErrorCode, "property", error)) {
            return false;
        }
        // Unlike an event filter, a property filter must carry a value filter.
        if (!APMPBHasField(propertyFilter, APMPropertyFilterSlot::kFilter)) {
            return refuse(error, kAPMPropertyFilterErrorCode, "Property filter has no filter");
        }
        auto valueFilter = APMPBGetMessage<APMPBFilter>(propertyFilter, APMPropertyFilterSlot::kFilter);
        if (!isValidValueFilter(valueFilter.get(), kAPMPropertyFilterErrorCode, "Property",
                                "Property filter has invalid number filter", error)) {
            return false;
        }
    }
    return true;
}
