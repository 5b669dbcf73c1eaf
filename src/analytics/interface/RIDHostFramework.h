#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "analytics/engine/APMHostFramework.h"

// What the controller asks of the program around the SDK, answered for a
// program that has the public interface linked in: the classes it looks up
// by name are those registered with APMClassRegistry, the top-level version
// is the public interface's, and warnings go to the platform logger (the
// monitor's console logger). The interface library installs it when it is
// loaded.
class RIDHostFramework final : public APMHostFramework {
public:
    static constexpr const char* kPublicInterfaceClass = "RIDAzeruredu";
    static constexpr const char* kRemoteConfigSDKClass = "RUDOrerozEzozer";

    bool isPublicInterfacePresent() override;
    std::optional<std::string> topLevelVersion() override;
    bool isRemoteConfigSDKPresent() override;
    void logWarning(const std::string& service, std::int64_t messageCode, const std::string& message) override;
};
