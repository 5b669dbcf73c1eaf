#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

// The measurement engine's name tables as the layers below it read them: log
// texts print an event's public name beside its internal one and an error
// code beside its name, and the configuration keys event settings by
// internal name. The engine installs its tables when it starts; until then
// both tables are empty. One per runtime.
class APMEngineNames {
public:
    virtual ~APMEngineNames() = default;

    virtual const std::map<std::string, std::string>& publicToInternalEventNames() const = 0;
    virtual const std::map<std::int64_t, std::string>& errorCodeNames() const = 0;

    // The installed tables or, when none were, the empty stand-in.
    static void install(std::shared_ptr<APMEngineNames> names);
    static std::shared_ptr<APMEngineNames> current();
};
