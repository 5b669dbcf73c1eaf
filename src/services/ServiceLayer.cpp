/*
 * Hands out the process's platform services. Each is created through platform::use on its first
 * request and cached after that. The cache lives in a Holder that the runtime keeps until its
 * workers end, and one mutex guards every lookup.
 */
#include "services/ServiceLayer.h"

#include <mutex>

#include "platform/HttpClient.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "runtime/Runtime.h"
#include "services/AnalyticsEvents.h"
#include "services/ConnectedGlassInfo.h"

namespace {

struct Services {
    std::shared_ptr<platform::SystemInfo> systemInfo;
    std::shared_ptr<platform::HttpClient> httpClient;
    std::shared_ptr<ConnectedGlassInfo> glass;
    std::shared_ptr<AnalyticsEvents> analytics;
};

// Any thread may ask, the first time too.
class Holder {
public:
    // The pointer-to-member picks which slot to fill, so one template serves all four accessors,
    // for example get(&Services::glass).
    template <class T>
    std::shared_ptr<T> get(std::shared_ptr<T> Services::*member) {
        std::lock_guard lock(mutex_);
        auto& service = services_.*member;
        // Created under the lock, so two threads racing on a first request share a single
        // instance.
        if (!service) service = platform::use<T>();
        return service;
    }

private:
    std::mutex mutex_;
    Services services_;
};

std::shared_ptr<Holder> holder() { return rt::Runtime::current().sharedUntilWorkersEnd<Holder>(); }

}  // namespace

std::shared_ptr<platform::SystemInfo> ServiceLayer::systemInfo() { return holder()->get(&Services::systemInfo); }
std::shared_ptr<platform::HttpClient> ServiceLayer::httpClient() { return holder()->get(&Services::httpClient); }
std::shared_ptr<ConnectedGlassInfo> ServiceLayer::glass() { return holder()->get(&Services::glass); }
std::shared_ptr<AnalyticsEvents> ServiceLayer::analytics() { return holder()->get(&Services::analytics); }
