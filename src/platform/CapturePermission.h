#pragma once

#include <memory>

namespace platform {

// Whether the application may record the screen. X11 has no such
// permission: its backend always answers granted. The simulated one can
// deny, for the launch screen's permission path.
class CapturePermission {
public:
    virtual ~CapturePermission() = default;
    // Asks without showing anything.
    virtual bool preflight() = 0;
    // Asks the system to let the user grant it; the answer is not awaited.
    virtual void request() = 0;
};

}  // namespace platform
