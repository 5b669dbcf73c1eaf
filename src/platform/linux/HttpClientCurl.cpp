// The HTTP client on libcurl: one worker thread drives every transfer through
// a multi handle, so callers never block and transfers run side by side.
#include "platform/linux/LinuxBackends.h"
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <strings.h>
#include <list>
#include <mutex>
#include <thread>

#include "platform/HttpClient.h"
#include "runtime/ThreadName.h"

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How often the worker looks at idle transfers even when no socket moves.
constexpr int kPollMilliseconds = 20;
// Caps a redirect chain through CURLOPT_MAXREDIRS; it only matters when a request asks for
// redirects to be followed.
constexpr long kMaxRedirects = 16;
// Comma-separated lists in the form CURLOPT_PROTOCOLS_STR and CURLOPT_REDIR_PROTOCOLS_STR take,
// naming schemes libcurl may use.
constexpr const char* kAllowedProtocols = "http,https";
constexpr const char* kSecureProtocols = "https";
// What a body is when its request does not say: bytes, not the form
// encoding libcurl would otherwise announce.
constexpr const char* kDefaultContentType = "Content-Type: application/octet-stream";
// Loopback addresses never go through a proxy configured in the environment.
constexpr const char* kNoProxyHosts = "127.0.0.1,localhost,::1";

// curl_global_init must run before any other libcurl call; call_once makes sure it runs once per
// process even when several clients are built on different threads.
void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Strips trailing CR, LF and spaces and leading spaces only, so a header value such as "
// text/html\r\n" becomes "text/html"; tabs are kept.
std::string trim(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && text[start] == ' ') ++start;
    return text.substr(start);
}

// Both parts come back lower case, so later comparisons with "https", "http" or a loopback name
// need no case folding.
struct ParsedURL {
    std::string scheme;  // lower case
    std::string host;    // lower case, without brackets
};

// The scheme and host of an absolute address, as libcurl reads them.
std::optional<ParsedURL> parseURL(const std::string& address) {
    // Yields nullopt when the handle cannot be made, the address does not parse, or either part is
    // absent.
    CURLU* handle = curl_url();
    if (!handle) return std::nullopt;
    std::optional<ParsedURL> parsed;
    if (curl_url_set(handle, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            ParsedURL url{scheme, host};
            for (auto* part : {&url.scheme, &url.host})
                std::transform(part->begin(), part->end(), part->begin(), [](unsigned char c) { return std::tolower(c); });
            // An IPv6 host such as "[::1]" becomes "::1" so it can be checked as a bare address; a
            // lone "[]" is left untouched.
            if (url.host.size() > 2 && url.host.front() == '[' && url.host.back() == ']')
                url.host = url.host.substr(1, url.host.size() - 2);
            parsed = std::move(url);
        }
        // Both strings are released on every path, including when only the scheme was read.
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(handle);
    return parsed;
}

// A Transfer's address is handed to libcurl as callback data, so it lives behind a unique_ptr and
// never moves while its easy handle is in use; it passes from incoming_ to active_ to finish.
struct Transfer {
    HttpRequest request;
    HttpClient::Completion completion;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    HttpHeaders responseHeaders;
    std::vector<std::uint8_t> data;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // The timeout is an idle timeout, as a URL request's: it runs from the
    // last moment any byte moved, so a long download that keeps moving is
    // never cut off.
    SteadyClock::time_point lastActivity = SteadyClock::now();
    // Besides, the transfer as a whole has a deadline.
    SteadyClock::time_point startedAt = SteadyClock::now();
    // Progress counters from the last callback, so that only a change in them counts as activity.
    curl_off_t lastDown = 0, lastUp = 0;
    // Set by onBody when the body would pass maxBodyBytes; finish turns it into exceedsBodyLimit.
    bool overLimit = false;
    // Set by expireIdle when the whole-request deadline, not the idle limit, ended the transfer.
    bool pastDeadline = false;

    // The easy handle must already be out of the multi handle when this runs; run, collectFinished
    // and expireIdle each remove it first.
    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (headerList) curl_slist_free_all(headerList);
    }

    // A timeoutInterval of zero or less falls back to the default; with 30 seconds and the last
    // byte 31 seconds ago this returns true.
    bool idleTooLong(SteadyClock::time_point now) const {
        const double limit = request.timeoutInterval > 0 ? request.timeoutInterval : HttpRequest::kDefaultTimeoutInterval;
        return std::chrono::duration<double>(now - lastActivity).count() > limit;
    }

    bool tookTooLong(SteadyClock::time_point now) const {
        return std::chrono::duration<double>(now - startedAt).count() > request.deadline();
    }
};

