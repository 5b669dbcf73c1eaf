#pragma once

#include <cstdint>

// The slots (0-based field positions) of the wire messages audience
// evaluation reads and writes: the definitions of the measurement
// configuration, the stored results and the results sent in bundles.
namespace APMAudienceSlot {

namespace audience {
inline constexpr std::int32_t kID = 0;
inline constexpr std::int32_t kPropertyFilters = 1;
inline constexpr std::int32_t kEventFilters = 2;
}  // namespace audience

namespace eventFilter {
inline constexpr std::int32_t kFilterID = 0;
inline constexpr std::int32_t kEventName = 1;
inline constexpr std::int32_t kParameterFilters = 2;
inline constexpr std::int32_t kCountFilter = 4;
inline constexpr std::int32_t kDynamic = 5;
inline constexpr std::int32_t kSequence = 6;
inline constexpr std::int32_t kSessionScoped = 7;
}  // namespace eventFilter

namespace propertyFilter {
inline constexpr std::int32_t kFilterID = 0;
inline constexpr std::int32_t kPropertyName = 1;
inline constexpr std::int32_t kFilter = 2;
inline constexpr std::int32_t kDynamic = 3;
inline constexpr std::int32_t kSequence = 4;
inline constexpr std::int32_t kSessionScoped = 5;
}  // namespace propertyFilter

namespace filter {
inline constexpr std::int32_t kStringFilter = 0;
inline constexpr std::int32_t kNumberFilter = 1;
inline constexpr std::int32_t kComplement = 2;
inline constexpr std::int32_t kParameterName = 3;
}  // namespace filter

namespace numberFilter {
inline constexpr std::int32_t kComparisonType = 0;
inline constexpr std::int32_t kFloat = 1;
inline constexpr std::int32_t kComparisonValue = 2;
inline constexpr std::int32_t kMinimum = 3;
inline constexpr std::int32_t kMaximum = 4;
}  // namespace numberFilter

namespace stringFilter {
inline constexpr std::int32_t kMatchType = 0;
inline constexpr std::int32_t kExpression = 1;
inline constexpr std::int32_t kCaseSensitive = 2;
inline constexpr std::int32_t kExpressionList = 3;
}  // namespace stringFilter

// Both timestamp messages: the dynamic one holds one time, the sequence one
// a list of times.
namespace timestamp {
inline constexpr std::int32_t kFilterID = 0;
inline constexpr std::int32_t kTimes = 1;
}  // namespace timestamp

namespace leafResult {
inline constexpr std::int32_t kAudienceID = 0;
inline constexpr std::int32_t kCurrentData = 1;
inline constexpr std::int32_t kPreviousData = 2;
inline constexpr std::int32_t kNewAudience = 3;
}  // namespace leafResult

namespace userAttribute {
inline constexpr std::int32_t kSetTimestamp = 0;
inline constexpr std::int32_t kName = 1;
inline constexpr std::int32_t kStringValue = 2;
inline constexpr std::int32_t kInt64Value = 3;
inline constexpr std::int32_t kDoubleValue = 5;
}  // namespace userAttribute

}  // namespace APMAudienceSlot
