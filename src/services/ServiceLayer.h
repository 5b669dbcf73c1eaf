#pragma once

#include <memory>

namespace platform {
class HttpClient;
class SystemInfo;
}  // namespace platform
class AnalyticsEvents;
class ConnectedGlassInfo;

// The services the services layer's free functions and static entry points
// use (the request builder and client, the firmware list and downloads, the
// machine's description, the languages, the analytics events), held once per
// runtime: each is taken from the runtime's world the first time one of them
// needs it, and a missing one stops the program as any missing platform
// service does. Kept until the runtime's workers have ended, since a worker
// may still build a request or log an event while the program stops.
class ServiceLayer {
public:
    static std::shared_ptr<platform::SystemInfo> systemInfo();
    static std::shared_ptr<platform::HttpClient> httpClient();
    static std::shared_ptr<ConnectedGlassInfo> glass();
    static std::shared_ptr<AnalyticsEvents> analytics();
};
