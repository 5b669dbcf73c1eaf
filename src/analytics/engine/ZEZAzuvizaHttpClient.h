#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "analytics/engine/ZEZAzuviza.h"

namespace platform {
class HttpClient;
}
namespace rt {
class Timer;
}

// The engine's network client over the project's HTTP client. Answers reach
// the queue the caller gives; a request that outlives the time-out ends
// there with a timed-out error, measured on the runtime's clock, and its late
// answer is dropped. Connectivity is asked of a probe; while a reachability
// delegate is set the probe is polled and the delegate told of each change.
class ZEZAzuvizaHttpClient final : public ZEZAzuviza, public std::enable_shared_from_this<ZEZAzuvizaHttpClient> {
public:
    // The shortest time-out a caller may set, and the one used until it does.
    static constexpr double kMinimumTimeoutInterval = 30;
    static constexpr double kDefaultTimeoutInterval = 60;
    // How often connectivity is looked at while someone waits for it.
    static constexpr double kReachabilityPollInterval = 10;
    // No answer of the analytics service comes near this; a longer body is
    // a fault (or an attack) and ends the transfer with an error.
    static constexpr std::uint64_t kMaxResponseBodyBytes = 16 * 1024 * 1024;
    // The error code of a request that ended without an answer.
    static constexpr std::int64_t kErrorCodeTimedOut = -1001;
    static constexpr std::int64_t kErrorCodeTransportFailed = -1;

    using ConnectivityProbe = std::function<bool()>;

    static std::shared_ptr<ZEZAzuvizaHttpClient> make(std::shared_ptr<platform::HttpClient> client,
                                                      ConnectivityProbe isConnected);
    ~ZEZAzuvizaHttpClient() override;

    std::string postURL(const std::string& url, const Headers& headers, const std::vector<std::uint8_t>& payload,
                        std::shared_ptr<rt::Queue> queue, bool usingBackgroundSession,
                        Completion completionHandler) override;
    std::string getURL(const std::string& url, const Headers& headers, std::shared_ptr<rt::Queue> queue,
                       bool usingBackgroundSession, Completion completionHandler) override;
    void setTimeoutInterval(double seconds) override;
    double timeoutInterval() const { return timeoutInterval_.load(); }
    bool isNetworkConnected() override;
    bool hasUploadInProgress() override { return requestsInFlight_.load() > 0; }
    void setIsDebugMode(bool debugMode) override { debugMode_ = debugMode; }
    void setLoggerDelegate(std::weak_ptr<LoggerDelegate> delegate) override;
    void setReachabilityDelegate(std::weak_ptr<ReachabilityDelegate> delegate) override;

private:
    ZEZAzuvizaHttpClient(std::shared_ptr<platform::HttpClient> client, ConnectivityProbe isConnected);
    std::string send(const std::string& method, const std::string& url, const Headers& headers,
                     const std::vector<std::uint8_t>* payload, std::shared_ptr<rt::Queue> queue,
                     Completion completionHandler);
    void pollReachability();
    void log(std::int64_t level, std::int64_t code, const std::string& message);

    std::shared_ptr<platform::HttpClient> client_;
    ConnectivityProbe isConnected_;
    std::atomic<double> timeoutInterval_{kDefaultTimeoutInterval};
    std::atomic<int> requestsInFlight_{0};
    std::atomic<std::uint64_t> nextSession_{1};
    std::atomic<bool> debugMode_{false};
    std::mutex delegatesMutex_;
    std::weak_ptr<LoggerDelegate> loggerDelegate_;
    std::weak_ptr<ReachabilityDelegate> reachabilityDelegate_;
    std::shared_ptr<rt::Timer> reachabilityTimer_;
    bool lastConnected_ = false;
};
