#pragma once

#include "platform/sim/Backend.h"

#include <memory>
#include <vector>

#include "platform/VirtualDisplayFactory.h"
#include "platform/sim/DisplayServerSim.h"

namespace platform {

// Virtual displays that appear in a simulated display server once their
// settings are applied and vanish when they are released. Each pixel mode is
// offered at its own size and, for a hiDPI display, also at half the size
// with a scale of 2.
class VirtualDisplayFactorySim : public VirtualDisplayFactory {
public:
    explicit VirtualDisplayFactorySim(std::shared_ptr<DisplayServerSim> server);

    std::unique_ptr<VirtualDisplay> createVirtualDisplay(const VirtualDisplayDescriptor& descriptor) override;

    // Faults on demand.
    bool failCreate = false;
    bool failApplySettings = false;

    // What the application handed over, in order.
    std::vector<VirtualDisplayDescriptor> descriptors;
    std::vector<VirtualDisplaySettings> appliedSettings;

private:
    std::shared_ptr<DisplayServerSim> server_;
};

}  // namespace platform
