#include "analytics/storage/APMRawEventData.h"

#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"

std::optional<APMRawEventData> APMRawEventData::initWithRawEvent(std::shared_ptr<const APMEventRecord> rawEvent,
                                                                 std::int64_t rowID,
                                                                 std::int64_t metadataFingerprint) {
    if (!rawEvent) {
        APMCurrentMonitor()->logWithLevel(kLevelWarningHigh, 28000, "Failed to create raw event data. Received invalid raw event.");
        return std::nullopt;
    }
    if (rowID < 0) {
        APMCurrentMonitor()->logWithLevel(kLevelWarningHigh, 28001, "Failed to create raw event data. Received invalid row ID. Row ID",
                                          static_cast<long long>(rowID));
        return std::nullopt;
    }
    return APMRawEventData(std::move(rawEvent), rowID, metadataFingerprint);
}
