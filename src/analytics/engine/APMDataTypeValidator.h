#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "analytics/foundation/APMValue.h"
#include "runtime/Value.h"

// Decides whether an event name, origin, parameter name or value, user
// property name or value, screen parameter, conditional user property field,
// numeric value or currency code is acceptable. Every check answers yes or
// no, sets a failure code through the optional out-parameter (0 first) and
// logs its reason through the monitor. Limits the remote configuration can
// change are read from it at each call. Lengths are counted in UTF-32
// characters.
//
// Names and texts are taken as plain objects: a null object stands for a
// missing one, and anything but a text (or bytes that are not UTF-8) is of
// the wrong type. Values are taken as typed values, nothing standing for a
// missing one.
class APMDataTypeValidator {
public:
    // What a check is about; selects the wording of its messages and their level.
    enum Kind : int {
        kEventName = 0,
        kEventOrigin = 1,
        kEventParameterName = 2,
        kEventParameterValue = 3,
        kUserPropertyName = 4,
        kUserPropertyValue = 5,
        kScreenParameterValue = 6,
        kConditionalUserPropertyOrigin = 7,
        kConditionalUserPropertyName = 8,
        kConditionalUserPropertyValue = 9,
    };

    // Failure codes.
    enum Failure : int {
        kNoFailure = 0,
        kMissing = 1,
        kTooLong = 2,
        kBadCharacters = 3,
        kReserved = 4,
        kWrongType = 5,
        kNotForwardedOrigin = 6,
        kTooShort = 7,
        kNotNumeric = 8,
        kNotCurrencyCode = 9,
        kArrayOnNonEcommerceEvent = 10,
        kArrayNotNamedItems = 11,
        kTooManyItems = 12,
        kNestedArray = 13,
        kArrayItemNotDictionary = 14,
    };

    static constexpr std::size_t kMaxEventNameLength = 40;
    static constexpr std::size_t kMaxEventParameterNameLength = 40;
    static constexpr std::size_t kMaxOriginLength = 32;
    static constexpr std::size_t kMaxUserPropertyNameLength = 24;
    static constexpr std::size_t kMaxUserPropertyValueLength = 36;
    static constexpr std::size_t kMaxLongUserPropertyValueLength = 256;
    static constexpr std::size_t kMaxArrayItems = 200;
    static constexpr std::size_t kCurrencyCodeLength = 3;
    static constexpr const char* kItemsParameterName = "items";
    static constexpr const char* kForwardedOriginSuffix = "+rtm";

    // The message prefix of a kind ("Event name" ...; "Object" for others).
    static std::string prefixForKind(int kind);

    static bool hasReservedPrefixes(const rt::Value& name);
    static bool isValidString(const rt::Value& object, std::size_t minLength, std::size_t maxLength, int type,
                              int* failureCode);
    static bool isValidInternalName(const rt::Value& name, std::size_t maxLength, int type, int* failureCode);
    static bool isValidPublicName(const rt::Value& name, std::size_t maxLength, int type, int* failureCode);
    static bool isValidValue(const std::optional<APMValue>& value, std::size_t minLength, std::size_t maxLength,
                             int type, int* failureCode);
    // A plain object that is not a typed value: missing when null, else of the wrong type.
    static bool isValidValue(const rt::Value& object, std::size_t minLength, std::size_t maxLength, int type,
                             int* failureCode);

    static bool isValidPublicEventName(const rt::Value& name, int* failureCode);
    static bool isValidPublicEventParameterName(const rt::Value& name, int* failureCode);
    static bool isValidPublicEventParameterValue(const std::optional<APMValue>& value, int* failureCode);
    static bool isValidInternalEventOrigin(const rt::Value& origin, int* failureCode);
    static bool isValidForwardedEventOrigin(const rt::Value& origin, int* failureCode);
    static bool isValidInternalEventName(const rt::Value& name, int* failureCode);
    static bool isValidInternalEventParameterName(const rt::Value& name, int* failureCode);
    static bool isValidInternalEventParameterValue(const std::optional<APMValue>& value, int* failureCode);
    static bool isValidPublicUserAttributeName(const rt::Value& name, int* failureCode);
    static bool isValidPublicUserAttributeValue(const std::optional<APMValue>& value, int* failureCode);
    static bool isValidInternalUserAttributeName(const rt::Value& name, int* failureCode);
    static bool isValidInternalUserAttributeValue(const std::optional<APMValue>& value, const std::string& name,
                                                  int* failureCode);
    static bool isValidScreenParameterValue(const rt::Value& value, int* failureCode);
    static bool isValidConditionalUserPropertyOrigin(const rt::Value& origin, int* failureCode);
    static bool isValidConditionalUserPropertyName(const rt::Value& name, int* failureCode);
    static bool isValidConditionalUserPropertyValue(const std::optional<APMValue>& value, int* failureCode);
    static bool isValidNumericValue(const std::optional<APMValue>& value, int* failureCode);
    static bool isValidCurrencyCode(const std::optional<APMValue>& value, int* failureCode);
    static bool isValidArrayParamForEvent(const std::string& eventName, const std::string& paramName,
                                          std::size_t arrayCount, bool isNestedArrayParam, int* failureCode);
    static bool isValidArrayParamItem(const rt::Value& item, int* failureCode);
};
