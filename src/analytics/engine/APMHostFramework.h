#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// What the controller looks up in the program around the SDK: whether the
// public interface class "RIDAzeruredu" and the remote-config SDK's class
// "RUDOrerozEzozer" are linked in, the public interface's top-level version,
// and the platform logger's warning (RULLogWarning). The interface layer
// installs the real answers; until then neither class is present and a
// warning is printed by the monitor's console logger.
class APMHostFramework {
public:
    virtual ~APMHostFramework() = default;

    virtual bool isPublicInterfacePresent() = 0;
    // Nothing when the public interface does not answer it.
    virtual std::optional<std::string> topLevelVersion() = 0;
    virtual bool isRemoteConfigSDKPresent() = 0;
    // The code is shown as "I-ACS" and six digits.
    virtual void logWarning(const std::string& service, std::int64_t messageCode, const std::string& message) = 0;

    static void install(std::shared_ptr<APMHostFramework> implementation);
    static std::shared_ptr<APMHostFramework> current();
};