// The check comes before the insert, so data never grows past maxBodyBytes: with a limit of 1000,
// 900 bytes held and a 200-byte chunk, 1100 exceeds 1000 and the chunk is refused.
std::size_t onBody(char* ptr, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (transfer->data.size() + bytes > transfer->request.maxBodyBytes) {
        // Fewer bytes taken than given: libcurl aborts the transfer.
        transfer->overLimit = true;
        return 0;
    }
    transfer->data.insert(transfer->data.end(), ptr, ptr + bytes);
    transfer->lastActivity = SteadyClock::now();
    return size * count;
}

// libcurl hands over one header line at a time, line ending included; lines without a colon, such
// as the blank line ending the block, are skipped.
std::size_t onHeader(char* ptr, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::string line(ptr, size * count);
    transfer->lastActivity = SteadyClock::now();
    // Each response of a redirect chain (and an interim 100) starts afresh.
    if (line.rfind("HTTP/", 0) == 0) {
        transfer->responseHeaders.clear();
        return size * count;
    }
    const auto colon = line.find(':');
    if (colon != std::string::npos)
        transfer->responseHeaders.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    return size * count;
}

// Because progress reporting is switched on, libcurl calls this periodically even when nothing
// moves; only changed counts refresh lastActivity. Returning 0 lets the transfer continue.
int onProgress(void* user, curl_off_t, curl_off_t downNow, curl_off_t, curl_off_t upNow) {
    auto* transfer = static_cast<Transfer*>(user);
    if (downNow != transfer->lastDown || upNow != transfer->lastUp) {
        transfer->lastDown = downNow;
        transfer->lastUp = upNow;
        transfer->lastActivity = SteadyClock::now();
    }
    return 0;
}

// A failed connect with ENETUNREACH means there was no route at all, so it is reported as no
// internet rather than an unreachable host.
HttpErrorCode errorCodeFor(CURLcode code, long osErrno) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return HttpErrorCode::timedOut;
        case CURLE_COULDNT_RESOLVE_HOST: return HttpErrorCode::cannotFindHost;
        case CURLE_COULDNT_CONNECT:
            return osErrno == ENETUNREACH ? HttpErrorCode::notConnectedToInternet : HttpErrorCode::cannotConnectToHost;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT: return HttpErrorCode::unsupportedURL;
        case CURLE_ABORTED_BY_CALLBACK: return HttpErrorCode::cancelled;
        default: return HttpErrorCode::other;
    }
}

// send may be called from any thread and only touches incoming_ under the mutex; the worker alone
// moves transfers into active_, drives them and calls each completion on its own thread.
class CurlHttpClient final : public HttpClient {
public:
    // multi_ must exist before the worker starts, since run uses it at once.
    CurlHttpClient() {
        initialiseCurlOnce();
        multi_ = curl_multi_init();
        worker_ = std::thread([this] {
            rt::nameCurrentThread("http-curl");
            run();
        });
    }

    // Setting stopping_ and then waking the poll makes the loop end within one pass; joining
    // before the multi cleanup keeps the worker from using a freed handle. Transfers still pending
    // never get a completion.
    ~CurlHttpClient() override {
        stopping_ = true;
        curl_multi_wakeup(multi_);
        worker_.join();
        curl_multi_cleanup(multi_);
    }

    // Returns at once; the wakeup cuts short a poll of up to kPollMilliseconds so the request
    // starts without delay.
    void send(HttpRequest request, Completion completion) override {
        auto transfer = std::make_unique<Transfer>();
        transfer->request = std::move(request);
        transfer->completion = std::move(completion);
        {
            std::lock_guard lock(mutex_);
            incoming_.push_back(std::move(transfer));
        }
        curl_multi_wakeup(multi_);
    }

private:
    // Each pass starts queued requests, lets libcurl move data, hands out finished results,
    // expires stalled ones, then sleeps in poll until sockets move, a wakeup arrives or 20
    // milliseconds pass.
    void run() {
        while (!stopping_) {
            startIncoming();
            int running = 0;
            curl_multi_perform(multi_, &running);
            collectFinished();
            expireIdle();
            curl_multi_poll(multi_, nullptr, 0, kPollMilliseconds, nullptr);
        }
        // Shut down: abandon whatever is still running, without completions.
        for (auto& transfer : active_) curl_multi_remove_handle(multi_, transfer->easy);
        active_.clear();
        std::lock_guard lock(mutex_);
        incoming_.clear();
    }

