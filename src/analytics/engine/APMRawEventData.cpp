/*
 * Builds raw event data, which pairs an event with its row ID and metadata fingerprint, either
 * from an event already made or from a stored record. Invalid input is logged and yields nothing
 * rather than a half-built value.
 */
#include "analytics/engine/APMRawEventData.h"

#include "analytics/foundation/APMError.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "analytics/storage/APMRawEventRecord.h"

std::optional<APMRawEventData> APMRawEventData::initWithRawEvent(std::shared_ptr<const APMEvent> rawEvent,
                                                                 std::int64_t rowID,
                                                                 std::int64_t metadataFingerprint) {
    // A null event is refused with a warning.
    if (!rawEvent) {
        APMCurrentMonitor()->logWithLevel(kLevelWarningHigh, 28000, "Failed to create raw event data. Received invalid raw event.");
        return std::nullopt;
    }
    // Row IDs must be zero or more: -1 is logged with its value and refused, while 0 is accepted.
    if (rowID < 0) {
        APMCurrentMonitor()->logWithLevel(kLevelWarningHigh, 28001, "Failed to create raw event data. Received invalid row ID. Row ID",
                                          static_cast<long long>(rowID));
        return std::nullopt;
    }
    return APMRawEventData(std::move(rawEvent), rowID, metadataFingerprint);
}

std::optional<APMRawEventData> APMRawEventData::initWithRecord(const APMRawEventRecord& record, APMError* error) {
    auto event = APMEvent::initWithOrigin(record.origin, false, record.name, record.timestamp,
                                          record.previousTimestamp, record.parameters);
    std::optional<APMRawEventData> raw;
    // A row ID is checked only once the record has produced an event, so a failed event build and
    // a negative row ID end in the same result.
    if (event) raw = initWithRawEvent(std::move(event), record.rowID, record.metadataFingerprint);
    // Both failure paths report code 2 here, after any warning that initWithRawEvent has already
    // logged.
    if (!raw) APMSetError(error, 2, "Failed to initialize raw event data from dictionary");
    return raw;
}
