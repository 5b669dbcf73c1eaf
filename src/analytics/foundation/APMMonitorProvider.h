#pragma once

#include <memory>

class APMMonitor;

// Every SDK component logs through the measurement controller's one monitor.
// The controller installs the monitor it makes; until one is installed, the
// first use makes a monitor with library version 0 so that the layers below
// the engine can run on their own. One per runtime.
std::shared_ptr<APMMonitor> APMCurrentMonitor();
void APMInstallMonitor(std::shared_ptr<APMMonitor> monitor);
// Whether a monitor was installed, rather than made on first use.
bool APMMonitorWasInstalled();

// The current monitor, fetched at the first report only. Code that runs per
// event and per filter, and mostly reports nothing, takes one of these
// instead of fetching the monitor (a lock and a reference count) each call.
class APMLazyMonitor {
public:
    APMMonitor* operator->() {
        if (!monitor_) monitor_ = APMCurrentMonitor();
        return monitor_.get();
    }

private:
    std::shared_ptr<APMMonitor> monitor_;
};
