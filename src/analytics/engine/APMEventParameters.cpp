/*
 * Cleans the parameters of logged events and of the items inside their arrays, and records each
 * fault either as error parameters on the event or as a separate internal error event.
 * APMSanitizedEventParameters checks every name and value with APMDataTypeValidator, converts
 * plain values to APMValue and passes plain arrays to sanitizedItemArray, which calls back into
 * APMSanitizedEventParameters once per item. It then trims custom parameters to limits read from
 * remote config. Faults collect in a separate map that is laid over the kept parameters at the
 * end. The error helpers share one rule: the first fault written is the one reported, and later
 * errors leave existing error fields alone.
 */
#include "analytics/engine/APMEventParameters.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/engine/APMAnalyticsFrontEnd.h"
#include "analytics/engine/APMDataTypeValidator.h"
#include "analytics/engine/APMEngineServices.h"
#include "analytics/engine/APMEventNames.h"
#include "analytics/engine/APMUTF32String.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "analytics/foundation/APMReservedNames.h"
#include "analytics/proto/APMPBFieldAccess.h"

namespace {

// Text recorded as the error name when the offending name is a null value.
constexpr const char* kNilName = "(nil)";
// Used below to recognise an error name that was already trimmed, so it is not trimmed a second
// time.
constexpr const char* kEllipsis = "...";

// Message codes.
constexpr std::int64_t kTrimDecodeFailedCode = 18001;
constexpr std::int64_t kNameNotTextCode = 18002;
constexpr std::int64_t kNameEmptyCode = 18003;
constexpr std::int64_t kCurrencyMissingCode = 18014;
constexpr std::int64_t kUnsupportedValueCode = 18015;
constexpr std::int64_t kItemCustomParametersCode = 18016;
constexpr std::int64_t kTooManyParametersCode = 18017;

// Looked up on every call, not cached, so these helpers always use the monitor and engine services
// current at that moment.
std::shared_ptr<APMMonitor> monitor() { return APMCurrentMonitor(); }
std::shared_ptr<APMRemoteConfig> remoteConfig() { return APMEngineServices::current()->remoteConfig(); }

// A negative configured limit becomes 0 rather than wrapping to a huge size_t.
std::size_t maxInternalValueLength() {
    return static_cast<std::size_t>(std::max(0, remoteConfig()->maxInternalEventParameterValueLength()));
}

// The length an error records for a value: UTF-32 characters of a text, the
// elements of an array, 0 for anything else.
std::int64_t lengthOfValue(const rt::Value& value) {
    // Text that is not valid UTF-8 is measured after repair, so the recorded length counts the
    // repaired characters.
    if (auto text = value.asString()) {
        if (auto length = apm_UTF32Length(*text)) return static_cast<std::int64_t>(*length);
        return static_cast<std::int64_t>(*apm_UTF32Length(APMRepairedUTF8(*text)));
    }
    // An array counts its elements, not their contents: a three-item array records 3.
    if (const auto* array = value.asArray()) return static_cast<std::int64_t>(array->size());
    return 0;
}

// Decides which plain values may become an APMValue; every other type is refused, and the caller
// drops that parameter with only a warning.
bool isConvertible(const rt::Value& value) {
    switch (value.type()) {
        case rt::Value::Type::Bool:
        case rt::Value::Type::Int:
        case rt::Value::Type::Double:
        case rt::Value::Type::Array:
            return true;
        case rt::Value::Type::String:
            // Bytes that are not UTF-8 are no text at all.
            return APMIsValidUTF8(*value.asString());
        default:
            return false;
    }
}

// Lists the names counted against a custom-parameter limit: names starting with "_" never count,
// and in an item the standard item parameters don't either, so "item_id" is free in an item but
// counts on an event.
std::vector<std::string> customNames(const APMParameters& parameters, bool isItem) {
    std::vector<std::string> names;
    for (const auto& [name, value] : parameters) {
        if (!APMIsPublicName(name)) continue;
        if (isItem && APMIsStandardItemParameter(name)) continue;
        names.push_back(name);
    }
    return names;  // sorted: the map's order is plain comparison
}

// Strips the APMValue wrappers so a sanitised item can sit inside a plain array value.
rt::Value::Dictionary plainDictionary(const APMParameters& parameters) {
    rt::Value::Dictionary dictionary;
    for (const auto& [name, value] : parameters) dictionary.emplace(name, value.value());
    return dictionary;
}

// The item-array rule: an array parameter must be the "items" of an
// ecommerce event, not inside an item, and hold dictionaries, each of which
// is sanitised as an item. More than the item limit keeps the first ones.
std::optional<APMValue> sanitizedItemArray(const rt::Value::Array& array, const std::string& parameterName,
                                           const std::string& eventName, APMParameters& additions, bool nested,
                                           bool isPublic, int* failureCode) {
    std::size_t count = array.size();
    // Too many elements is the only failure that still keeps a value: the array is cut to its
    // first kMaxArrayItems elements and failureCode stays set, so the caller also records
    // TooManyExtraParamEvents. Any other failure returns nothing, and the caller drops the
    // parameter.
    if (!APMDataTypeValidator::isValidArrayParamForEvent(eventName, parameterName, count, nested, failureCode)) {
        if (*failureCode != APMDataTypeValidator::kTooManyItems) return std::nullopt;
        count = APMDataTypeValidator::kMaxArrayItems;
    }
    rt::Value::Array kept;
    for (std::size_t index = 0; index < count; ++index) {
        const rt::Value& element = array[index];
        // A refused element is skipped; its error names the position, e.g. "items[3]" for the
        // fourth element, and is written only if no error is there yet.
        if (!APMDataTypeValidator::isValidArrayParamItem(element, nullptr)) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, "[%lu]", static_cast<unsigned long>(index));
            APMAddErrorToParameters(additions, APMCode(APMEventErrorCode::InvalidParameterValue),
                                    rt::Value(parameterName + suffix), kAPMErrorNameLimit, nullptr);
            continue;
        }
        // Each item goes through the full sanitiser with isItem true, so arrays inside it come
        // back here with nested true and the item custom limit applies. An empty item comes back
        // as nothing and is dropped without an error.
        auto item = APMSanitizedEventParameters(APMParameterObjectsFromDictionary(*element.asDictionary()), eventName,
                                                isPublic, true);
        if (item) kept.emplace_back(plainDictionary(*item));
    }
    // Even when every element was dropped, the result is an empty array rather than nothing, so
    // the parameter is kept.
    return APMValue(APMValueType::Array, rt::Value(std::move(kept)));
}

}  // namespace

