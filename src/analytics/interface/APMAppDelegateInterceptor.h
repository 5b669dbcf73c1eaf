#pragma once

#include <memory>

// The object the front end registers with the host's interception of the
// application delegate. It answers none of the delegate's callbacks: links
// reach the SDK through the public interface's handleOpenURL instead.
class APMAppDelegateInterceptor {
public:
    // One per runtime.
    static std::shared_ptr<APMAppDelegateInterceptor> sharedInstance();
};
