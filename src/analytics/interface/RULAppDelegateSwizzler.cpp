/*
 * Hands out the app delegate swizzler for the runtime through the engine seam. Until another is
 * installed, it falls back to a local class that reports the proxy as disabled and ignores
 * proxying and interceptor registration.
 */
#include "analytics/interface/RULAppDelegateSwizzler.h"

#include "analytics/engine/APMEngineSeam.h"

namespace {

class StandIn final : public RULAppDelegateSwizzler {
public:
    bool isAppDelegateProxyEnabled() override { return false; }
    void proxyOriginalDelegate() override {}
    void registerAppDelegateInterceptor(std::shared_ptr<APMAppDelegateInterceptor>) override {}
};

using Seam = APMEngineSeam<RULAppDelegateSwizzler, StandIn>;

}  // namespace

std::shared_ptr<RULAppDelegateSwizzler> RULAppDelegateSwizzler::current() { return Seam::current(); }

void RULAppDelegateSwizzler::install(std::shared_ptr<RULAppDelegateSwizzler> swizzler) {
    Seam::install(std::move(swizzler));
}
