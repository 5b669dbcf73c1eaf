#include "analytics/foundation/APMMonitorProvider.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "analytics/foundation/APMMonitor.h"
#include "analytics/proto/APMPBLog.h"
#include "runtime/Runtime.h"

namespace {

// The wire-message codec's failures (a stored snapshot that does not decode)
// are the SDK's own diagnostics: they go to the newest monitor's console, as
// errors, never to the process's standard output.
constexpr std::int64_t kCodecMessageCode = 0;
constexpr std::int64_t kCodecMessageLevel = 1;

void routeCodecMessagesTo(const std::shared_ptr<APMMonitor>& monitor) {
    std::weak_ptr<APMMonitor> weakMonitor = monitor;
    APMPBSetMonitorRoute([weakMonitor](std::string_view text) {
        auto target = weakMonitor.lock();
        std::string line(text);
        while (!line.empty() && line.back() == '\n') line.pop_back();
        if (target && target->logger()) {
            target->logger()->logMessage(line, APMMonitor::kDefaultLogTag, kCodecMessageCode, kCodecMessageLevel);
        } else {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    });
}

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
    std::shared_ptr<APMMonitor> current;
    {
        std::lock_guard lock(slot->mutex);
        if (!slot->monitor) slot->monitor = made;
        current = slot->monitor;
    }
    routeCodecMessagesTo(current);
    return current;
}

void APMInstallMonitor(std::shared_ptr<APMMonitor> monitor) {
    auto slot = rt::Runtime::current().shared<MonitorSlot>();
    routeCodecMessagesTo(monitor);
    std::lock_guard lock(slot->mutex);
    slot->monitor = std::move(monitor);
    slot->installed = true;
}

bool APMMonitorWasInstalled() {
    auto slot = rt::Runtime::current().shared<MonitorSlot>();
    std::lock_guard lock(slot->mutex);
    return slot->installed;
}
