#include "analytics/storage/APMMonitorProvider.h"

#include <mutex>

#include "analytics/storage/APMMonitor.h"
#include "runtime/Runtime.h"

namespace {

struct MonitorSlot {
    std::mutex mutex;
    std::shared_ptr<APMMonitor> monitor;
    bool installed = false;
};

}  // namespace

std::shared_ptr<APMMonitor> APMCurrentMonitor() {
    auto slot = rt::Runtime::current().shared<MonitorSlot>();
    {
        std::lock_guard lock(slot->mutex);
        if (slot->monitor) return slot->monitor;
    }
    // Made outside the lock: starting a monitor logs through the switches.
    auto made = APMMonitor::initWithLibraryVersion(0);
    std::lock_guard lock(slot->mutex);
    if (!slot->monitor) slot->monitor = made;
    return slot->monitor;
}

void APMInstallMonitor(std::shared_ptr<APMMonitor> monitor) {
    auto slot = rt::Runtime::current().shared<MonitorSlot>();
    std::lock_guard lock(slot->mutex);
    slot->monitor = std::move(monitor);
    slot->installed = true;
}

bool APMMonitorWasInstalled() {
    auto slot = rt::Runtime::current().shared<MonitorSlot>();
    std::lock_guard lock(slot->mutex);
    return slot->installed;
}
