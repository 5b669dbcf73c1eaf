#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "analytics/engine/APMEvent.h"

struct APMError;
struct APMRawEventRecord;

// One stored raw event: the event, its row in raw_events (0 before it is
// stored) and the fingerprint of the bundle metadata it belongs to.
class APMRawEventData {
public:
    // Nothing (logged) without an event or with a negative row ID.
    static std::optional<APMRawEventData> initWithRawEvent(std::shared_ptr<const APMEvent> rawEvent,
                                                           std::int64_t rowID, std::int64_t metadataFingerprint);
    // The event of a row the database read: made with the row's origin, not
    // public, its name, times and parameters. Nothing, with error code 2,
    // when the event is refused or the row ID is negative.
    static std::optional<APMRawEventData> initWithRecord(const APMRawEventRecord& record, APMError* error);

    const std::shared_ptr<const APMEvent>& rawEvent() const { return rawEvent_; }
    std::int64_t rowID() const { return rowID_; }
    std::int64_t metadataFingerprint() const { return metadataFingerprint_; }

private:
    APMRawEventData(std::shared_ptr<const APMEvent> event, std::int64_t rowID, std::int64_t fingerprint)
        : rawEvent_(std::move(event)), rowID_(rowID), metadataFingerprint_(fingerprint) {}

    std::shared_ptr<const APMEvent> rawEvent_;
    std::int64_t rowID_;
    std::int64_t metadataFingerprint_;
};
