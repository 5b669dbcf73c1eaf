#pragma once

#include "platform/sim/Backend.h"

#include "platform/CapturePermission.h"

namespace platform {

// A permission a test sets, with the reason it reports when it denies;
// requests are counted and change nothing, as the system's request only
// opens its settings.
class CapturePermissionSim final : public CapturePermission {
public:
    explicit CapturePermissionSim(bool granted = true) : granted(granted) {}
    bool preflight() override { return granted; }
    void request() override { ++requests; }
    CaptureDenial denial() const override { return granted ? CaptureDenial{} : reason; }

    bool granted = true;
    CaptureDenial reason;
    int requests = 0;
};

}  // namespace platform