// Wraps each typed value as an APMParameterObject, so typed and plain parameters share one map
// type.
APMParameterObjects APMParameterObjectsFromParameters(const APMParameters& parameters) {
    APMParameterObjects objects;
    for (const auto& [name, value] : parameters) objects.emplace(name, value);
    return objects;
}

APMParameterObjects APMParameterObjectsFromDictionary(const rt::Value::Dictionary& dictionary) {
    APMParameterObjects objects;
    for (const auto& [name, value] : dictionary) objects.emplace(name, value);
    return objects;
}

// Either alternative yields the plain value: the APMValue's wrapped value, or the plain value
// itself.
const rt::Value& APMParameterPlainObject(const APMParameterObject& object) {
    if (const auto* value = std::get_if<APMValue>(&object)) return value->value();
    return std::get<rt::Value>(object);
}

void APMLogErrorEvent(std::int64_t code) {
    // Code 0 is NoError, so nothing is logged for it.
    if (code == 0) return;
    APMAnalyticsFrontEnd::current()->logInternalEventWithOrigin(kOriginAuto, kErrorEventName,
                                                               {{kAPMErrorCodeParameter, APMValue::initWithInt64(code)}});
}

void APMLogErrorEventWithNameAndValue(std::int64_t code, const rt::Value& name, std::size_t limit,
                                      const rt::Value* value) {
    if (code == 0) return;
    APMParameters parameters{{kAPMErrorCodeParameter, APMValue::initWithInt64(code)}};
    // The value's length is recorded only when it exceeds limit or the code concerns a value (4 or
    // 7); e.g. code 3 with a 10-character value and limit 40 records just the name.
    const bool valueCounts =
        value && (lengthOfValue(*value) > static_cast<std::int64_t>(limit) ||
                  code == APMCode(APMEventErrorCode::InvalidParameterValue) ||
                  code == APMCode(APMEventErrorCode::UserPropertyValueTooLong));
    APMAddErrorNameAndValue(parameters, name, limit, valueCounts ? value : nullptr);
    APMAnalyticsFrontEnd::current()->logInternalEventWithOrigin(kOriginAuto, kErrorEventName, parameters);
}

