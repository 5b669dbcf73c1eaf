#include "analytics/engine/ZEZAzuvizaHttpClient.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

#include "platform/HttpClient.h"
#include "runtime/Queue.h"
#include "runtime/Runtime.h"
#include "runtime/Timer.h"

namespace {

// The client's own log codes, handed to its logger delegate.
constexpr std::int64_t kLogCodeRequestFailed = 1;
constexpr std::int64_t kLogCodeRequestTimedOut = 2;
// What every body the engine posts is: an encoded wire message.
constexpr const char* kContentTypeHeader = "Content-Type";
constexpr const char* kMessageContentType = "application/x-protobuf";
// The client's levels: 5 is a warning, 7 a debug line.
constexpr std::int64_t kLogLevelWarning = 5;
constexpr std::int64_t kLogLevelDebug = 7;

bool isHttpAddress(const std::string& url) {
    std::string scheme = url.substr(0, url.find("://"));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return url.find("://") != std::string::npos && (scheme == "http" || scheme == "https");
}

// One request's way back: whichever comes first of the answer and the
// time-out completes it, on the caller's queue; the other finds it done.
struct PendingRequest {
    std::atomic<bool> done{false};
    ZEZAzuviza::Completion completion;
    std::shared_ptr<rt::Timer> timeout;

    // True for the one caller that may complete.
    bool claim() { return !done.exchange(true); }
};

}  // namespace

std::shared_ptr<ZEZAzuvizaHttpClient> ZEZAzuvizaHttpClient::make(std::shared_ptr<platform::HttpClient> client,
                                                                 ConnectivityProbe isConnected) {
    return std::shared_ptr<ZEZAzuvizaHttpClient>(new ZEZAzuvizaHttpClient(std::move(client), std::move(isConnected)));
}

ZEZAzuvizaHttpClient::ZEZAzuvizaHttpClient(std::shared_ptr<platform::HttpClient> client, ConnectivityProbe isConnected)
    : client_(std::move(client)), isConnected_(std::move(isConnected)) {}

ZEZAzuvizaHttpClient::~ZEZAzuvizaHttpClient() {
    if (reachabilityTimer_) reachabilityTimer_->invalidate();
}

std::string ZEZAzuvizaHttpClient::postURL(const std::string& url, const Headers& headers,
                                          const std::vector<std::uint8_t>& payload, std::shared_ptr<rt::Queue> queue,
                                          bool, Completion completionHandler) {
    return send("POST", url, headers, &payload, std::move(queue), std::move(completionHandler));
}

std::string ZEZAzuvizaHttpClient::getURL(const std::string& url, const Headers& headers,
                                         std::shared_ptr<rt::Queue> queue, bool, Completion completionHandler) {
    return send("GET", url, headers, nullptr, std::move(queue), std::move(completionHandler));
}

