#pragma once

#include <cstdint>

// The monitor's levels by name, for code that logs with them: 0 to 2 are
// errors, 3 to 5 warnings, then notice, debug and verbose. Levels 1, 2, 4 and
// 5 are kept for monitoring; 2 and 5 are not printed.
inline constexpr std::int64_t kLevelFault = 0;
inline constexpr std::int64_t kLevelCritical = 1;
inline constexpr std::int64_t kLevelError = 2;
inline constexpr std::int64_t kLevelWarning = 3;
inline constexpr std::int64_t kLevelWarningHigh = 4;
inline constexpr std::int64_t kLevelWarningLow = 5;
inline constexpr std::int64_t kLevelNotice = 6;
inline constexpr std::int64_t kLevelDebug = 7;
inline constexpr std::int64_t kLevelVerbose = 8;
