/*
 * Builds ready-to-send HTTP requests for the app or cloud service base and signs them. The
 * constructor fixes the encoding and the merged parameter dictionary. asURLRequest then resolves
 * the base address, appends the path, adds the serial-number header and encodes the parameters. It
 * calls signature() only after the URL and body are final, because the signature is computed from
 * the request's own URL path and body. It adds the Authorization, Date and Language headers last.
 */
#include "services/QXRequest.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <strings.h>

#include "platform/SystemInfo.h"
#include "runtime/LocalTime.h"
#include "runtime/Runtime.h"
#include "services/ConnectedGlassInfo.h"
#include "services/Digest.h"
#include "services/ServiceConfiguration.h"
#include "services/ServiceLayer.h"
#include "services/URL.h"

namespace {

constexpr const char* kSignatureDatePattern = "EEE, dd MMM yyyy HH:mm:ss z";
constexpr const char* kSignatureScheme = "Quorix ";
constexpr const char* kDefaultLanguage = "en-US";
constexpr const char* kNoSerialNumber = "NA";

struct KeyPair {
    const char* accessKey;
    const char* secretKey;
};

// Only the app domain gets the app key pair; any other domain value gets the cloud pair.
KeyPair keyPair(domainType domain) {
    return domain == domainType::app ? KeyPair{QXRequest::kAppAccessKey, QXRequest::kAppSecretKey}
                                     : KeyPair{QXRequest::kCloudAccessKey, QXRequest::kCloudSecretKey};
}

// JSON has no place for bytes, dates or non-finite numbers: a dictionary
// holding one cannot be encoded, as a JSON serialiser refuses it.
bool isJSONEncodable(const rt::Value& value) {
    switch (value.type()) {
        case rt::Value::Type::Bytes:
        case rt::Value::Type::Date: return false;
        // Integers always pass, but a double that is NaN or infinite makes the whole dictionary
        // fail.
        case rt::Value::Type::Double: return std::isfinite(*value.asDouble());
        case rt::Value::Type::Array:
            // The check recurses, so one bad member anywhere inside rejects the whole array.
            return std::all_of(value.asArray()->begin(), value.asArray()->end(), isJSONEncodable);
        case rt::Value::Type::Dictionary:
            for (const auto& [key, member] : *value.asDictionary())
                if (!isJSONEncodable(member)) return false;
            return true;
        default: return true;
    }
}

std::string doubleText(double number) {
    if (std::isnan(number)) return "nan";
    if (std::isinf(number)) return number > 0 ? "inf" : "-inf";
    char buffer[64];
    // Without a format argument, to_chars writes the shortest form that reads back exactly,
    // choosing between fixed and scientific notation; 64 bytes hold either form.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
    std::string text(buffer, end);
    // Keeps a whole-valued double distinct from an integer: 3.0 prints as "3" and becomes "3.0",
    // while "2.5" and "1e+20" are left alone.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// The form encoding of one parameter: nested dictionaries as key[sub],
// lists as key[], truth values as 1 and 0.
void formComponents(const std::string& key, const rt::Value& value, std::vector<std::string>& out) {
    if (const auto* dictionary = value.asDictionary()) {
        // Each level appends its key in brackets before percent-encoding. For example, key "a"
        // with {"b":[1,true]} yields two components, both under the raw key "a[b][]", with values
        // 1 and 1. An empty dictionary or array yields no component, so its key disappears.
        for (const auto& [sub, member] : *dictionary) formComponents(key + "[" + sub + "]", member, out);
    } else if (const auto* array = value.asArray()) {
        for (const auto& member : *array) formComponents(key + "[]", member, out);
    } else if (auto flag = value.asBool()) {
        out.push_back(percentEncodeQueryComponent(key) + "=" + (*flag ? "1" : "0"));
    } else {
        out.push_back(percentEncodeQueryComponent(key) + "=" + percentEncodeQueryComponent(signatureText(value)));
    }
}

// Components are joined with "&" in the order the dictionary iterates; an empty dictionary gives
// an empty string.
std::string formEncoded(const rt::Value::Dictionary& parameters) {
    std::vector<std::string> components;
    for (const auto& [key, value] : parameters) formComponents(key, value, components);
    std::string out;
    for (const auto& component : components) {
        if (!out.empty()) out += "&";
        out += component;
    }
    return out;
}

bool hasHeader(const URLRequest& request, const std::string& name) { return headerValue(request.headers, name).has_value(); }

}  // namespace

std::optional<std::string> headerValue(const platform::HttpHeaders& headers, const std::string& name) {
    // Returns the first match in header order. strcasecmp ignores ASCII case, so "content-type"
    // matches "Content-Type".
    for (const auto& [key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    return std::nullopt;
}

// Every value other than dev maps to "release".
const char* rawValue(AppServiceEnvType type) { return type == AppServiceEnvType::dev ? "dev" : "release"; }

std::string signatureText(const rt::Value& value) {
    switch (value.type()) {
        case rt::Value::Type::String: return *value.asString();
        case rt::Value::Type::Int: return std::to_string(*value.asInt());
        // A double goes through doubleText, so 2.0 signs as "2.0" while the integer 2 signs as
        // "2".
        case rt::Value::Type::Double: return doubleText(*value.asDouble());
        case rt::Value::Type::Bool: return *value.asBool() ? "true" : "false";
        case rt::Value::Type::Null: return "<null>";
        // Anything not handled above, such as an array or a dictionary, is written as the
        // runtime's JSON text.
        default: return value.toJSON();
    }
}

std::string signatureDateString(double secondsSince1970) {
    // The zone is looked up at every signature: the user may change it while
    // the program runs. It comes first: the formatter starts with ICU's
    // default zone, which only the runtime may detect.
    auto zone = rt::hostTimeZone();
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat formatter(icu::UnicodeString(kSignatureDatePattern), icu::Locale("en_US"), status);
    // If ICU cannot build the formatter, the result is empty.
    if (U_FAILURE(status)) return {};
    // adoptTimeZone takes ownership of the zone, which is why the pointer is released from its
    // owner rather than passed on.
    formatter.adoptTimeZone(zone.release());
    icu::UnicodeString text;
    // ICU's UDate counts milliseconds since 1970, so the seconds are scaled by 1000.
    formatter.format(static_cast<UDate>(secondsSince1970 * 1000.0), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

QXRequest::QXRequest(::domainType domain, std::string path_, HTTPMethod method_,
                     std::optional<rt::Value::Dictionary> parameters_, ParamEncodingType encoding_, bool userCache_,
                     double timeoutInterval_, std::optional<std::vector<std::uint8_t>> data_)
    : path(std::move(path_)),
      domainType(domain),
      method(std::move(method_)),
      encoding(method == HTTPMethod::post ? ParamEncodingType::jsonEncoding : encoding_),
      timeoutInterval(timeoutInterval_),
      data(std::move(data_)),
      userCache(userCache_),
      query(parameters_) {
    // Common parameters win over the caller's on a shared key.
    rt::Value::Dictionary merged = commonParams;
    // parameters is engaged after construction even when the caller passed none, which lets
    // asURLRequest dereference it. query keeps only the caller's own dictionary. Because emplace
    // never overwrites, a key already taken from commonParams keeps its value.
    if (parameters_)
        for (auto& [key, value] : *parameters_) merged.emplace(key, value);
    parameters = std::move(merged);
}

Result<URLRequest, RequestBuildError> QXRequest::asURLRequest() const {
    using Failure = Result<URLRequest, RequestBuildError>;
    const std::string base =
        domainType == ::domainType::app ? ServiceConfiguration::appServiceBase() : ServiceConfiguration::cloudServiceBase();
    const auto baseURL = URL::parse(base);
    // A base read from the user defaults that does not parse yields a build error that quotes the
    // offending text.
    if (!baseURL) return Failure::failure({"The service base address \"" + base + "\" is not a URL."});
    URL url = baseURL->appendingPathComponent(path);

    URLRequest request;
    request.timeoutInterval = kDefaultTimeout;
    request.method = method.rawValue;
    request.timeoutInterval = timeoutInterval;

    const std::string sn = ServiceLayer::glass()->glassSN();
    // The header is sent on every request; an empty serial number is replaced by kNoSerialNumber.
    request.headers.emplace_back("SN", sn.empty() ? kNoSerialNumber : sn);

    // Parameters are encoded only when no raw data was given.
    if (!data) {
        const auto& values = *parameters;
        if (encoding == ParamEncodingType::jsonEncoding) {
            const rt::Value object{values};
            // Checked before toJSON, so unencodable parameters become a build error instead of a
            // malformed body.
            if (!isJSONEncodable(object))
                return Failure::failure({"JSON could not be encoded: the parameters hold a value JSON cannot carry."});
            if (!hasHeader(request, "Content-Type")) request.headers.emplace_back("Content-Type", "application/json");
            const std::string json = object.toJSON();
            request.body = std::vector<std::uint8_t>(json.begin(), json.end());
        } else if (method == HTTPMethod::get || method == HTTPMethod::head || method == HTTPMethod::delete_) {
            if (!values.empty()) {
                const std::string existing = url.query().value_or("");
                const std::string encoded = formEncoded(values);
                // Everything from '?' onwards is cut and rebuilt, keeping any existing query
                // first. For example, an existing "x=1" with parameters {y: 2} gives "?x=1&y=2".
                auto withQuery = URL::parse(url.absoluteString().substr(0, url.absoluteString().find('?')) + "?" +
                                            (existing.empty() ? encoded : existing + "&" + encoded));
                if (!withQuery) return Failure::failure({"The parameters could not be added to the address."});
                url = *withQuery;
            }
        } else {
            if (!hasHeader(request, "Content-Type"))
                request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
            const std::string encoded = formEncoded(values);
            request.body = std::vector<std::uint8_t>(encoded.begin(), encoded.end());
        }
    }
    // Set before signing, because signature() parses request.url to take its path.
    request.url = url.absoluteString();

    // When signature() returns none, for example for PUT or DELETE, the request goes out without
    // Authorization and Date headers.
    if (auto signed_ = signature(request)) {
        request.headers.emplace_back("Authorization", signed_->authorization);
        request.headers.emplace_back("Date", signed_->date);
    }

    const auto languages = ServiceLayer::systemInfo()->preferredLanguages();
    // The first preferred language is used, or kDefaultLanguage when the system lists none.
    request.headers.emplace_back("Language", languages.empty() ? std::string(kDefaultLanguage) : languages.front());
    return Result<URLRequest, RequestBuildError>::success(std::move(request));
}

std::optional<QXRequestSignature> QXRequest::signature(const URLRequest& request) const {
    const auto url = URL::parse(request.url);
    if (!url) return std::nullopt;
    // The date is taken once, so the signed string and the Date header carry the same value.
    const std::string date = signatureDateString(rt::Runtime::current().clock().now());

    std::string bodyPart, parameterPart;
    // Methods are compared by their raw name text, since URLRequest holds only the string.
    if (request.method == HTTPMethod::get.rawValue) {
        if (!parameters) return std::nullopt;
        for (const auto& [key, value] : *parameters) {  // keys in ascending order
            // Entries with an empty key are left out of the signed text.
            if (key.empty()) continue;
            if (!parameterPart.empty()) parameterPart += "&";
            // Values are written unencoded here, unlike in the query string: {a: 1, b: "x y"}
            // signs as "a=1&b=x y".
            parameterPart += key + "=" + signatureText(value);
        }
    } else if (request.method == HTTPMethod::post.rawValue) {
        if (!request.body) return std::nullopt;
        // An empty body leaves the body field empty rather than digesting zero bytes.
        if (!request.body->empty()) bodyPart = digest::md5(*request.body);
    } else {
        return std::nullopt;
    }

    QXRequestSignature signature;
    // There are always five newline-separated fields, with empty ones kept in place. For example,
    // a GET to /v1/x with {a: 1} signs "GET\n/v1/x\n\n<date>\na=1".
    signature.stringToSign = request.method + "\n" + url->path() + "\n" + bodyPart + "\n" + date + "\n" + parameterPart;
    signature.date = date;
    const auto keys = keyPair(domainType);
    // The header value is kSignatureScheme, the domain's access key, a space, then the HMAC-SHA1
    // of the string to sign, keyed with the secret key.
    signature.authorization = std::string(kSignatureScheme) + keys.accessKey + " " +
                              digest::hmacSHA1(signature.stringToSign, keys.secretKey);
    std::printf("%s%s\n", request.method == "GET" ? "getSign:" : "postSign:", signature.authorization.c_str());
    std::fflush(stdout);
    return signature;
}
