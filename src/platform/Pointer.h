#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/DisplayServer.h"

namespace platform {

enum class PointerEventType { mouseMoved, leftMouseDown, rightMouseDown };

// Masks of event kinds, by the bit of each kind.
using PointerEventMask = std::uint64_t;
inline constexpr PointerEventMask kLeftMouseDownMask = 1ull << 1;   // 2
inline constexpr PointerEventMask kRightMouseDownMask = 1ull << 3;  // 8
inline constexpr PointerEventMask kMouseMovedMask = 1ull << 5;      // 32

constexpr PointerEventMask maskFor(PointerEventType type) {
    switch (type) {
        case PointerEventType::mouseMoved: return kMouseMovedMask;
        case PointerEventType::leftMouseDown: return kLeftMouseDownMask;
        case PointerEventType::rightMouseDown: return kRightMouseDownMask;
    }
    return 0;
}

struct PointerEvent {
    PointerEventType type = PointerEventType::mouseMoved;
    DisplayPoint location;  // screen space (bottom-left origin)
};

using PointerMonitorToken = std::uint64_t;

// The mouse pointer: where it is, moving it, and watching its events, either
// those sent to other applications (global) or to this one (local). A press
// on one of this application's own windows never reaches a global monitor, so
// a monitor that closes a panel on clicks elsewhere lets the panel's own rows
// work. Handlers run on the main queue.
class Pointer {
public:
    using GlobalHandler = std::function<void(const PointerEvent&)>;
    // Returns the event to pass on, or none to swallow it.
    using LocalHandler = std::function<std::optional<PointerEvent>(const PointerEvent&)>;

    virtual ~Pointer() = default;

    // The pointer's position in the screen space (bottom-left origin).
    virtual DisplayPoint location() = 0;
    // Moves the pointer to a point of the global display space (top-left origin).
    virtual void warp(DisplayPoint globalPoint) = 0;

    // 0 when the monitor cannot be installed.
    virtual PointerMonitorToken addGlobalMonitor(PointerEventMask mask, GlobalHandler handler) = 0;
    virtual PointerMonitorToken addLocalMonitor(PointerEventMask mask, LocalHandler handler) = 0;
    virtual void removeMonitor(PointerMonitorToken token) = 0;
};

}  // namespace platform
