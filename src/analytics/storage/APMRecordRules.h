#pragma once

#include <memory>
#include <string>

#include "analytics/foundation/APMValue.h"

class APMEventRecord;
class APMPBEvent;

// What the stored records ask of the measurement engine, which is built on
// top of them: its data-type validator (for user properties and event
// counters), the prefixes it reserves, and its event object. The engine
// installs its rules when it starts. Until then the validator accepts every
// name and value, no prefix is reserved and no event object can be made.
// One per runtime.
class APMRecordRules {
public:
    virtual ~APMRecordRules() = default;

    virtual bool isValidInternalUserAttributeName(const std::string& name, int* failureCode) const = 0;
    virtual bool isValidInternalUserAttributeValue(const APMValue& value, const std::string& name,
                                                   int* failureCode) const = 0;
    virtual bool isValidInternalEventName(const std::string& name, int* failureCode) const = 0;
    // YES when a name begins with a prefix the SDK reserves.
    virtual bool hasReservedPrefixes(const std::string& name) const = 0;

    // The event object: made from its parts (times in seconds), or from its
    // wire message (nothing when the message is not a valid event).
    virtual std::shared_ptr<APMEventRecord> eventWithOrigin(const std::string& origin, bool isPublic,
                                                            const std::string& name, double timestamp,
                                                            double previousTimestamp,
                                                            const APMParameters& parameters) const = 0;
    virtual std::shared_ptr<APMEventRecord> eventWithProto(const APMPBEvent& proto) const = 0;

    // The installed rules or, when none were, the stand-in described above.
    static void install(std::shared_ptr<APMRecordRules> rules);
    static std::shared_ptr<APMRecordRules> current();
};
