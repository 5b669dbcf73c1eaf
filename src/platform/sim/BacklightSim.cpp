/*
 * Both calls answer their scripted status first; a display never set reads 0.5.
 */
#include "platform/sim/BacklightSim.h"

namespace platform {

namespace {
constexpr float kInitialBrightness = 0.5f;
}

std::int32_t BacklightSim::getBrightness(DisplayID id, float& value) {
    if (getStatus != 0) return getStatus;
    auto it = values.find(id);
    value = it == values.end() ? kInitialBrightness : it->second;
    return 0;
}

std::int32_t BacklightSim::setBrightness(DisplayID id, float value) {
    // Recorded before the status check, so failed attempts show too.
    setCalls.emplace_back(id, value);
    if (setStatus != 0) return setStatus;
    values[id] = value;
    return 0;
}

}  // namespace platform
