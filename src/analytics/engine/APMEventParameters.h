#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "analytics/foundation/APMValue.h"
#include "runtime/Value.h"

// A parameter value as callers hand it over: either already a typed value
// (kept as it is; an array of this kind is not checked again) or a plain
// object still to be converted and checked.
using APMParameterObject = std::variant<APMValue, rt::Value>;
using APMParameterObjects = std::map<std::string, APMParameterObject>;

APMParameterObjects APMParameterObjectsFromParameters(const APMParameters& parameters);
APMParameterObjects APMParameterObjectsFromDictionary(const rt::Value::Dictionary& dictionary);
// The plain object behind a parameter value.
const rt::Value& APMParameterPlainObject(const APMParameterObject& object);

// The error parameters an event carries for its first fault: "_err" (the
// code), "_ev" (the offending name, trimmed) and "_el" (the offending
// value's length). The functions below never overwrite one that is there.
inline constexpr const char* kAPMErrorCodeParameter = "_err";
inline constexpr const char* kAPMErrorNameParameter = "_ev";
inline constexpr const char* kAPMErrorLengthParameter = "_el";
// The length limit error names are trimmed to.
inline constexpr std::size_t kAPMErrorNameLimit = 40;

// Logs the internal event "_err" (origin "auto") with "_err" = code through
// the analytics front end; nothing for code 0.
void APMLogErrorEvent(std::int64_t code);
// As APMLogErrorEvent, with "_ev" = the name and, when the value's length is
// above the limit or the code is 4 or 7, "_el" = its length. A null name is
// "(nil)"; a value that is not given is passed as nullptr.
void APMLogErrorEventWithNameAndValue(std::int64_t code, const rt::Value& name, std::size_t limit,
                                      const rt::Value* value);
// "_ev" = the name trimmed to the limit (a non-text name gives its class
// name, a null one "(nil)") and, when a value is given, "_el" = its UTF-32
// length for a text, its element count for an array, else 0; only when
// neither "_ev" nor "_el" is present.
void APMAddErrorNameAndValue(APMParameters& parameters, const rt::Value& name, std::size_t limit,
                             const rt::Value* value);
void APMAddErrorCodeIfAbsent(APMParameters& parameters, std::int64_t code);
// When none of "_ev", "_el", "_err" is present: "_err" = code, then the name and value.
void APMAddErrorToParameters(APMParameters& parameters, std::int64_t code, const rt::Value& name, std::size_t limit,
                             const rt::Value* value);
// The validator's array failure codes as event error codes: 10 → 21 naming
// the event; 11 → 20, 12 → 17, 13 → 22 naming the parameter; others nothing.
void APMAddArrayErrorToParameters(APMParameters& parameters, int failureCode, const std::string& parameterName,
                                  const std::string& eventName);

// A non-empty name not beginning with "_". A name that is not a text or is
// empty is logged and answers no.
bool APMIsPublicName(const rt::Value& name);
bool APMHasScreenParameters(const APMParameters& parameters);
APMParameters APMScreenParametersFromParameters(const APMParameters& parameters);

// The parameters of an event checked and converted: names and values that
// break the rules are removed, item arrays checked item by item, counts
// capped, and the first fault recorded as error parameters. Nothing for
// empty parameters.
std::optional<APMParameters> APMSanitizedEventParameters(const APMParameterObjects& parameters,
                                                         const std::string& eventName, bool isPublic, bool isItem);
// Removes custom (public, and for items non-standard) names, the
// alphabetically last first, until at most `limit` are left.
void APMTrimCustomParameters(APMParameters& parameters, std::size_t limit, bool isItem);
void APMTrimCustomParametersToLimit(APMParameters& parameters, std::size_t limit);
// The value and currency check: passes without "value" or with a numeric
// "value" and a valid "currency"; otherwise removes "value", records error
// 19 or 18 and fails.
bool APMCheckValueAndCurrency(APMParameters& parameters);
