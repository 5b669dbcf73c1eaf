/*
 * Builds stored events from event-message bytes: name and time are read once here, and the bytes
 * are kept so protoEvent can parse them again.
 */
#include "analytics/storage/APMStoredEvent.h"

#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/proto/APMPBSlots.h"

std::shared_ptr<APMStoredEvent> APMStoredEvent::initWithData(std::vector<std::uint8_t> data) {
    auto proto = APMPBEvent::initWithBuffer(data);
    if (!proto) return nullptr;
    auto name = APMPBGetString(proto.get(), APMEventSlot::kName).value_or("");
    // The stored integer is divided by 1000, so 1500 gives 1.5 seconds; a missing name becomes
    // empty.
    const double timestamp = static_cast<double>(APMPBGetInt64(proto.get(), APMEventSlot::kTimestamp)) / 1000.0;
    return std::shared_ptr<APMStoredEvent>(new APMStoredEvent(std::move(data), std::move(name), timestamp));
}

std::unique_ptr<APMPBEvent> APMStoredEvent::protoEvent() const { return APMPBEvent::initWithBuffer(data_); }
