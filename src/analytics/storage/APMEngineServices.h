#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class APMValue;

// What the storage layer needs of the measurement engine, which is built on
// top of it: the engine's event-name and error-name tables (for log texts)
// and its data-type validator (for user properties and event counters).
// The engine installs its implementation when it starts. Until then no table
// has entries and the validator accepts every name and value.
class APMEngineServices {
public:
    virtual ~APMEngineServices() = default;

    virtual const std::map<std::string, std::string>& publicToInternalEventNames() const = 0;
    virtual const std::map<std::int64_t, std::string>& errorCodeNames() const = 0;
    virtual bool isValidInternalUserAttributeName(const std::string& name, int* failureCode) const = 0;
    virtual bool isValidInternalUserAttributeValue(const APMValue& value, const std::string& name,
                                                   int* failureCode) const = 0;
    virtual bool isValidInternalEventName(const std::string& name, int* failureCode) const = 0;

    // One per runtime; the installed services or, when none were, the
    // permissive stand-in described above.
    static void install(std::shared_ptr<APMEngineServices> services);
    static std::shared_ptr<APMEngineServices> current();
};
