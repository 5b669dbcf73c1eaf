#pragma once

#include "platform/sim/Backend.h"

#include "platform/CapturePermission.h"

namespace platform {

// A permission a test sets; requests are counted and change nothing, as the
// system's request only opens its settings.
class CapturePermissionSim final : public CapturePermission {
public:
    explicit CapturePermissionSim(bool granted = true) : granted(granted) {}
    bool preflight() override { return granted; }
    void request() override { ++requests; }

    bool granted = true;
    int requests = 0;
};

}  // namespace platform
