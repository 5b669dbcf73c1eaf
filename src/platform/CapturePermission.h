#pragma once

#include <memory>
#include <string>

namespace platform {

// Why the screen may not be recorded, where the system can tell.
struct CaptureDenial {
    enum class Reason {
        unknown,         // the system only says no
        noPortal,        // the desktop offers no screen-cast portal
        declined,        // the user declined the desktop's screen-sharing dialog
        pipeWireFailed,  // PipeWire, which carries the shared screen, failed
    };
    Reason reason = Reason::unknown;
    // The system's own words (a bus error, PipeWire's message), for the log.
    std::string detail;
    // For noPortal: the packages that bring the desktop's screen-cast portal.
    std::string portalPackage;
};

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
    // Why the last preflight answered no.
    virtual CaptureDenial denial() const { return {}; }
};

}  // namespace platform
