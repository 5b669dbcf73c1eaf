#pragma once

#include <cstdint>
#include <map>
#include <string>

// The fixed name tables the whole engine shares: the public and internal
// event names, the event error codes and their names, the ecommerce events
// and the standard item parameters. Each table is built once.

// The codes an event carries in its "_err" parameter.
enum class APMEventErrorCode : std::int64_t {
    NoError = 0,
    InvalidVUVAppID = 1,
    InvalidEventName = 2,
    InvalidParameterName = 3,
    InvalidParameterValue = 4,
    ParameterLimitReached = 5,
    InvalidUserPropertyName = 6,
    UserPropertyValueTooLong = 7,
    EventLimitReached = 8,
    UserPropertyLimitReached = 9,
    ConversionEventLimitReached = 10,
    EventIsBlocked = 11,
    UserPropertyIsBlocked = 12,
    EventNameIsReserved = 13,
    ParameterNameIsReserved = 14,
    UserPropertyNameIsReserved = 15,
    PublicEventLimitReached = 16,
    TooManyExtraParamEvents = 17,
    ValueIsNotNumeric = 18,
    CurrencyCodeIsMissingOrInvalid = 19,
    InvalidArrayParamName = 20,
    InvalidArrayParamEventName = 21,
    InvalidArrayParamNesting = 22,
    CustomParamsInArrayElement = 23,
    ItemScopedCustomParameterLimitReached = 28,
};

constexpr std::int64_t APMCode(APMEventErrorCode code) { return static_cast<std::int64_t>(code); }

// Public event name to internal name ("first_open" to "_f").
const std::map<std::string, std::string>& APMPublicToInternalEventNames();
// Its inverse. "_cmp" has two public spellings; the inverse keeps the
// alphabetically first, "ra_campaign".
const std::map<std::string, std::string>& APMInternalToPublicEventNames();
// Reserved public names an application may still log, with their internal names.
const std::map<std::string, std::string>& APMAllowedReservedPublicEventNames();
// Error code to the name debug logs show.
const std::map<std::int64_t, std::string>& APMErrorCodeNames();

bool APMIsEcommerceEvent(const std::string& name);
bool APMIsStandardItemParameter(const std::string& name);
// "ecommerce_purchase", "_f", "_iap", "purchase" or "refund".
bool APMIsPurchaseEventName(const std::string& name);
bool APMIsNotErrorEventName(const std::string& name);
// Events never held to the daily real-time limit: "_iap", "_f", "_dcu", "_fx".
bool APMIsRealtimeLimitExemptEventName(const std::string& name);
