/*
 * App metadata holding the last bundle's index and its start and end timestamps. A factory rejects
 * bad input, and an increment wraps the index.
 */
#include "analytics/storage/APMAppMetadata.h"

#include <limits>

#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"

std::optional<APMAppMetadata> APMAppMetadata::initWithLastBundleIndex(std::int32_t lastBundleIndex,
                                                                      double lastBundleStartTimestamp,
                                                                      double lastBundleEndTimestamp) {
    // Zero is a valid index; only negatives are rejected, with an error log and nullopt.
    if (lastBundleIndex < 0) {
        APMCurrentMonitor()->logWithLevel(kLevelError, 4000,
                                          "Failed to create app metadata object. Received negative last bundle index.");
        return std::nullopt;
    }
    return APMAppMetadata(lastBundleIndex, lastBundleStartTimestamp, lastBundleEndTimestamp);
}

void APMAppMetadata::incrementLastBundleIndex() {
    // At INT32_MAX the index goes back to 0 instead of overflowing, which would be undefined for a
    // signed int, and a warning is logged.
    if (lastBundleIndex_ == std::numeric_limits<std::int32_t>::max()) {
        lastBundleIndex_ = 0;
        APMCurrentMonitor()->logWithLevel(kLevelWarningLow, 4001, "Bundle index overflow. Bundle index reset to 0.");
        return;
    }
    ++lastBundleIndex_;
}
