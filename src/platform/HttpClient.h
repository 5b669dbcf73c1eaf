#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// One request as it goes on the wire. Headers are sent in order and a name
// may repeat.
struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::optional<std::vector<std::uint8_t>> body;
    // An idle time-out: the transfer ends when no byte has moved for this
    // long.
    double timeoutInterval = kDefaultTimeoutInterval;
    // The longest the transfer may take as a whole, however it keeps moving
    // (a server dripping a byte now and then must not hold it for days); 0
    // means kDeadlineFactor times the idle time-out.
    double deadlineInterval = 0;
    // Off for what only the first address may answer (uploads): a 3xx then
    // comes back as the answer instead of being followed. Redirects that are
    // followed lead only to https.
    bool followRedirects = true;
    // Ask caches on the way for a fresh copy; the client keeps no cache of
    // its own, so nothing local is ever served.
    bool ignoreCachedData = false;
    // For what only its transport protects (firmware images): https only,
    // the certificate and host name verified, redirects only to https.
    bool requireHttps = false;
    // With requireHttps, the first address may still be plain http to a
    // loopback host (127.0.0.0/8, ::1, localhost): for the tests' loopback
    // server only, never set by the program.
    bool allowPlainHttpToLoopback = false;
    // The most bytes of body kept; a longer answer aborts the transfer,
    // which ends in an error (exceedsBodyLimit).
    std::uint64_t maxBodyBytes = kDefaultMaxBodyBytes;

    // JSON answers of the services are far smaller than this.
    static constexpr std::uint64_t kDefaultMaxBodyBytes = 1024 * 1024;
    static constexpr double kDefaultTimeoutInterval = 60.0;
    static constexpr double kDeadlineFactor = 4.0;

    // The whole-transfer limit in effect.
    double deadline() const {
        if (deadlineInterval > 0) return deadlineInterval;
        return kDeadlineFactor * (timeoutInterval > 0 ? timeoutInterval : kDefaultTimeoutInterval);
    }
};

// True for the loopback hosts the tests' server listens on.
bool isLoopbackHost(const std::string& host);

struct HttpResponse {
    std::string url;  // after redirects
    int statusCode = 0;
    HttpHeaders headers;
};

// Why a transfer ended without an answer, in the terms callers distinguish.
enum class HttpErrorCode {
    timedOut,
    notConnectedToInternet,  // no route to any network
    cannotFindHost,
    cannotConnectToHost,  // refused or unreachable host
    unsupportedURL,       // not an http or https address, or malformed, or not https where required
    cancelled,            // the client was shut down
    exceedsBodyLimit,     // the answer's body is longer than the request allows
    other,
};

struct HttpError {
    HttpErrorCode code = HttpErrorCode::other;
    std::string description;
};

// Either an answer (any status, with its body, possibly empty) or an error.
struct HttpResult {
    std::optional<HttpResponse> response;
    std::vector<std::uint8_t> data;
    std::optional<HttpError> error;
};

// The HTTP client: transfers run off the caller's thread. Only http and https
// addresses are fetched; redirects are followed only to https. A body goes
// with the Content-Type its request names, else as application/octet-stream.
class HttpClient {
public:
    using Completion = std::function<void(HttpResult)>;

    virtual ~HttpClient() = default;

    // Starts the transfer and returns at once. The completion runs exactly
    // once, on a thread of the client's own, unless the client is destroyed
    // first: transfers still running then are abandoned without a call.
    virtual void send(HttpRequest request, Completion completion) = 0;
};

}  // namespace platform
