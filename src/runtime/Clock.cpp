#include "runtime/Clock.h"

#include <chrono>

namespace rt {

double SystemClock::now() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double SystemClock::uptime() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

VirtualClock::VirtualClock(double wallStart) : wallOffset_(wallStart) {}

double VirtualClock::now() const {
    std::lock_guard lock(mutex_);
    return wallOffset_ + uptime_;
}

double VirtualClock::uptime() const {
    std::lock_guard lock(mutex_);
    return uptime_;
}

void VirtualClock::advance(double seconds) {
    if (!(seconds > 0)) return;
    std::lock_guard lock(mutex_);
    uptime_ += seconds;
}

void VirtualClock::advanceTo(double uptimeSeconds) {
    std::lock_guard lock(mutex_);
    if (uptimeSeconds > uptime_) uptime_ = uptimeSeconds;
}

void VirtualClock::setWallTime(double secondsSince1970) {
    std::lock_guard lock(mutex_);
    wallOffset_ = secondsSince1970 - uptime_;
}

}  // namespace rt
