#pragma once

#include <functional>

namespace platform {

// Tells when the screens change: a display added or removed, moved, or
// switched to another mode. The handler runs on the main queue, once per
// change the backend sees; a burst of changes may give several calls.
// Main queue only.
class ScreenParametersMonitor {
public:
    virtual ~ScreenParametersMonitor() = default;
    // Replaces the handler; an empty one stops the calls.
    virtual void setHandler(std::function<void()> handler) = 0;
};

}  // namespace platform
