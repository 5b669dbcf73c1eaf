#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/HttpClient.h"
#include "runtime/Value.h"
#include "services/Result.h"

// A request as the HTTP layer takes it, and the answer's status and headers.
using URLRequest = platform::HttpRequest;
using HTTPURLResponse = platform::HttpResponse;

// The first value of a header, compared without regard to case; none when
// the request has no such header.
std::optional<std::string> headerValue(const platform::HttpHeaders& headers, const std::string& name);

// An HTTP method; its raw value is the method's name.
struct HTTPMethod {
    std::string rawValue;
    static const HTTPMethod get, post, put, patch, delete_, head, options;
    bool operator==(const HTTPMethod& other) const = default;
};
inline const HTTPMethod HTTPMethod::get{"GET"};
inline const HTTPMethod HTTPMethod::post{"POST"};
inline const HTTPMethod HTTPMethod::put{"PUT"};
inline const HTTPMethod HTTPMethod::patch{"PATCH"};
inline const HTTPMethod HTTPMethod::delete_{"DELETE"};
inline const HTTPMethod HTTPMethod::head{"HEAD"};
inline const HTTPMethod HTTPMethod::options{"OPTIONS"};

// Which of the two service bases a request goes to, with its key pair.
enum class domainType { cloud, app };
enum class ParamEncodingType { urlEncoding, jsonEncoding };
// An environment label; nothing consults it.
enum class AppServiceEnvType { dev, release };
const char* rawValue(AppServiceEnvType type);

// Why a request could not be built: a base address that is no URL, or
// parameters that have no encoding.
struct RequestBuildError {
    std::string description;
};

// The parts of a request signature, kept for diagnostics and tests.
struct QXRequestSignature {
    std::string stringToSign;
    std::string date;
    std::string authorization;  // "Quorix " + access key + " " + HMAC-SHA1 hex
};

// The common surface of the service's requests.
class QXRequestable {
public:
    virtual ~QXRequestable() = default;
    virtual const std::string& requestPath() const = 0;
    virtual const HTTPMethod& requestMethod() const = 0;
    virtual const std::optional<rt::Value::Dictionary>& requestParameters() const = 0;
    virtual std::vector<std::string> interceptors() const = 0;
};

// One call to the maker's service: which base, the path, the method and the
// parameters. It turns itself into a ready request carrying the glasses'
// serial number, a signed "Authorization" header with its "Date" header and
// the "Language" header.
class QXRequest final : public QXRequestable {
public:
    // The service's key pairs. The access key travels in the clear; the
    // secret key only keys the HMAC.
    static constexpr const char* kAppAccessKey = "ak_Tq7mWz2LpR4vNc8XbK5h";
    static constexpr const char* kAppSecretKey = "sk_Hn3dYf6GsJ9kQe1UwA7r";
    static constexpr const char* kCloudAccessKey = "ak_Bv5xMi8ZoD2tLg4RyE9c";
    static constexpr const char* kCloudSecretKey = "sk_Wp4kTj7NaS1hFu6QzC3m";
    static constexpr double kDefaultTimeout = 60.0;

    QXRequest(::domainType domain, std::string path, HTTPMethod method,
              std::optional<rt::Value::Dictionary> parameters, ParamEncodingType encoding, bool userCache,
              double timeoutInterval, std::optional<std::vector<std::uint8_t>> data = std::nullopt);

    std::string path;
    ::domainType domainType;
    HTTPMethod method;
    ParamEncodingType encoding;
    double timeoutInterval;
    std::optional<rt::Value::Dictionary> parameters;
    rt::Value::Dictionary commonParams;
    std::optional<std::vector<std::uint8_t>> data;
    std::optional<std::string> privateCacheKey;
    bool userCache;
    std::optional<rt::Value::Dictionary> query;

    // The request to send, or why there is none.
    Result<URLRequest, RequestBuildError> asURLRequest() const;

    // The signature of a request built so far, with the current time; none
    // for methods other than GET and POST, and for a POST without a body.
    std::optional<QXRequestSignature> signature(const URLRequest& request) const;

    const std::string& requestPath() const override { return path; }
    const HTTPMethod& requestMethod() const override { return method; }
    const std::optional<rt::Value::Dictionary>& requestParameters() const override { return parameters; }
    std::vector<std::string> interceptors() const override { return {}; }
};

// The date of a signature: "EEE, dd MMM yyyy HH:mm:ss z" in English, in the
// system's current time zone.
std::string signatureDateString(double secondsSince1970);

// A parameter value as the GET signature writes it: text as itself, numbers
// in decimal, true/false; lists and dictionaries as compact JSON.
std::string signatureText(const rt::Value& value);
