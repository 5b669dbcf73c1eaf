#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// What the remote configuration asks of the measurement engine, which is
// built on top of it: the SDK's origin ("am" makes a configuration's ViZoz
// app ID mandatory), the application's data-consent status (3 restricts
// uploads), the names of the consent types and statuses of the
// configuration message, and whether the shared measurement controller
// exists and is enabled. The engine installs its answers when it starts.
// Until then the origin is "app", the consent status is 0, consent values
// have no names and there is no controller. One per runtime.
class APMConfigurationHost {
public:
    virtual ~APMConfigurationHost() = default;

    virtual std::string origin() const = 0;
    virtual std::int64_t appDataConsentStatus() const = 0;
    // Nothing for a value without a name.
    virtual std::optional<std::string> consentTypeName(std::int32_t type) const = 0;
    virtual std::optional<std::string> consentStatusName(std::int32_t status) const = 0;
    virtual bool measurementExistsAndIsEnabled() const = 0;

    // The installed answers or, when none were, the stand-in described above.
    static void install(std::shared_ptr<APMConfigurationHost> host);
    static std::shared_ptr<APMConfigurationHost> current();
};
