#include "platform/AdServices.h"

#include <memory>

#include "platform/linux/LinuxBackends.h"

namespace platform {

namespace {

// Linux has no ad-services framework: search-ads attribution stays off.
class AdServicesLinux final : public AdServices {
public:
    bool isAvailable() const override { return false; }
    TokenResult attributionToken() override { return {std::nullopt, std::string("AdServices is not available")}; }
    std::string attributionEndpoint() const override { return {}; }
};

}  // namespace

std::shared_ptr<AdServices> makeAdServicesLinux() { return std::make_shared<AdServicesLinux>(); }

}  // namespace platform
