#pragma once

#include "platform/sim/Backend.h"

#include <map>
#include <memory>
#include <vector>

#include "platform/Pointer.h"
#include "platform/sim/DisplayServerSim.h"

namespace platform {

// A pointer moved by a test. Warps are converted to the screen space with the
// main display's height in the simulated display server.
class PointerSim : public Pointer {
public:
    explicit PointerSim(std::shared_ptr<DisplayServerSim> server);

    // Sends an event to the monitors: to the local ones when it goes to this
    // application (answering what they pass on), else to the global ones.
    std::optional<PointerEvent> post(const PointerEvent& event, bool toThisApplication);
    // Moves the pointer and sends the mouse-moved event.
    void moveTo(DisplayPoint screenPoint, bool toThisApplication = false);

    std::vector<DisplayPoint> warps;  // global space, as asked
    std::size_t monitorCount() const { return monitors_.size(); }

    DisplayPoint location() override { return location_; }
    void warp(DisplayPoint globalPoint) override;
    PointerMonitorToken addGlobalMonitor(PointerEventMask mask, GlobalHandler handler) override;
    PointerMonitorToken addLocalMonitor(PointerEventMask mask, LocalHandler handler) override;
    void removeMonitor(PointerMonitorToken token) override;

private:
    struct Monitor {
        PointerEventMask mask;
        GlobalHandler global;
        LocalHandler local;
    };
    std::shared_ptr<DisplayServerSim> server_;
    DisplayPoint location_;
    std::map<PointerMonitorToken, Monitor> monitors_;
    PointerMonitorToken next_ = 1;
};

}  // namespace platform
