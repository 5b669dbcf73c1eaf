#pragma once

#include <memory>

class APMMonitor;

// Every SDK component logs through the measurement controller's one monitor.
// The controller installs the monitor it makes; until one is installed, the
// first use makes a monitor with library version 0 so that the storage layer
// can run on its own. One per runtime.
std::shared_ptr<APMMonitor> APMCurrentMonitor();
void APMInstallMonitor(std::shared_ptr<APMMonitor> monitor);
// Whether a monitor was installed, rather than made on first use.
bool APMMonitorWasInstalled();
