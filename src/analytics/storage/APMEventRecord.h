#pragma once

#include <memory>
#include <string>

class APMPBEvent;

// What the database reads of an event it is given to store: its name, its
// time and its wire message. The engine's event implements it; so does the
// database's own record of a stored event message (APMStoredEvent).
class APMEventRecord {
public:
    virtual ~APMEventRecord() = default;
    virtual const std::string& name() const = 0;
    // Seconds since 1970.
    virtual double timestamp() const = 0;
    // The event's wire message, nothing when it cannot be made.
    virtual std::unique_ptr<APMPBEvent> protoEvent() const = 0;
};
