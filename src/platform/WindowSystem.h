#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/DisplayServer.h"

namespace platform {

using ProcessID = std::int32_t;
using WindowRef = std::uint64_t;

struct RunningApplication {
    ProcessID processIdentifier = 0;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;
    bool isRegular = true;  // a regular application with windows and a menu bar
};

// Other applications' windows, as an accessibility interface offers them.
// Positions are in the global display space (origin at the top left of the
// main display).
class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Whether this process may read and move other applications' windows;
    // prompt asks the user when it may not.
    virtual bool isProcessTrusted(bool prompt) = 0;
    virtual ProcessID currentProcessIdentifier() = 0;
    virtual std::vector<RunningApplication> runningApplications() = 0;

    // An application's windows; none when they cannot be read.
    virtual std::optional<std::vector<WindowRef>> windows(ProcessID pid) = 0;
    virtual std::optional<DisplayPoint> windowPosition(WindowRef window) = 0;
    virtual std::optional<DisplayPoint> windowSize(WindowRef window) = 0;  // x: width, y: height
    virtual bool setWindowPosition(WindowRef window, DisplayPoint position) = 0;
    virtual std::optional<ProcessID> windowProcessIdentifier(WindowRef window) = 0;
};

}  // namespace platform
