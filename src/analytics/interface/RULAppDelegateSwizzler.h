#pragma once

#include <memory>

class APMAppDelegateInterceptor;

// The platform utility library's interception of the application delegate,
// through which the SDK would see the URLs and activities handed to the app.
// This platform has no such delegate to intercept: the stand-in answers that
// the proxy is disabled, and the front end takes that path.
class RULAppDelegateSwizzler {
public:
    virtual ~RULAppDelegateSwizzler() = default;

    virtual bool isAppDelegateProxyEnabled() = 0;
    virtual void proxyOriginalDelegate() = 0;
    // Registers the SDK's delegate interceptor.
    virtual void registerAppDelegateInterceptor(std::shared_ptr<APMAppDelegateInterceptor> interceptor) = 0;

    // One per runtime: the installed swizzler, or the stand-in.
    static std::shared_ptr<RULAppDelegateSwizzler> current();
    static void install(std::shared_ptr<RULAppDelegateSwizzler> swizzler);
};
