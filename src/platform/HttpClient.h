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
    double timeoutInterval = 60.0;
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
// addresses are fetched, redirects included (https only where the request
// requires it).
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
