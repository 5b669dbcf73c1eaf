#pragma once

#include <cstdint>
#include <memory>

#include "platform/DisplayServer.h"

namespace platform {

// The brightness of a display's backlight, 0.0 (black) to 1.0. Calls answer a
// status, 0 for success.
class Backlight {
public:
    virtual ~Backlight() = default;
    // Writes value only on success.
    virtual std::int32_t getBrightness(DisplayID id, float& value) = 0;
    virtual std::int32_t setBrightness(DisplayID id, float value) = 0;
};

}  // namespace platform
