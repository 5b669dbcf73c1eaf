#pragma once

#include <cstdint>
#include <string>

#include "analytics/foundation/APMValue.h"

// What one raw_events row holds, as read: the event's origin (its "_o"
// parameter), name, times in seconds since 1970, its other parameters, the
// row and the fingerprint of the bundle metadata it belongs to. The engine
// makes its event of it.
struct APMRawEventRecord {
    std::string origin;
    std::string name;
    double timestamp = 0;
    double previousTimestamp = 0;
    APMParameters parameters;
    std::int64_t rowID = 0;
    std::int64_t metadataFingerprint = 0;
};
