#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "analytics/foundation/APMDecimalNumber.h"
#include "analytics/foundation/APMError.h"
#include "analytics/foundation/APMValue.h"
#include "analytics/script/APMPRegularExpression.h"

class APMEventAggregates;
class APMPBAudience;
class APMPBEventFilter;
class APMPBFilter;
class APMPBNumberFilter;
class APMPBPropertyFilter;
class APMPBStringFilter;
class APMUserAttribute;

// Whether one event or one user property satisfies one audience filter, and
// whether an audience definition from the measurement configuration may be
// stored. Pure functions over the filter messages: they keep no state and
// write nothing but diagnostics. An evaluation answers YES, NO or nothing;
// nothing means the filter could not be evaluated, and the audience engine
// then leaves the filter's stored bits alone.

// The comparison of a number filter (its slot 0).
enum class APMNumberFilterComparisonType : std::int32_t {
    Unknown = 0,
    LessThan = 1,
    GreaterThan = 2,
    Equal = 3,
    Between = 4,  // bounds included
};

// The match of a string filter (its slot 0).
enum class APMStringFilterMatchType : std::int32_t {
    Unknown = 0,
    RegularExpression = 1,
    BeginsWith = 2,
    EndsWith = 3,
    Contains = 4,
    Exact = 5,
    InList = 6,
};

// The error codes of a refused audience definition.
inline constexpr std::int64_t kAPMAudienceErrorCode = 9;
inline constexpr std::int64_t kAPMEventFilterErrorCode = 10;
inline constexpr std::int64_t kAPMPropertyFilterErrorCode = 11;

std::optional<bool> APMEvaluateEventFilter(const APMPBEventFilter* filter, const std::string& eventName,
                                           const APMParameters& parameters, const APMEventAggregates* aggregates);

// What an evaluation reads of one event filter's message: its name, its
// nested count and parameter filters, and each number filter's comparison
// values once they have parsed. A pass (a bundle) evaluates hundreds of
// events against the same filters, so it reads them out once and hands them
// to every evaluation; the answers and the reports are those of the filter
// itself. Not shared between threads.
class APMEventFilterParts;
std::shared_ptr<APMEventFilterParts> APMEventFilterPartsOf(const APMPBEventFilter* filter);
// `parts` were read out of `filter`.
std::optional<bool> APMEvaluateEventFilter(const APMPBEventFilter* filter, APMEventFilterParts& parts,
                                           const std::string& eventName, const APMParameters& parameters,
                                           const APMEventAggregates* aggregates);
std::optional<bool> APMEvaluatePropertyFilter(const APMPBPropertyFilter* filter, const APMUserAttribute* attribute);
std::optional<bool> APMEvaluateFilter(const APMPBFilter* filter, const APMValue* value);

bool APMIsValidNumberFilter(const APMPBNumberFilter* filter);
std::optional<bool> APMEvaluateNumberFilterWithDouble(const APMPBNumberFilter* filter, double value);
std::optional<bool> APMEvaluateNumberFilterWithInt64(const APMPBNumberFilter* filter, std::int64_t value);
std::optional<bool> APMEvaluateNumberFilterWithDecimal(const APMPBNumberFilter* filter, const APMDecimalNumber& value);

// Compiles the expression of a regular-expression filter; hands it back
// when `expression` is given.
bool APMIsValidStringFilter(const APMPBStringFilter* filter,
                            std::unique_ptr<APMPRegularExpression>* expression = nullptr);
// Expressions arrive from the network, so a regular-expression match is
// limited in time; a match stopped by the limit gives nothing.
std::optional<bool> APMEvaluateStringFilter(const APMPBStringFilter* filter, const std::optional<std::string>& string,
                                            double timeLimitSeconds = kAPMPRegularExpressionTimeLimit);

// Checks the audience against the IDs accepted so far and the filter and
// parameter limits of the remote settings; a refusal sets the error.
bool APMIsValidAudience(const APMPBAudience* audience, const std::set<std::int32_t>& acceptedAudienceIDs,
                        APMError* error);
