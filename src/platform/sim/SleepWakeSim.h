#pragma once

#include "platform/sim/Backend.h"

#include <functional>

#include "platform/SleepWakeMonitor.h"

namespace platform {

// A machine that wakes when a test says so.
class SleepWakeSim final : public SleepWakeMonitor {
public:
    void setHandler(std::function<void()> handler) override { handler_ = std::move(handler); }
    // Runs the handler now, as the main queue would after a wake.
    void wake() {
        if (handler_) handler_();
    }

private:
    std::function<void()> handler_;
};

}  // namespace platform
