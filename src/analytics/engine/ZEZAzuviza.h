#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/foundation/APMError.h"
#include "analytics/foundation/APMLogContext.h"

namespace rt {
class Queue;
}

// The platform's HTTP client as the engine uses it: requests whose answers
// arrive on a given queue, a time-out, reachability and a log that the
// client hands to its logger delegate. It is made through the factory
// installed here (the program's world installs one over the project's HTTP
// client); without one there is no client.
class ZEZAzuviza {
public:
    static constexpr std::int64_t kZEZAzuvizaHTTPStatusOK = 200;
    static constexpr std::int64_t kZEZAzuvizaHTTPStatusNoContent = 204;
    static constexpr std::int64_t kZEZAzuvizaHTTPStatusCodeNotModified = 304;
    static constexpr std::int64_t kZEZAzuvizaHTTPStatusCodeNotFound = 404;
    static constexpr std::int64_t kZEZAzuvizaHTTPStatusCodeCannotAcceptTraffic = 429;
    static constexpr std::int64_t kZEZAzuvizaHTTPStatusCodeUnavailable = 503;

    // 200, 204 and 304: the server took the request and answered it.
    static bool isAnsweredStatus(std::int64_t status) {
        return status == kZEZAzuvizaHTTPStatusOK || status == kZEZAzuvizaHTTPStatusNoContent ||
               status == kZEZAzuvizaHTTPStatusCodeNotModified;
    }

    // Told of the client's own diagnostics, with the client's levels.
    class LoggerDelegate {
    public:
        virtual ~LoggerDelegate() = default;
        virtual void ZEZAzuviza_logWithLevel(std::int64_t level, std::int64_t messageCode,
                                             const std::string& message) = 0;
        virtual void ZEZAzuviza_logWithLevel(std::int64_t level, std::int64_t messageCode, const std::string& message,
                                             const APMLogContext& context) = 0;
        virtual void ZEZAzuviza_logWithLevel(std::int64_t level, std::int64_t messageCode, const std::string& message,
                                             const std::vector<APMLogContext>& contexts) = 0;
    };

    // Told when the network becomes reachable or unreachable, on any thread.
    class ReachabilityDelegate {
    public:
        virtual ~ReachabilityDelegate() = default;
        virtual void reachabilityDidChange() = 0;
    };

    struct HTTPResponse {
        std::int64_t statusCode = 0;
        std::map<std::string, std::string> headers;
    };
    // Nothing for the response when no answer arrived; the error says why.
    using Completion = std::function<void(const std::optional<HTTPResponse>& response,
                                          const std::vector<std::uint8_t>& body, const std::optional<APMError>& error)>;
    using Headers = std::map<std::string, std::string>;

    virtual ~ZEZAzuviza() = default;

    // Each answers the session identifier, empty when nothing started.
    virtual std::string postURL(const std::string& url, const Headers& headers,
                                const std::vector<std::uint8_t>& payload, std::shared_ptr<rt::Queue> queue,
                                bool usingBackgroundSession, Completion completionHandler) = 0;
    virtual std::string getURL(const std::string& url, const Headers& headers, std::shared_ptr<rt::Queue> queue,
                               bool usingBackgroundSession, Completion completionHandler) = 0;
    virtual void setTimeoutInterval(double seconds) = 0;
    virtual bool isNetworkConnected() = 0;
    // Whether a request of this client is still waiting for its answer.
    virtual bool hasUploadInProgress() { return false; }
    virtual void setIsDebugMode(bool debugMode) = 0;
    // Both held weakly.
    virtual void setLoggerDelegate(std::weak_ptr<LoggerDelegate> delegate) = 0;
    virtual void setReachabilityDelegate(std::weak_ptr<ReachabilityDelegate> delegate) = 0;

    // A client that watches the reachability of the host; nothing when no
    // factory is installed or it makes none.
    static std::shared_ptr<ZEZAzuviza> initWithReachabilityHost(const std::string& host);
    using Factory = std::function<std::shared_ptr<ZEZAzuviza>(const std::string& host)>;
    static void installFactory(Factory factory);
};
