#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/Value.h"

// The one diagnostic the monitor keeps per sampling period: the chosen
// report's encoded context and sample key, how many reports competed for the
// place, and when the first of them arrived. Stored in the user defaults as
// the four-element array [context, population, key, first time].
struct APMMonitoringSampledData {
    std::string encodedContext;
    std::int64_t population = 0;
    std::string key;
    double firstTimestamp = 0;  // seconds since 1970

    static bool isValidUserDefaultsArrayEntry(const rt::Value& entry);
    static std::optional<APMMonitoringSampledData> fromUserDefaultsArray(const rt::Value& entry);
    rt::Value userDefaultsArray() const;
};
