#pragma once

#include "platform/sim/Backend.h"

#include "platform/SystemInfo.h"

namespace platform {

// Machine facts a test sets; the defaults describe an Apple-silicon Mac with
// an English user.
class SimulatedSystemInfo final : public SystemInfo {
public:
    std::string machineName = "arm64";
    std::optional<std::string> model = std::string("Mac14,2") + '\0';
    int major = 14, minor = 2, patch = 1;
    std::vector<std::string> languages{"en-US"};

    std::string machine() const override { return machineName; }
    std::optional<std::string> modelProperty() const override { return model; }
    int osMajor() const override { return major; }
    int osMinor() const override { return minor; }
    int osPatch() const override { return patch; }
    std::vector<std::string> preferredLanguages() const override { return languages; }
};

}  // namespace platform
