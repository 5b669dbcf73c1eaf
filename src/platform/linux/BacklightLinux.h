#pragma once

#include "platform/linux/Backend.h"

#include <filesystem>
#include <optional>

#include "platform/Backlight.h"

namespace platform {

// The panel's backlight through sysfs (/sys/class/backlight/<device>/): the
// value is brightness / max_brightness. Only the built-in panel has one, so
// the display identifier is not looked at.
class BacklightLinux : public Backlight {
public:
    explicit BacklightLinux(std::filesystem::path root = "/sys/class/backlight");

    std::int32_t getBrightness(DisplayID id, float& value) override;
    std::int32_t setBrightness(DisplayID id, float value) override;

    static constexpr std::int32_t kNoDevice = 1;
    static constexpr std::int32_t kReadFailed = 2;
    static constexpr std::int32_t kWriteFailed = 3;

private:
    std::optional<std::filesystem::path> device() const;
    std::filesystem::path root_;
};

}  // namespace platform