    // Swapping the queue out under the lock lets configure run without holding it, so send is
    // never blocked behind setup work.
    void startIncoming() {
        std::deque<std::unique_ptr<Transfer>> batch;
        {
            std::lock_guard lock(mutex_);
            batch.swap(incoming_);
        }
        for (auto& transfer : batch) {
            // A refused or unparsable request, or an easy handle that could not be made, completes
            // at once as an unsupported address and never reaches libcurl.
            if (!configure(*transfer)) {
                finish(std::move(transfer), CURLE_URL_MALFORMAT);
                continue;
            }
            // Both clocks restart here so time spent waiting in the queue counts against neither
            // the idle limit nor the deadline.
            transfer->lastActivity = transfer->startedAt = SteadyClock::now();
            curl_multi_add_handle(multi_, transfer->easy);
            active_.push_back(std::move(transfer));
        }
    }

    bool configure(Transfer& t) {
        t.easy = curl_easy_init();
        if (!t.easy) return false;
        CURL* e = t.easy;
        const auto& r = t.request;
        curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
        // Keeps libcurl from using signals for its own timeouts, which a worker thread in a larger
        // process must not rely on.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        if (curl_easy_setopt(e, CURLOPT_URL, r.url.c_str()) != CURLE_OK) return false;
        if (r.requireHttps) {
            // Plain http reaches only a loopback host, and only when asked.
            const auto url = parseURL(r.url);
            if (!url || (url->scheme != "https" &&
                         !(url->scheme == "http" && r.allowPlainHttpToLoopback && isLoopbackHost(url->host))))
                return false;
            // An https address may use only https; a permitted plain-http loopback address may use
            // http itself, but any redirect must still be https.
            curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, url->scheme == "https" ? kSecureProtocols : kAllowedProtocols);
            curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, kSecureProtocols);
            // Requires a valid certificate chain, and a value of 2 requires the certificate to
            // name the host.
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        } else {
            curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
            // A redirect never leads from https down to plain http.
            curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, kSecureProtocols);
        }
        // An announced length over the limit is refused before any byte.
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.maxBodyBytes));
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, r.followRedirects ? 1L : 0L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(e, CURLOPT_NOPROXY, kNoProxyHosts);
        // An empty string makes libcurl offer every encoding it supports and decode the reply, so
        // onBody counts decoded bytes.
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
        const double timeout = r.timeoutInterval > 0 ? r.timeoutInterval : HttpRequest::kDefaultTimeoutInterval;
        // Only the connect phase gets libcurl's own timeout; the rest is left to expireIdle. With
        // 2.5 seconds this is 2500 ms; ceil keeps a tiny positive value from becoming zero.
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::ceil(timeout * 1000.0)));
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

        if (r.method == "GET") {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        } else if (r.method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else {
            if (r.method == "POST")
                curl_easy_setopt(e, CURLOPT_POST, 1L);
            else
                curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
            // CURLOPT_POSTFIELDS does not copy the bytes, so they stay inside the Transfer's
            // request for as long as the easy handle runs; the explicit size lets a body
            // containing zero bytes go out whole.
            const auto* body = r.body ? r.body->data() : nullptr;
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(r.body ? r.body->size() : 0));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, body ? reinterpret_cast<const char*>(body) : "");
        }

        // The match ignores case, so a caller's "content-type" header also suppresses the default
        // type.
        bool namesContentType = false;
        for (const auto& [name, value] : r.headers) {
            t.headerList = curl_slist_append(t.headerList, (name + ": " + value).c_str());
            namesContentType = namesContentType || strcasecmp(name.c_str(), "Content-Type") == 0;
        }
        const bool sendsBody = r.method != "GET" && r.method != "HEAD";
        if (sendsBody && !namesContentType) t.headerList = curl_slist_append(t.headerList, kDefaultContentType);
        // Bodies go at once rather than after a round trip asking permission.
        t.headerList = curl_slist_append(t.headerList, "Expect:");
        if (r.ignoreCachedData) {
            t.headerList = curl_slist_append(t.headerList, "Cache-Control: no-cache");
            t.headerList = curl_slist_append(t.headerList, "Pragma: no-cache");
        }
        // The list is kept in the Transfer because libcurl reads it during the transfer; the
        // destructor frees it.
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);
        return true;
    }

    // A finished message whose handle is not found in active_ is dropped without a completion.
    void collectFinished() {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            const CURLcode code = message->data.result;
            // The handle leaves the multi handle before finish destroys the Transfer that owns it.
            curl_multi_remove_handle(multi_, easy);
            for (auto it = active_.begin(); it != active_.end(); ++it) {
                if ((*it)->easy != easy) continue;
                auto transfer = std::move(*it);
                active_.erase(it);
                finish(std::move(transfer), code);
                break;
            }
        }
    }

    void expireIdle() {
        const auto now = SteadyClock::now();
        for (auto it = active_.begin(); it != active_.end();) {
            // The deadline is checked first so the error says which limit ended the transfer when
            // both have passed.
            const bool pastDeadline = (*it)->tookTooLong(now);
            if (!pastDeadline && !(*it)->idleTooLong(now)) {
                ++it;
                continue;
            }
            auto transfer = std::move(*it);
            transfer->pastDeadline = pastDeadline;
            it = active_.erase(it);
            curl_multi_remove_handle(multi_, transfer->easy);
            finish(std::move(transfer), CURLE_OPERATION_TIMEDOUT);
        }
    }

    // On failure transfer->easy may be null, when curl_easy_init failed, so the errno lookup is
    // guarded. Each later description overrides the earlier: the libcurl message, then the
    // body-limit text, then the timeout text, then the deadline text.
    void finish(std::unique_ptr<Transfer> transfer, CURLcode code) {
        HttpResult result;
        if (code == CURLE_OK) {
            HttpResponse response;
            long status = 0;
            // After redirects these give the last response's status and the address actually
            // reached, falling back to the requested one.
            curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
            char* effective = nullptr;
            curl_easy_getinfo(transfer->easy, CURLINFO_EFFECTIVE_URL, &effective);
            response.statusCode = static_cast<int>(status);
            response.url = effective ? effective : transfer->request.url;
            response.headers = std::move(transfer->responseHeaders);
            result.response = std::move(response);
            result.data = std::move(transfer->data);
        } else {
            long osErrno = 0;
            if (transfer->easy) curl_easy_getinfo(transfer->easy, CURLINFO_OS_ERRNO, &osErrno);
            HttpError error;
            error.code = errorCodeFor(code, osErrno);
            // Offline, names fail first: without a network there is nothing
            // wrong with the host.
            if (error.code == HttpErrorCode::cannotFindHost && !hasNetworkInterfaceUp())
                error.code = HttpErrorCode::notConnectedToInternet;
            error.description = transfer->errorBuffer[0] ? transfer->errorBuffer : curl_easy_strerror(code);
            if (transfer->overLimit || code == CURLE_FILESIZE_EXCEEDED) {
                error.code = HttpErrorCode::exceedsBodyLimit;
                error.description = "The answer is longer than the " + std::to_string(transfer->request.maxBodyBytes) +
                                    " bytes this request allows.";
            }
            if (code == CURLE_OPERATION_TIMEDOUT && !transfer->errorBuffer[0])
                error.description = "The request timed out.";
            if (transfer->pastDeadline) {
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%g", transfer->request.deadline());
                error.description = std::string("The request took longer than the ") + seconds +
                                    " seconds it is allowed as a whole.";
            }
            result.error = std::move(error);
        }
        // The Transfer and its libcurl handles are freed before the completion runs, so a
        // completion that sends again starts from a clean state.
        auto completion = std::move(transfer->completion);
        transfer.reset();
        if (completion) completion(std::move(result));
    }

    CURLM* multi_ = nullptr;
    // Written by the thread running the destructor and read by the worker, hence atomic.
    std::atomic<bool> stopping_{false};
    // Guards incoming_ only.
    std::mutex mutex_;
    std::deque<std::unique_ptr<Transfer>> incoming_;
    std::list<std::unique_ptr<Transfer>> active_;  // worker thread only
    std::thread worker_;  // last: it starts once everything above exists
};

}  // namespace

// Each client owns its own worker thread and multi handle.
std::shared_ptr<HttpClient> makeHttpClientCurl() { return std::make_shared<CurlHttpClient>(); }

}  // namespace platform
