#include "platform/linux/LinuxBackends.h"
#include "platform/VirtualDisplayFactory.h"

namespace platform {

namespace {

// The X server offers no way to add a display that windows can be placed on
// and that can be captured like a monitor, so on this platform every request
// fails and the layouts fall back to the displays that exist.
class VirtualDisplayFactoryLinux : public VirtualDisplayFactory {
public:
    std::unique_ptr<VirtualDisplay> createVirtualDisplay(const VirtualDisplayDescriptor&) override { return nullptr; }
};

}  // namespace

std::shared_ptr<VirtualDisplayFactory> makeVirtualDisplayFactoryLinux() {
    return std::make_shared<VirtualDisplayFactoryLinux>();
}

}  // namespace platform
