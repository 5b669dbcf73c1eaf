#pragma once

#include "platform/wayland/Backend.h"

#include <optional>
#include <string>

namespace platform {

// What this process knows of an output it made on the compositor, which
// describes such an output only as "headless": the product name its
// monitor's EDID carries, and whether it stands for a virtual display. The
// display server lists a described output under that name, as it lists a
// real monitor under the name the compositor reads from its EDID.
struct OutputDescription {
    std::string productName;
    bool isVirtualDevice = false;
};

void describeOutput(const std::string& outputName, OutputDescription description);
void forgetOutputDescription(const std::string& outputName);
std::optional<OutputDescription> outputDescription(const std::string& outputName);

}  // namespace platform