void APMAddErrorNameAndValue(APMParameters& parameters, const rt::Value& name, std::size_t limit,
                             const rt::Value* value) {
    // Name and length belong to the first recorded fault; once either is present, this call
    // changes nothing.
    if (parameters.count(kAPMErrorNameParameter) || parameters.count(kAPMErrorLengthParameter)) return;
    std::string text;
    if (name.isNull()) {
        text = kNilName;
    } else if (auto string = name.asString()) {
        // Invalid UTF-8 is logged, but the text is still handed to the trimmer and recorded.
        if (!APMIsValidUTF8(*string)) {
            monitor()->logWithLevel(kLevelError, kTrimDecodeFailedCode, "Trimmed UTF32 string was nil");
        }
        text = APMTrimmedString(*string, limit);
    } else {
        // A name that is neither null nor text is recorded by the class name of its value.
        text = APMPBValueClassName(name);
    }
    parameters.insert_or_assign(kAPMErrorNameParameter, APMValue(APMValueType::String, rt::Value(std::move(text))));
    if (value) {
        parameters.insert_or_assign(kAPMErrorLengthParameter, APMValue::initWithInt64(lengthOfValue(*value)));
    }
}

void APMAddErrorCodeIfAbsent(APMParameters& parameters, std::int64_t code) {
    // Checks only the code, so a name and length that are already present stay and get this code
    // beside them.
    if (parameters.count(kAPMErrorCodeParameter)) return;
    parameters.insert_or_assign(kAPMErrorCodeParameter, APMValue::initWithInt64(code));
}

void APMAddErrorToParameters(APMParameters& parameters, std::int64_t code, const rt::Value& name, std::size_t limit,
                             const rt::Value* value) {
    // All three fields are checked, so a code is never paired with another fault's name or length.
    if (parameters.count(kAPMErrorNameParameter) || parameters.count(kAPMErrorLengthParameter) ||
        parameters.count(kAPMErrorCodeParameter)) {
        return;
    }
    parameters.insert_or_assign(kAPMErrorCodeParameter, APMValue::initWithInt64(code));
    APMAddErrorNameAndValue(parameters, name, limit, value);
}

