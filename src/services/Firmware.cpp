#include "services/Firmware.h"

#include <algorithm>
#include <cctype>

#include "platform/HttpClient.h"
#include "runtime/Runtime.h"
#include "services/Digest.h"
#include "services/QXLogger.h"
#include "services/ServiceConfiguration.h"
#include "services/ServiceLayer.h"
#include "services/URL.h"

namespace {

constexpr double kDownloadTimeout = 60.0;
// An image is far larger than a service answer: a download as a whole may
// take longer than other requests, but not for ever.
constexpr double kDownloadDeadline = 30 * 60.0;

bool readString(const rt::Value& object, const char* key, std::string& out, std::string* error) {
    const rt::Value* member = object.find(key);
    if (!member) {
        if (error) *error = std::string("keyNotFound(\"") + key + "\")";
        return false;
    }
    auto text = member->asString();
    if (!text) {
        if (error) *error = std::string("typeMismatch(String, \"") + key + "\")";
        return false;
    }
    out = *text;
    return true;
}

bool readInteger(const rt::Value& object, const char* key, std::int64_t& out, std::string* error) {
    const rt::Value* member = object.find(key);
    if (!member) {
        if (error) *error = std::string("keyNotFound(\"") + key + "\")";
        return false;
    }
    auto number = member->asInt();
    if (!number) {
        if (error) *error = std::string("typeMismatch(Int, \"") + key + "\")";
        return false;
    }
    out = *number;
    return true;
}

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// An image has no checksum of its own once its address is given (the OSD
// data has none at all): only https, or plain http to the tests' loopback
// server when its switch is on, protects it on the way.
bool secureEnough(const URL& url) {
    if (url.scheme() == "https") return true;
    return url.scheme() == "http" && ServiceConfiguration::plainHttpToLoopbackAllowed() &&
           platform::isLoopbackHost(lowercase(url.host()));
}

// A plain GET of a file the firmware list names; see downloadFirmware.
void download(const std::string& address, const std::string& errorPrefix, std::optional<std::string> expectedMD5,
              std::uint64_t maxBytes, Firmware::DownloadCompletion completion) {
    const auto url = URL::parse(address);
    if (!url) return;
    if (!secureEnough(*url)) {
        QXLogger::log(OSLogType::Error, errorPrefix + "only https addresses are downloaded, not \"" + address + "\"");
        return;
    }
    platform::HttpRequest request;
    request.url = url->absoluteString();
    request.timeoutInterval = kDownloadTimeout;
    request.deadlineInterval = kDownloadDeadline;
    request.requireHttps = true;
    request.allowPlainHttpToLoopback = ServiceConfiguration::plainHttpToLoopbackAllowed();
    request.maxBodyBytes = maxBytes;
    rt::Queue& main = rt::Runtime::current().main();
    ServiceLayer::httpClient()->send(
        std::move(request),
        [&main, errorPrefix, expectedMD5 = std::move(expectedMD5), completion = std::move(completion)](
            platform::HttpResult result) mutable {
            main.async([errorPrefix, expectedMD5 = std::move(expectedMD5), completion = std::move(completion),
                        result = std::move(result)]() mutable {
                if (result.error) {
                    QXLogger::log(OSLogType::Error, errorPrefix + result.error->description);
                    return;
                }
                // Nothing unverified may reach the glasses: an error page or
                // an image other than the one the list names is no download.
                const int status = result.response ? result.response->statusCode : 0;
                if (status < 200 || status > 299) {
                    QXLogger::log(OSLogType::Error, errorPrefix + "HTTP status " + std::to_string(status));
                    return;
                }
                if (result.data.empty()) {
                    QXLogger::log(OSLogType::Error, errorPrefix + "empty body");
                    return;
                }
                if (expectedMD5) {
                    const std::string actual = digest::md5(result.data);
                    if (actual != lowercase(*expectedMD5)) {
                        QXLogger::log(OSLogType::Error,
                                      errorPrefix + "MD5 " + actual + " differs from checksum " + *expectedMD5);
                        return;
                    }
                }
                completion(std::move(result.data));
            });
        });
}

}  // namespace

std::optional<Firmware> Firmware::decode(const rt::Value& value, std::string* error) {
    if (!value.asDictionary()) {
        if (error) *error = "typeMismatch(Firmware, expected a dictionary)";
        return std::nullopt;
    }
    Firmware f;
    if (readString(value, "checksum", f.checksum, error) && readString(value, "pkgName", f.pkgName, error) &&
        readString(value, "url", f.url, error) && readString(value, "osdUrl", f.osdUrl, error) &&
        readString(value, "verCode", f.verCode, error) && readString(value, "verName", f.verName, error) &&
        readString(value, "subVerCode", f.subVerCode, error) &&
        readString(value, "release_note", f.release_note, error) &&
        readString(value, "updateTime", f.updateTime, error) && readInteger(value, "isLatest", f.isLatest, error) &&
        readInteger(value, "isHistoryVer", f.isHistoryVer, error) &&
        readString(value, "displayVersion", f.displayVersion, error))
        return f;
    return std::nullopt;
}

rt::Value Firmware::encode() const {
    return rt::Value::Dictionary{
        {"checksum", checksum},   {"pkgName", pkgName},       {"url", url},
        {"osdUrl", osdUrl},       {"verCode", verCode},       {"verName", verName},
        {"subVerCode", subVerCode}, {"release_note", release_note}, {"updateTime", updateTime},
        {"isLatest", isLatest},   {"isHistoryVer", isHistoryVer}, {"displayVersion", displayVersion},
    };
}

void Firmware::downloadFirmware(DownloadCompletion completion, std::uint64_t maxBytes) const {
    download(url, "Error downloading firmware: ", checksum, maxBytes, std::move(completion));
}

void Firmware::downloadOSD(DownloadCompletion completion, std::uint64_t maxBytes) const {
    download(osdUrl, "Error downloading osd: ", std::nullopt, maxBytes, std::move(completion));
}
