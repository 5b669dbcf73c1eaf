/*
 * A test pointer that keeps its own location, records every warp and fans posted events out to
 * monitors kept in a token-ordered map. post walks the monitors in token order. Events for this
 * application pass through the local handlers as a chain; other events go to the global handlers.
 * moveTo sets the location before posting the mouse-moved event, so handlers already read the new
 * location.
 */
#include "platform/sim/PointerSim.h"

namespace platform {

PointerSim::PointerSim(std::shared_ptr<DisplayServerSim> server) : server_(std::move(server)) {}

std::optional<PointerEvent> PointerSim::post(const PointerEvent& event, bool toThisApplication) {
    // Handlers may add or remove monitors, so walk a copy.
    auto monitors = monitors_;
    std::optional<PointerEvent> passed = event;
    for (auto& [token, m] : monitors) {
        // The walk uses a copy, so a monitor removed by an earlier handler is skipped by checking
        // the live map, along with any monitor whose mask lacks this event type.
        if (!(m.mask & maskFor(event.type)) || !monitors_.count(token)) continue;
        if (toThisApplication && m.local) {
            // Once a local handler swallows the event by returning nullopt, no later local monitor
            // sees it, and post returns nullopt.
            if (!passed) break;
            passed = m.local(*passed);
        } else if (!toThisApplication && m.global) {
            m.global(event);
        }
    }
    // Global posts never return an event, whatever their handlers did.
    return toThisApplication ? passed : std::nullopt;
}

void PointerSim::moveTo(DisplayPoint screenPoint, bool toThisApplication) {
    location_ = screenPoint;
    post({PointerEventType::mouseMoved, screenPoint}, toThisApplication);
}

void PointerSim::warp(DisplayPoint globalPoint) {
    warps.push_back(globalPoint);
    const double mainHeight = server_ ? server_->bounds(server_->mainDisplayID()).height : 0;
    // The y axis is flipped against the main display's height: with a height of 1080, global y 100
    // becomes 980. Without a server the height is 0, so y 100 becomes -100.
    location_ = {globalPoint.x, mainHeight - globalPoint.y};
}

PointerMonitorToken PointerSim::addGlobalMonitor(PointerEventMask mask, GlobalHandler handler) {
    // Tokens start at 1 and only grow, so a removed monitor's token is never handed out again.
    PointerMonitorToken token = next_++;
    monitors_[token] = Monitor{mask, std::move(handler), nullptr};
    return token;
}

PointerMonitorToken PointerSim::addLocalMonitor(PointerEventMask mask, LocalHandler handler) {
    PointerMonitorToken token = next_++;
    monitors_[token] = Monitor{mask, nullptr, std::move(handler)};
    return token;
}

void PointerSim::removeMonitor(PointerMonitorToken token) { monitors_.erase(token); }

}  // namespace platform
