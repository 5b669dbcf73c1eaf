#pragma once

#include "platform/sim/Backend.h"

#include <map>
#include <utility>
#include <vector>

#include "platform/Backlight.h"

namespace platform {

// Brightness kept in memory per display, 0.5 until set.
class BacklightSim : public Backlight {
public:
    std::int32_t getBrightness(DisplayID id, float& value) override;
    std::int32_t setBrightness(DisplayID id, float value) override;

    std::map<DisplayID, float> values;
    std::vector<std::pair<DisplayID, float>> setCalls;
    // Statuses to answer; a failed get writes nothing, a failed set changes nothing.
    std::int32_t getStatus = 0;
    std::int32_t setStatus = 0;
};

}  // namespace platform