void APMAddArrayErrorToParameters(APMParameters& parameters, int failureCode, const std::string& parameterName,
                                  const std::string& eventName) {
    // A non-ecommerce event is reported under the event's name, the other failures under the
    // parameter's name; too many items maps to TooManyExtraParamEvents, and an unknown code adds
    // nothing.
    switch (failureCode) {
        case APMDataTypeValidator::kArrayOnNonEcommerceEvent:
            APMAddErrorToParameters(parameters, APMCode(APMEventErrorCode::InvalidArrayParamEventName),
                                    rt::Value(eventName), kAPMErrorNameLimit, nullptr);
            break;
        case APMDataTypeValidator::kArrayNotNamedItems:
            APMAddErrorToParameters(parameters, APMCode(APMEventErrorCode::InvalidArrayParamName),
                                    rt::Value(parameterName), kAPMErrorNameLimit, nullptr);
            break;
        case APMDataTypeValidator::kTooManyItems:
            APMAddErrorToParameters(parameters, APMCode(APMEventErrorCode::TooManyExtraParamEvents),
                                    rt::Value(parameterName), kAPMErrorNameLimit, nullptr);
            break;
        case APMDataTypeValidator::kNestedArray:
            APMAddErrorToParameters(parameters, APMCode(APMEventErrorCode::InvalidArrayParamNesting),
                                    rt::Value(parameterName), kAPMErrorNameLimit, nullptr);
            break;
        default:
            break;
    }
}

// A non-text or empty name is logged and treated as not public, so it never counts as a custom
// parameter.
bool APMIsPublicName(const rt::Value& name) {
    const auto text = name.asString();
    if (!text) {
        monitor()->logWithLevel(kLevelError, kNameNotTextCode, "Cannot check the name. Name is not a string");
        return false;
    }
    if (text->empty()) {
        monitor()->logWithLevel(kLevelError, kNameEmptyCode, "Cannot check the name. Name is empty");
        return false;
    }
    // Public means not starting with "_": "value" is public and "_o" is not.
    return (*text)[0] != '_';
}

bool APMHasScreenParameters(const APMParameters& parameters) {
    return parameters.count(kScreenInstanceParameter) || parameters.count(kScreenClassParameter) ||
           parameters.count(kScreenNameParameter);
}

APMParameters APMScreenParametersFromParameters(const APMParameters& parameters) {
    APMParameters screen;
    // Copies only the screen parameters that are present; an event with none gives an empty map.
    for (const char* name : {kScreenNameParameter, kScreenClassParameter, kScreenInstanceParameter}) {
        if (auto it = parameters.find(name); it != parameters.end()) screen.insert_or_assign(name, it->second);
    }
    return screen;
}

