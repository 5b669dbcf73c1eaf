#include "platform/linux/LinuxBackends.h"
#include "platform/CapturePermission.h"

namespace platform {

namespace {

// Any client of the X server may read its screens.
class CapturePermissionX11 final : public CapturePermission {
public:
    bool preflight() override { return true; }
    void request() override {}
};

}  // namespace

std::shared_ptr<CapturePermission> makeCapturePermissionX11() { return std::make_shared<CapturePermissionX11>(); }

}  // namespace platform
