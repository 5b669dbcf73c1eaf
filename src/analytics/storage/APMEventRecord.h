#pragma once

#include <memory>
#include <string>

class APMPBEvent;

// The part of the measurement engine's event object (APMEvent) that the
// storage records hold and read. The engine's event implements it; the
// engine's record rules (APMRecordRules) make one from its parts or from its
// wire message.
class APMEventRecord {
public:
    virtual ~APMEventRecord() = default;
    virtual const std::string& name() const = 0;
    // Seconds since 1970.
    virtual double timestamp() const = 0;
    // The event's wire message, nothing when it cannot be made.
    virtual std::unique_ptr<APMPBEvent> protoEvent() const = 0;
};