std::optional<APMParameters> APMSanitizedEventParameters(const APMParameterObjects& parameters,
                                                         const std::string& eventName, bool isPublic, bool isItem) {
    // An empty input returns nothing rather than an empty map, which is how sanitizedItemArray
    // comes to drop empty items.
    if (parameters.empty()) return std::nullopt;
    // Event names that are public spellings of internal events, or that start with "_", also get
    // the internal value check; e.g. "first_open" and "_f" do, "purchase" does not.
    const bool internalLike = APMPublicToInternalEventNames().count(eventName) != 0 ||
                              (!eventName.empty() && eventName[0] == '_');
    // Errors and rewritten values collect apart and are laid over what is
    // kept, so a parameter's own value never hides the first fault.
    APMParameters additions;
    APMParameters kept;

    for (const auto& [name, object] : parameters) {
        // The name.
        int nameFailure = 0;
        const bool validName = isPublic ? APMDataTypeValidator::isValidPublicEventParameterName(name, &nameFailure)
                                        : APMDataTypeValidator::isValidInternalEventParameterName(name, &nameFailure);
        if (!validName) {
            // A failure code of 0 drops the parameter silently; otherwise only the first faulty
            // name is recorded, as reserved (14) or invalid (3).
            if (nameFailure != 0 && !additions.count(kAPMErrorCodeParameter)) {
                const auto code = nameFailure == APMDataTypeValidator::kReserved
                                      ? APMEventErrorCode::ParameterNameIsReserved
                                      : APMEventErrorCode::InvalidParameterName;
                const rt::Value nameObject(name);
                const auto length = apm_UTF32Length(name);
                // The name's length goes with the error only when it is over kAPMErrorNameLimit or
                // cannot be measured as UTF-8.
                const bool nameIsLong = !length || *length > kAPMErrorNameLimit;
                APMAddErrorToParameters(additions, APMCode(code), nameObject, kAPMErrorNameLimit,
                                        nameIsLong ? &nameObject : nullptr);
            }
            continue;
        }

        // The value, converted.
        const APMValue* typed = std::get_if<APMValue>(&object);
        std::optional<APMValue> value;
        // Typed values are taken as given, without conversion; plain ones must first pass
        // isConvertible.
        if (typed) {
            value = *typed;
        } else {
            const rt::Value& plain = std::get<rt::Value>(object);
            if (isConvertible(plain)) value = APMValue::valueFromObject(plain, true);
            // An unconvertible value is dropped with only a warning; no error parameter is added
            // for it.
            if (!value) {
                monitor()->logWithLevel(kLevelWarning, kUnsupportedValueCode,
                                        "Event parameter value must be of type NSString, NSNumber or NSArray. Type",
                                        APMPBValueClassName(plain));
                continue;
            }
        }

        int valueFailure = 0;
        bool keep = true;
        // On public events every value is held to the public rules; a failing value is dropped,
        // and a too-long one is reported further down.
        if (isPublic && !APMDataTypeValidator::isValidPublicEventParameterValue(value, &valueFailure)) {
            keep = false;
        } else if (name == kAPMErrorNameParameter) {
            // A trimmed name is kept as it is; a longer one is trimmed again.
            const std::size_t limit = maxInternalValueLength();
            if (auto text = value->stringValue()) {
                const auto length = apm_UTF32Length(*text).value_or(text->size());
                // With limit 100, a 103-character name ending in "..." is left alone, while a
                // 150-character name is trimmed and its length 150 is put in additions, replacing
                // the kept value at the merge. Text that is not UTF-8 is measured in bytes.
                const bool alreadyTrimmed = length == limit + 3 && text->size() >= 3 &&
                                            text->compare(text->size() - 3, 3, kEllipsis) == 0;
                if (length > limit && !alreadyTrimmed) {
                    additions.insert_or_assign(kAPMErrorNameParameter,
                                               APMValue(APMValueType::String, rt::Value(APMTrimmedString(*text, limit))));
                    additions.insert_or_assign(kAPMErrorLengthParameter,
                                               APMValue::initWithInt64(static_cast<std::int64_t>(length)));
                }
            }
        } else if (internalLike && !APMDataTypeValidator::isValidInternalEventParameterValue(value, &valueFailure)) {
            keep = false;
        }

        int arrayFailure = 0;
        // Only plain arrays go through the item rules; an array passed in as a typed APMValue is
        // kept as it is.
        if (keep && !typed && value->isArray()) {
            auto items = sanitizedItemArray(*value->arrayValue(), name, eventName, additions, isItem, isPublic,
                                            &arrayFailure);
            if (items) {
                value = std::move(items);
            } else {
                keep = false;
            }
        }

        // A too-long value is recorded as InvalidParameterValue with the value's own length,
        // unless an earlier fault already set the code.
        if (valueFailure == APMDataTypeValidator::kTooLong && !additions.count(kAPMErrorCodeParameter)) {
            APMAddErrorToParameters(additions, APMCode(APMEventErrorCode::InvalidParameterValue), rt::Value(name),
                                    kAPMErrorNameLimit, &value->value());
        }
        // Array errors also go through APMAddErrorToParameters, so they too give way to an earlier
        // fault.
        if (arrayFailure != 0) APMAddArrayErrorToParameters(additions, arrayFailure, name, eventName);

        if (keep) kept.insert_or_assign(name, std::move(*value));
    }

    APMParameters result = std::move(kept);
    // Additions win on a clash, so a re-trimmed error name replaces the original kept under the
    // same key.
    for (auto& [name, value] : additions) result.insert_or_assign(name, std::move(value));

    if (isItem) {
        auto config = remoteConfig();
        // With item-scoped custom parameters off, the limit is 0, so any custom item parameter is
        // trimmed and CustomParamsInArrayElement (23) is recorded; with them on, going over the
        // limit records ItemScopedCustomParameterLimitReached (28).
        const std::size_t limit = config->itemScopedCustomParameterEnabled()
                                      ? static_cast<std::size_t>(std::max(0, config->maxItemScopedCustomParameters()))
                                      : 0;
        // Counting happens after the merge, so parameters added by error handling count only if
        // their names are public.
        if (customNames(result, true).size() > limit) {
            APMTrimCustomParameters(result, limit, true);
            APMAddErrorCodeIfAbsent(result, APMCode(limit > 0 ? APMEventErrorCode::ItemScopedCustomParameterLimitReached
                                                              : APMEventErrorCode::CustomParamsInArrayElement));
            monitor()->logWithLevel(kLevelFault, kItemCustomParametersCode, "Item cannot contain custom parameters");
        }
    } else {
        const int limit = std::max(0, remoteConfig()->maxPublicEventParams());
        // E.g. with limit 25 and 27 public names, the two alphabetically last are removed and
        // ParameterLimitReached (5) is set if no code is present.
        if (customNames(result, false).size() > static_cast<std::size_t>(limit)) {
            APMTrimCustomParameters(result, static_cast<std::size_t>(limit), false);
            APMAddErrorCodeIfAbsent(result, APMCode(APMEventErrorCode::ParameterLimitReached));
            char message[96];
            std::snprintf(message, sizeof message, "Event cannot contain more than %d parameters", limit);
            monitor()->logWithLevel(kLevelCritical, kTooManyParametersCode, message);
        }
    }
    return result;
}

