#pragma once

#include <memory>
#include <string>

#include "analytics/foundation/APMValue.h"

// What the stored records ask of the measurement engine, which is built on
// top of them: its data-type validator (for user properties and event
// counters) and the prefixes it reserves. The engine installs its rules when
// it starts. Until then the validator accepts every name and value and no
// prefix is reserved. One per runtime.
class APMRecordRules {
public:
    virtual ~APMRecordRules() = default;

    virtual bool isValidInternalUserAttributeName(const std::string& name, int* failureCode) const = 0;
    virtual bool isValidInternalUserAttributeValue(const APMValue& value, const std::string& name,
                                                   int* failureCode) const = 0;
    virtual bool isValidInternalEventName(const std::string& name, int* failureCode) const = 0;
    // YES when a name begins with a prefix the SDK reserves.
    virtual bool hasReservedPrefixes(const std::string& name) const = 0;

    // The installed rules or, when none were, the stand-in described above.
    static void install(std::shared_ptr<APMRecordRules> rules);
    static std::shared_ptr<APMRecordRules> current();
};