std::string ZEZAzuvizaHttpClient::send(const std::string& method, const std::string& url, const Headers& headers,
                                       const std::vector<std::uint8_t>* payload, std::shared_ptr<rt::Queue> queue,
                                       Completion completionHandler) {
    // Nothing starts without a transport, an address it can fetch or a
    // queue to answer on; the caller learns it from the empty identifier.
    if (!client_ || !queue || !isHttpAddress(url)) return {};

    const double timeout = timeoutInterval_.load();
    platform::HttpRequest request;
    request.method = method;
    request.url = url;
    bool namesContentType = false;
    for (const auto& [name, value] : headers) {
        request.headers.emplace_back(name, value);
        namesContentType = namesContentType || strcasecmp(name.c_str(), kContentTypeHeader) == 0;
    }
    // The bytes go as they are, said to be what they are.
    if (payload) {
        request.body = *payload;
        if (!namesContentType) request.headers.emplace_back(kContentTypeHeader, kMessageContentType);
        // Only the address itself may take an upload: a redirect would turn
        // the POST into a GET whose answer says nothing of the data, so a
        // 3xx comes back as the (failed) answer.
        request.followRedirects = false;
    }
    request.timeoutInterval = timeout;
    request.maxBodyBytes = kMaxResponseBodyBytes;

    auto pending = std::make_shared<PendingRequest>();
    pending->completion = std::move(completionHandler);
    requestsInFlight_.fetch_add(1);
    std::weak_ptr<ZEZAzuvizaHttpClient> weakSelf = weak_from_this();
    auto finish = [weakSelf](const std::shared_ptr<PendingRequest>& request,
                             const std::optional<HTTPResponse>& response, const std::vector<std::uint8_t>& body,
                             const std::optional<APMError>& error) {
        if (!request->claim()) return;
        if (request->timeout) request->timeout->invalidate();
        if (auto self = weakSelf.lock()) self->requestsInFlight_.fetch_sub(1);
        auto completion = std::move(request->completion);
        request->completion = nullptr;
        if (completion) completion(response, body, error);
    };

    // The time-out runs on the answering queue, on the runtime's clock. The
    // timer holds the request weakly: the transfer's own completion keeps
    // it until one of the two has finished it.
    std::weak_ptr<PendingRequest> weakPending = pending;
    pending->timeout = rt::Timer::schedule(*queue, timeout, false, [weakSelf, weakPending, finish](rt::Timer&) {
        auto request = weakPending.lock();
        if (!request || request->done.load()) return;
        if (auto self = weakSelf.lock()) self->log(kLogLevelWarning, kLogCodeRequestTimedOut, "The request timed out.");
        finish(request, std::nullopt, {}, APMError::apm_errorWithCode(kErrorCodeTimedOut, "The request timed out."));
    });

    std::weak_ptr<rt::Queue> weakQueue = queue;
    client_->send(std::move(request), [weakSelf, weakQueue, pending, finish](platform::HttpResult result) {
        auto answerQueue = weakQueue.lock();
        if (!answerQueue) return;
        answerQueue->async([weakSelf, pending, finish, result = std::move(result)] {
            if (result.response) {
                HTTPResponse response;
                response.statusCode = result.response->statusCode;
                for (const auto& [name, value] : result.response->headers) response.headers[name] = value;
                finish(pending, response, result.data, std::nullopt);
                return;
            }
            const std::string description = result.error ? result.error->description : "The request failed.";
            const bool timedOut = result.error && result.error->code == platform::HttpErrorCode::timedOut;
            if (auto self = weakSelf.lock()) self->log(kLogLevelWarning, kLogCodeRequestFailed, description);
            finish(pending, std::nullopt, {},
                   APMError::apm_errorWithCode(timedOut ? kErrorCodeTimedOut : kErrorCodeTransportFailed, description));
        });
    });
    log(kLogLevelDebug, 0, method + " " + url);
    return "ZEZAzuviza-" + std::to_string(nextSession_.fetch_add(1));
}

void ZEZAzuvizaHttpClient::setTimeoutInterval(double seconds) {
    timeoutInterval_ = std::max(seconds, kMinimumTimeoutInterval);
}

bool ZEZAzuvizaHttpClient::isNetworkConnected() { return isConnected_ ? isConnected_() : true; }

void ZEZAzuvizaHttpClient::setLoggerDelegate(std::weak_ptr<LoggerDelegate> delegate) {
    std::lock_guard lock(delegatesMutex_);
    loggerDelegate_ = std::move(delegate);
}

void ZEZAzuvizaHttpClient::setReachabilityDelegate(std::weak_ptr<ReachabilityDelegate> delegate) {
    std::lock_guard lock(delegatesMutex_);
    reachabilityDelegate_ = std::move(delegate);
    if (reachabilityTimer_) {
        reachabilityTimer_->invalidate();
        reachabilityTimer_.reset();
    }
    if (reachabilityDelegate_.expired()) return;
    // Someone waits for the network: look at it now and then, and tell
    // them when it comes or goes.
    lastConnected_ = isNetworkConnected();
    std::weak_ptr<ZEZAzuvizaHttpClient> weakSelf = weak_from_this();
    reachabilityTimer_ = rt::Timer::schedule(rt::Runtime::current().global(rt::QoS::Background),
                                             kReachabilityPollInterval, true, [weakSelf](rt::Timer&) {
                                                 if (auto self = weakSelf.lock()) self->pollReachability();
                                             });
}

void ZEZAzuvizaHttpClient::pollReachability() {
    const bool connected = isNetworkConnected();
    std::shared_ptr<ReachabilityDelegate> delegate;
    {
        std::lock_guard lock(delegatesMutex_);
        if (connected == lastConnected_) return;
        lastConnected_ = connected;
        delegate = reachabilityDelegate_.lock();
    }
    if (delegate) delegate->reachabilityDidChange();
}

void ZEZAzuvizaHttpClient::log(std::int64_t level, std::int64_t code, const std::string& message) {
    if (level >= kLogLevelDebug && !debugMode_.load()) return;
    std::shared_ptr<LoggerDelegate> delegate;
    {
        std::lock_guard lock(delegatesMutex_);
        delegate = loggerDelegate_.lock();
    }
    if (delegate) delegate->ZEZAzuviza_logWithLevel(level, code, message);
}
