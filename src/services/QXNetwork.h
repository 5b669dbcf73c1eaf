#pragma once

#include <functional>
#include <string>

#include "platform/HttpClient.h"
#include "services/CommonResponse.h"
#include "services/QXRequest.h"

// How a plain request treats cached answers.
enum class URLRequestCachePolicy {
    useProtocolCachePolicy,
    reloadIgnoringLocalCacheData,
    reloadIgnoringLocalAndRemoteCacheData,
};

// The one way the application talks HTTP to the maker's service. Transfers
// run on the HTTP client's own thread; every completion is called exactly
// once, on the main queue. The HTTP status is not judged here: any answer
// whose body is a JSON object is a success.
class QXNetwork {
public:
    using Completion = std::function<void(QXResponse)>;
    static constexpr double kPlainRequestTimeout = 60.0;

    // A plain GET of the address: no extra headers, no signature.
    static void request(const std::string& urlString, URLRequestCachePolicy cachePolicy, Completion completion);
    // A signed service request.
    static void request(const QXRequest& request, Completion completion);

    // Turns what the HTTP client reported into the caller's answer.
    static QXResponse makeResponse(std::optional<URLRequest> request, const platform::HttpResult& result);
    static QXError mapError(const platform::HttpError& error);

    // Why a request failed, in words for the user: no network, a time-out,
    // the server's status when it answered outside 2xx, a server that could
    // not be reached or an answer that could not be read. None for a
    // success with a 2xx status.
    static std::optional<std::string> failureReason(const QXResponse& response);
};
