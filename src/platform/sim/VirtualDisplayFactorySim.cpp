/*
 * Creates simulated virtual displays and records every descriptor and every settings application
 * in the factory, honouring the factory's fault flags. A display joins the display server only
 * when settings are applied, replacing any display it added before, and it leaves the server when
 * destroyed. Each display keeps a reference to its factory, so the factory has to outlive every
 * display it made.
 */
#include "platform/sim/VirtualDisplayFactorySim.h"

namespace platform {

namespace {

class VirtualDisplaySim : public VirtualDisplay {
public:
    VirtualDisplaySim(VirtualDisplayFactorySim& factory, std::shared_ptr<DisplayServerSim> server,
                      VirtualDisplayDescriptor descriptor)
        : factory_(factory), server_(std::move(server)), descriptor_(std::move(descriptor)) {}

    ~VirtualDisplaySim() override {
        if (id_) server_->removeDisplay(id_);
    }

    bool applySettings(const VirtualDisplaySettings& settings) override {
        // Recorded before the fault check, so failed applications also appear in appliedSettings.
        factory_.appliedSettings.push_back(settings);
        // A failure leaves any display added by an earlier application in place.
        if (factory_.failApplySettings || settings.modes.empty()) return false;
        DisplayServerSim::Setup setup;
        setup.name = descriptor_.name;
        setup.vendor = descriptor_.vendorID;
        setup.model = descriptor_.productID;
        setup.serial = descriptor_.serialNum;
        setup.isVirtualDevice = true;
        // HiDPI modes are listed first. For example, one 3840x2160 mode at 60 gives 1920x1080 at
        // scale 2, then 3840x2160 at scale 1. Integer division rounds odd sizes down, and
        // currentMode 0 puts the display in the first listed mode.
        if (settings.hiDPI) {
            for (const auto& m : settings.modes) {
                setup.modes.push_back(DisplayServerSim::mode(m.width / 2, m.height / 2, 2.0f,
                                                            static_cast<std::uint16_t>(m.refreshRate)));
            }
        }
        for (const auto& m : settings.modes) {
            setup.modes.push_back(
                DisplayServerSim::mode(m.width, m.height, 1.0f, static_cast<std::uint16_t>(m.refreshRate)));
        }
        setup.currentMode = 0;
        // The earlier display is removed, so applying settings again yields a new ID rather than a
        // second display.
        if (id_) server_->removeDisplay(id_);
        id_ = server_->addDisplay(std::move(setup));
        return true;
    }

    DisplayID displayID() const override { return id_; }

private:
    VirtualDisplayFactorySim& factory_;
    std::shared_ptr<DisplayServerSim> server_;
    VirtualDisplayDescriptor descriptor_;
    // 0 means the display is not on the server yet, so destroying it removes nothing.
    DisplayID id_ = 0;
};

}  // namespace

VirtualDisplayFactorySim::VirtualDisplayFactorySim(std::shared_ptr<DisplayServerSim> server)
    : server_(std::move(server)) {}

std::unique_ptr<VirtualDisplay> VirtualDisplayFactorySim::createVirtualDisplay(
    const VirtualDisplayDescriptor& descriptor) {
    descriptors.push_back(descriptor);
    if (failCreate) return nullptr;
    return std::make_unique<VirtualDisplaySim>(*this, server_, descriptor);
}

}  // namespace platform
