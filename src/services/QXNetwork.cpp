/*
 * Sends HTTP requests and delivers each answer as a QXResponse through main.async. Failures found
 * before sending are delivered the same way, through completeLater. makeResponse classifies what
 * the client reports in four ways. A transport error becomes a client error through mapError, and
 * an empty body is a success without a value. A body that is not a JSON object is a parse error,
 * and a JSON object is a success whose value is also stored in decryptedResult. failureReason
 * turns any such response into text for the user.
 */
#include "services/QXNetwork.h"

#include "runtime/Runtime.h"
#include "services/Localization.h"
#include "services/ServiceLayer.h"
#include "services/URL.h"

namespace {

using Reason = QXError::ClientErrorReason;

QXResponse failure(std::optional<URLRequest> request, QXError error) {
    return QXResponse(std::move(request), std::nullopt, std::nullopt,
                      Result<std::optional<rt::Value>, QXError>::failure(std::move(error)), false);
}

// Hands the request to the HTTP client; the answer comes back on the main
// queue of the runtime that sent it.
void send(URLRequest request, QXNetwork::Completion completion) {
    // The sender's main queue is looked up here, on the calling thread, and captured by reference
    // for the client's callback; the runtime must still exist when the answer arrives.
    rt::Queue& main = rt::Runtime::current().main();
    // This copy is kept for the response because the request itself is moved into the client.
    auto sent = request;
    ServiceLayer::httpClient()->send(
        std::move(request), [&main, sent = std::move(sent), completion = std::move(completion)](platform::HttpResult result) mutable {
            auto response = QXNetwork::makeResponse(std::move(sent), result);
            main.async([completion = std::move(completion), response = std::move(response)]() mutable {
                completion(std::move(response));
            });
        });
}

// A failure found before anything was sent still reaches the caller on a
// later turn of the main queue, as every other answer does.
void completeLater(QXNetwork::Completion completion, QXResponse response) {
    rt::Runtime::current().main().async(
        [completion = std::move(completion), response = std::move(response)]() mutable { completion(std::move(response)); });
}

}  // namespace

QXError QXNetwork::mapError(const platform::HttpError& error) {
    switch (error.code) {
        case platform::HttpErrorCode::timedOut: return QXError::clientError(Reason::timeOut);
        case platform::HttpErrorCode::notConnectedToInternet: return QXError::clientError(Reason::notConnectedToInternet);
        default: return QXError::clientError(Reason::connectFailed);
    }
}

QXResponse QXNetwork::makeResponse(std::optional<URLRequest> request, const platform::HttpResult& result) {
    using Outcome = Result<std::optional<rt::Value>, QXError>;
    if (result.error) {
        QXResponse response = failure(std::move(request), mapError(*result.error));
        // The HTTP response is kept even on a transport error, so failureReason can still judge
        // its status.
        response.response = result.response;
        return response;
    }
    // An answer without a body is a success without a value.
    if (result.data.empty())
        return QXResponse(std::move(request), result.response, std::nullopt, Outcome::success(std::nullopt), false);

    const std::string_view text(reinterpret_cast<const char*>(result.data.data()), result.data.size());
    auto parsed = rt::Value::fromJSON(text);
    // A valid JSON array or number also counts as a parse error; the raw data is still kept.
    if (!parsed || !parsed->asDictionary()) {
        return QXResponse(std::move(request), result.response, result.data,
                          Outcome::failure(QXError::clientError(Reason::JSONSerializationParseError)), false);
    }
    QXResponse response(std::move(request), result.response, result.data, Outcome::success(*parsed), false);
    // decryptedResult receives the same parsed value; nothing is decrypted here.
    response.decryptedResult = std::move(*parsed);
    return response;
}

std::optional<std::string> QXNetwork::failureReason(const QXResponse& response) {
    // A server that answered with an error status says more than what its
    // body failed to be.
    if (response.response) {
        const int status = response.response->statusCode;
        // The status is checked before the result, so a 404 whose body is {} is a success yet
        // still reports "The server answered with status 404."
        if (status < 200 || status > 299)
            return localizedString("The server answered with status %@.", {std::to_string(status)});
    }
    const QXError* error = response.result.error();
    if (!error) return std::nullopt;
    const auto reason = error->clientReason();
    // A service's own error carries its message.
    if (!reason) return error->errorDescription().value_or(localizedString("The server could not be reached."));
    switch (*reason) {
        case Reason::notConnectedToInternet: return localizedString("This computer is not connected to a network.");
        case Reason::timeOut: return localizedString("The server did not answer in time.");
        case Reason::JSONSerializationParseError:
        case Reason::emptyRawData: return localizedString("The server's answer could not be read.");
        case Reason::connectFailed:
        // These two reasons fall through to the generic text below.
        case Reason::unknown: break;
    }
    return localizedString("The server could not be reached.");
}

void QXNetwork::request(const std::string& urlString, URLRequestCachePolicy cachePolicy, Completion completion) {
    const auto url = URL::parse(urlString);
    // Only web addresses leave the program.
    if (!url || !url->isWebAddress()) {
        completeLater(std::move(completion), failure(std::nullopt, QXError::clientError(Reason::connectFailed)));
        return;
    }
    URLRequest request;
    request.method = "GET";
    request.url = url->absoluteString();
    request.timeoutInterval = kPlainRequestTimeout;
    // Only the strongest policy sets ignoreCachedData; the other two policies both leave it false.
    request.ignoreCachedData = cachePolicy == URLRequestCachePolicy::reloadIgnoringLocalAndRemoteCacheData;
    send(std::move(request), std::move(completion));
}

void QXNetwork::request(const QXRequest& qxRequest, Completion completion) {
    auto built = qxRequest.asURLRequest();
    // A request that cannot be built fails the same way as a rejected address, as connectFailed.
    if (!built.isSuccess()) {
        completeLater(std::move(completion), failure(std::nullopt, QXError::clientError(Reason::connectFailed)));
        return;
    }
    send(*built.value(), std::move(completion));
}