void APMTrimCustomParameters(APMParameters& parameters, std::size_t limit, bool isItem) {
    // The names come sorted, so erasing from the end keeps the first limit names; with a, b, c and
    // limit 1, c and then b are erased. A limit at or above the count erases nothing.
    const auto names = customNames(parameters, isItem);
    // The alphabetically last go first.
    for (std::size_t count = names.size(); count > limit; --count) parameters.erase(names[count - 1]);
}

// An event-level trim: here standard item parameter names count as custom.
void APMTrimCustomParametersToLimit(APMParameters& parameters, std::size_t limit) {
    APMTrimCustomParameters(parameters, limit, false);
}

bool APMCheckValueAndCurrency(APMParameters& parameters) {
    auto value = parameters.find(kValueParameter);
    // Without a value parameter there is nothing to check, and the parameters pass unchanged.
    if (value == parameters.end()) return true;
    // Used only to trim the error name written below.
    const std::size_t limit = maxInternalValueLength();
    // A numeric value needs a valid currency; otherwise the value is erased and the error names
    // the currency parameter, while the currency parameter itself stays.
    if (APMDataTypeValidator::isValidNumericValue(value->second, nullptr)) {
        auto currency = parameters.find(kCurrencyParameter);
        std::optional<APMValue> code;
        if (currency != parameters.end()) code = currency->second;
        if (APMDataTypeValidator::isValidCurrencyCode(code, nullptr)) return true;
        monitor()->logWithLevel(kLevelWarning, kCurrencyMissingCode,
                                "Value parameter discarded. You must also supply a 3-letter ISO_4217 currency code in "
                                "the currency parameter.");
        parameters.erase(value);
        APMAddErrorToParameters(parameters, APMCode(APMEventErrorCode::CurrencyCodeIsMissingOrInvalid),
                                rt::Value(kCurrencyParameter), limit, nullptr);
        return false;
    }
    // A non-numeric value is erased whatever the currency; in both failing cases false tells the
    // caller the value was removed, and the error is added only if none is present.
    parameters.erase(value);
    APMAddErrorToParameters(parameters, APMCode(APMEventErrorCode::ValueIsNotNumeric), rt::Value(kValueParameter),
                            limit, nullptr);
    return false;
}
