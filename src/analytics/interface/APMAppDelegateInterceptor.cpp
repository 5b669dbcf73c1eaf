/*
 * Holds one interceptor per runtime in the runtime's shared Shared record, so every call within
 * one runtime returns that same object.
 */
#include "analytics/interface/APMAppDelegateInterceptor.h"

#include "runtime/Runtime.h"

namespace {

struct Shared {
    std::shared_ptr<APMAppDelegateInterceptor> instance = std::make_shared<APMAppDelegateInterceptor>();
};

}  // namespace

std::shared_ptr<APMAppDelegateInterceptor> APMAppDelegateInterceptor::sharedInstance() {
    return rt::Runtime::current().shared<Shared>()->instance;
}
