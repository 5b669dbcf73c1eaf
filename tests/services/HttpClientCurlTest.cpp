// The libcurl transport under every service request, upload and download,
// against servers on loopback that misbehave on purpose: a redirect that
// would lead where the request must not go, and a server that keeps a
// transfer alive by dripping a byte at a time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <strings.h>
#include <thread>

#include "platform/HttpClient.h"
#include "platform/linux/LinuxBackends.h"
#include "support/LoopbackServer.h"

namespace {

using Steady = std::chrono::steady_clock;

// Real time allowed for a loopback answer: far beyond any limit tested here.
constexpr auto kArrival = std::chrono::seconds(60);

// Sends one request and waits (bounded) for its completion.
std::optional<platform::HttpResult> fetch(platform::HttpClient& client, platform::HttpRequest request) {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<platform::HttpResult> result;
    client.send(std::move(request), [&](platform::HttpResult r) {
        std::lock_guard lock(mutex);
        result = std::move(r);
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    done.wait_for(lock, kArrival, [&] { return result.has_value(); });
    return result;
}

// A server on 127.0.0.1 that answers every connection with the head of a
// long body and then one byte per interval, until the client hangs up or
// the server is destroyed. Each byte keeps an idle time-out from firing.
class DrippingServer {
public:
    explicit DrippingServer(std::chrono::milliseconds interval) : interval_(interval) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~DrippingServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        stop_.notify_all();
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/drip"; }
    int bytesDripped() const { return dripped_.load(); }

private:
    void serve() {
        pollfd p{listener_, POLLIN, 0};
        while (!stopped()) {
            if (::poll(&p, 1, 50) <= 0) continue;
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            char request[4096];
            (void)!::recv(connection, request, sizeof request, 0);
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                     "Content-Length: 100000\r\n\r\n";
            bool open = ::send(connection, head.data(), head.size(), MSG_NOSIGNAL) > 0;
            while (open && !waitOrStop()) {
                open = ::send(connection, "x", 1, MSG_NOSIGNAL) == 1;
                if (open) ++dripped_;
            }
            ::close(connection);
        }
    }

    bool stopped() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    // The pace of the drip; answers true when the server is going away.
    bool waitOrStop() {
        std::unique_lock lock(mutex_);
        return stop_.wait_for(lock, interval_, [this] { return stopping_; });
    }

    std::chrono::milliseconds interval_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> dripped_{0};
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread thread_;
};

// However steadily a server drips, a transfer ends at its deadline: the one
// the request sets, or by default a few times its idle time-out. An idle
// time-out alone would hold it for as long as the body cap allows (days at a
// byte a second).
TEST(HttpClientCurl, ADrippingServerIsCutOffAtTheDeadline) {
    struct Case {
        const char* what;
        double deadlineInterval;  // 0: the default
        double expected;
    };
    constexpr double kIdle = 0.5;
    const Case cases[] = {{"the default deadline", 0, kIdle * 4}, {"a deadline of the request's own", 1.5, 1.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DrippingServer server(std::chrono::milliseconds(100));
        auto client = platform::makeHttpClientCurl();
        platform::HttpRequest request;
        request.url = server.url();
        request.timeoutInterval = kIdle;
        request.deadlineInterval = c.deadlineInterval;
        const auto started = Steady::now();
        const auto result = fetch(*client, request);
        const auto took = std::chrono::duration<double>(Steady::now() - started).count();
        ASSERT_TRUE(result) << "no completion";
        ASSERT_TRUE(result->error) << "the drip was taken to its end";
        EXPECT_EQ(result->error->code, platform::HttpErrorCode::timedOut);
        EXPECT_NE(result->error->description.find("as a whole"), std::string::npos) << result->error->description;
        EXPECT_GE(took, c.expected);
        // Soon after it: a second of slack for a busy machine.
        EXPECT_LT(took, c.expected * 1.5 + 1.0);
        // The bytes kept coming, so the idle time-out was never what ended it.
        EXPECT_GT(server.bytesDripped(), 5);
    }
}

// Redirects lead only to https: a service request or an SDK fetch is never
// taken from its address to a plain http one (on loopback, every target is
// plain http, so none is followed).
TEST(HttpClientCurl, RedirectsAreFollowedOnlyToHttps) {
    testsupport::LoopbackServer server;
    server.serveJSON("GET", "/moved", "{}");
    server.redirect("/api", server.url("/moved"));
    auto client = platform::makeHttpClientCurl();
    platform::HttpRequest request;
    request.url = server.url("/api");
    const auto result = fetch(*client, request);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->error) << "status " << (result->response ? result->response->statusCode : 0);
    EXPECT_TRUE(server.requestsTo("/moved").empty()) << "a redirect to plain http was followed";
}

// A request that follows no redirect gets the 3xx itself as its answer, and
// the target never hears of it.
TEST(HttpClientCurl, ARequestThatFollowsNoRedirectGetsTheRedirectAsItsAnswer) {
    testsupport::LoopbackServer server;
    server.handle("POST", "/upload", [&](const testsupport::ReceivedRequest&) {
        return testsupport::CannedResponse{302, "", "text/plain", {{"Location", server.url("/elsewhere")}}};
    });
    server.serveJSON("GET", "/elsewhere", "{}");
    auto client = platform::makeHttpClientCurl();
    platform::HttpRequest request;
    request.method = "POST";
    request.url = server.url("/upload");
    request.body = std::vector<std::uint8_t>{1, 2, 3};
    request.followRedirects = false;
    const auto result = fetch(*client, request);
    ASSERT_TRUE(result && result->response);
    EXPECT_EQ(result->response->statusCode, 302);
    EXPECT_TRUE(server.requestsTo("/elsewhere").empty());
}

// A body goes with the content type its request names, else as bytes; never
// as the form encoding libcurl would announce by itself.
TEST(HttpClientCurl, ABodySaysWhatItIs) {
    testsupport::LoopbackServer server;
    server.serveJSON("POST", "/post", "{}");
    auto client = platform::makeHttpClientCurl();
    struct Case {
        std::optional<std::string> named;
        std::string sent;
    };
    const Case cases[] = {{std::nullopt, "application/octet-stream"},
                          {"application/json", "application/json"},
                          {"text/plain", "text/plain"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        platform::HttpRequest request;
        request.method = "POST";
        request.url = server.url("/post");
        request.body = std::vector<std::uint8_t>{'{', '}'};
        if (c.named) request.headers.emplace_back("content-type", *c.named);
        const auto before = server.requestsTo("/post").size();
        ASSERT_TRUE(fetch(*client, request));
        const auto received = server.requestsTo("/post");
        ASSERT_EQ(received.size(), before + 1);
        EXPECT_EQ(received.back().header("Content-Type"), c.sent);
        int contentTypes = 0;
        for (const auto& [name, value] : received.back().headers) contentTypes += strcasecmp(name.c_str(), "Content-Type") == 0;
        EXPECT_EQ(contentTypes, 1);
    }
}

// Offline, a name cannot be resolved: that is said as no network, not as a
// host that does not exist. The request runs in a process of its own in a
// network namespace of its own, with only its loopback, down (only root may
// make one).
TEST(HttpClientCurlDeathTest, OfflineAnUnresolvableNameIsNoNetwork) {
    if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (::unshare(CLONE_NEWNET) != 0) std::_Exit(2);
            auto client = platform::makeHttpClientCurl();
            platform::HttpRequest request;
            request.url = "http://service.invalid/api";
            request.timeoutInterval = 5;
            const auto result = fetch(*client, request);
            const bool offline = result && result->error &&
                                 result->error->code == platform::HttpErrorCode::notConnectedToInternet;
            std::_Exit(offline ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
