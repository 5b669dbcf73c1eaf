#pragma once

#include <functional>

namespace platform {

// Tells when the machine has woken from sleep. The handler runs on the main
// queue. Where the system cannot say (no login manager on a system bus), the
// backend logs it once and never calls. Main queue only.
class SleepWakeMonitor {
public:
    virtual ~SleepWakeMonitor() = default;
    // Replaces the handler; an empty one stops the calls.
    virtual void setHandler(std::function<void()> handler) = 0;
};

}  // namespace platform
