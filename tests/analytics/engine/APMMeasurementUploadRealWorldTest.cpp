// Uploads and configuration fetches that really travel: the engine's network
// client over libcurl to the loopback server, timers on the virtual clock.
// The answers arrive on the transfer's thread and reach the worker queue,
// which the test drains until they have been handled.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

#include "UploadTestSupport.h"
#include "analytics/MeasurementConfigs.h"
#include "analytics/engine/ZEZAzuvizaHttpClient.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "platform/HttpClient.h"
#include "platform/linux/LinuxBackends.h"
#include "runtime/Runtime.h"
#include "support/LoopbackServer.h"

using measurementtest::bundlesOfBatch;
using measurementtest::UploadTest;

namespace {

// Real time allowed for a loopback answer to arrive.
constexpr double kArrivalSeconds = 20;

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// The transport under the engine's client, which keeps what each request
// asked of it before passing it on.
class RecordingTransport final : public platform::HttpClient {
public:
    explicit RecordingTransport(std::shared_ptr<platform::HttpClient> inner) : inner_(std::move(inner)) {}
    void send(platform::HttpRequest request, Completion completion) override {
        {
            std::lock_guard lock(mutex_);
            sent_.push_back(request);
        }
        inner_->send(std::move(request), std::move(completion));
    }
    std::vector<platform::HttpRequest> sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    std::shared_ptr<platform::HttpClient> inner_;
    std::mutex mutex_;
    std::vector<platform::HttpRequest> sent_;
};

class UploadRealWorldTest : public UploadTest {
protected:
    void SetUp() override {
        installEngineParts();
        transport_ = std::make_shared<RecordingTransport>(platform::makeHttpClientCurl());
        client_ = ZEZAzuvizaHttpClient::make(transport_, [] { return true; });
        pointAt(server_.origin());
        start(client_);
        configureFreshly();
    }
    void pointAt(const std::string& origin) { APMRemoteConfig::setEndpoints({origin, origin, origin}); }
    void configureFreshly() {
        APMError error;
        ASSERT_TRUE(measurement_->database()->updateRemoteConfigSuccessfulTimestamp(now(), &error));
    }
    void upload() {
        onWorker([](APMMeasurement& measurement) { measurement.uploadData(); });
    }
    bool waitUntilAnswered() {
        return runtime().runUntil([this] { return !measurement_->isNetworkRequestPending(); }, kArrivalSeconds);
    }
    // protoc's own reading of a batch, independent of the project's codec.
    std::string protocDecode(const std::string& bytes) {
        const auto in = home_.path() / "batch.bin";
        const auto out = home_.path() / "batch.txt";
        std::ofstream(in, std::ios::binary) << bytes;
        const std::string command = std::string(PROTOC_EXECUTABLE) + " --decode=apmpb.MeasurementBatch -I '" +
                                    APMPB_SCHEMA_DIR + "' apmpb.proto < '" + in.string() + "' > '" + out.string() +
                                    "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::ifstream result(out);
        return std::string((std::istreambuf_iterator<char>(result)), std::istreambuf_iterator<char>());
    }

    testsupport::LoopbackServer server_;
    std::shared_ptr<RecordingTransport> transport_;
    std::shared_ptr<ZEZAzuvizaHttpClient> client_;
};

TEST_F(UploadRealWorldTest, ServerReceivesTheBatchAsItIsAndItsAnswerDecides) {
    struct Case {
        int status;  // 0: the connection is refused
        std::size_t left;
        bool backOff;
    };
    const Case cases[] = {{200, 0, false}, {204, 0, false}, {500, 2, false},
                          {503, 2, true},  {429, 2, true},  {0, 2, false}};
    std::mutex mutex;
    std::vector<std::size_t> decodedCounts;
    std::vector<bool> compressed;
    int status = 200;
    server_.handle("POST", "/a", [&](const testsupport::ReceivedRequest& request) {
        std::lock_guard lock(mutex);
        decodedCounts.push_back(bundlesOfBatch(bytesOf(request.body)).size());
        compressed.push_back(request.header("Content-Encoding").has_value());
        return testsupport::CannedResponse{status, "", "application/octet-stream", {}};
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        {
            std::lock_guard lock(mutex);
            status = c.status;
        }
        pointAt(c.status == 0 ? "http://127.0.0.1:" + std::to_string(testsupport::LoopbackServer::refusingPort())
                              : server_.origin());
        measurement_->persistedConfig()->setLastBackoffTimestamp(0);
        for (const auto& row : queuedBundles()) {
            APMError error;
            measurement_->database()->deleteBundlesWithRowIDs({rt::Value(static_cast<long long>(row.rowID))}, &error);
        }
        queueBundle(kAppID, now() - 20);
        queueBundle(kAppID, now() - 10);
        const std::size_t before = server_.requestsTo("/a").size();
        upload();
        // A refused connection may have ended already; either way a
        // request started.
        EXPECT_FALSE(monitor_->hasCode(23040));
        ASSERT_TRUE(waitUntilAnswered());
        EXPECT_EQ(server_.requestsTo("/a").size(), before + (c.status == 0 ? 0 : 1));
        EXPECT_EQ(queuedBundles().size(), c.left);
        EXPECT_EQ(measurement_->persistedConfig()->lastBackoffTimestamp() != 0, c.backOff);
        EXPECT_FALSE(client_->hasUploadInProgress());
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(decodedCounts, std::vector<std::size_t>(5, 2));
    EXPECT_EQ(compressed, std::vector<bool>(5, false));

    // protoc reads the same bytes as a batch of bundles of this app.
    const std::string decoded = protocDecode(server_.requestsTo("/a").front().body);
    EXPECT_NE(decoded.find("bundles {"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find(kAppID), std::string::npos) << decoded;
}

// Only the upload address may take the data: a redirect is not followed
// (libcurl would turn the POST into a GET whose 200 says nothing of the
// data), counts as a failed upload and keeps every bundle. The body is said
// to be an encoded message. The loopback server is plain http, which no
// redirect is followed to anyway, so the upload's own request is checked
// too: it asks its transport to follow none, to any address.
TEST_F(UploadRealWorldTest, ARedirectedUploadFailsAndKeepsTheBundles) {
    for (const int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        server_.handle("POST", "/a", [&](const testsupport::ReceivedRequest&) {
            return testsupport::CannedResponse{status, "", "text/plain", {{"Location", server_.url("/landing")}}};
        });
        server_.handle("GET", "/landing", [](const testsupport::ReceivedRequest&) {
            return testsupport::CannedResponse{200, "", "text/plain", {}};
        });
        server_.handle("POST", "/landing", [](const testsupport::ReceivedRequest&) {
            return testsupport::CannedResponse{200, "", "text/plain", {}};
        });
        for (const auto& row : queuedBundles()) {
            APMError error;
            measurement_->database()->deleteBundlesWithRowIDs({rt::Value(static_cast<long long>(row.rowID))}, &error);
        }
        queueBundle(kAppID, now() - 20);
        queueBundle(kAppID, now() - 10);
        upload();
        ASSERT_TRUE(waitUntilAnswered());
        EXPECT_EQ(queuedBundles().size(), 2u);
        EXPECT_TRUE(server_.requestsTo("/landing").empty()) << "the redirect was followed";
        EXPECT_NE(measurement_->persistedConfig()->lastFailedUploadTimestamp(), 0);
    }
    const auto uploads = server_.requestsTo("/a");
    ASSERT_FALSE(uploads.empty());
    EXPECT_EQ(uploads.back().header("Content-Type"), "application/x-protobuf");
    std::size_t posts = 0;
    for (const auto& request : transport_->sent()) {
        if (request.method != "POST") continue;
        ++posts;
        EXPECT_FALSE(request.followRedirects) << request.url;
    }
    EXPECT_EQ(posts, 5u);
}

TEST_F(UploadRealWorldTest, TimeOutOnTheRuntimeClockKeepsTheRows) {
    server_.hold("POST", "/a");
    queueBundle(kAppID, now() - 10);
    upload();
    EXPECT_EQ(client_->timeoutInterval(), 60);
    // The answer never comes; the time-out does, on the runtime's clock.
    advance(59);
    EXPECT_TRUE(measurement_->isNetworkRequestPending());
    advance(2);
    EXPECT_FALSE(measurement_->isNetworkRequestPending());
    EXPECT_EQ(queuedBundles().size(), 1u);
    // The failure is recorded when the time-out ends the request.
    EXPECT_DOUBLE_EQ(measurement_->persistedConfig()->lastFailedUploadTimestamp(), now() - 1);
    for (const auto& row : queuedBundles()) EXPECT_EQ(APMPBGetInt32(row.bundle.get(), 35), 1);
    EXPECT_TRUE(monitor_->hasCode(23043));
    EXPECT_EQ(measurement_->persistedConfig()->lastBackoffTimestamp(), 0);
    server_.releaseHeld();
}

TEST_F(UploadRealWorldTest, ClientTimeOutNeverShorterThanThirtySeconds) {
    server_.hold("GET", "/slow");
    client_->setTimeoutInterval(5);
    EXPECT_EQ(client_->timeoutInterval(), ZEZAzuvizaHttpClient::kMinimumTimeoutInterval);
    auto queue = runtime().makeSerialQueue("answers");
    std::optional<APMError> error;
    bool onQueue = false;
    bool answered = false;
    const auto session = client_->getURL(server_.url("/slow"), {}, queue, false,
                                         [&](const auto& response, const auto&, const auto& failure) {
                                             onQueue = queue->isCurrent();
                                             answered = !response;
                                             error = failure;
                                         });
    EXPECT_FALSE(session.empty());
    advance(29);
    EXPECT_FALSE(error);
    EXPECT_TRUE(client_->hasUploadInProgress());
    advance(2);
    ASSERT_TRUE(error);
    EXPECT_TRUE(answered);
    EXPECT_TRUE(onQueue);
    EXPECT_EQ(error->code, ZEZAzuvizaHttpClient::kErrorCodeTimedOut);
    EXPECT_FALSE(client_->hasUploadInProgress());
    server_.releaseHeld();

    // An address the client cannot fetch starts nothing.
    EXPECT_EQ(client_->getURL("ftp://127.0.0.1/x", {}, queue, false, [](const auto&, const auto&, const auto&) {}), "");
    EXPECT_EQ(client_->postURL("", {}, {}, queue, false, [](const auto&, const auto&, const auto&) {}), "");
}

TEST_F(UploadRealWorldTest, ConfigurationFetchSendsConditionalHeadersAndInstalls) {
    const std::string path = std::string("/config/app/") + kAppID;
    auto config = analyticstest::configurationWithSettings(kAppID, {{"measurement.upload.interval", "7200000"}});
    const auto bytes = config->protoBuffer()->toVector();
    server_.serve("GET", path,
                  {200, std::string(bytes.begin(), bytes.end()), "application/x-protobuf",
                   {{"ETag", "\"v2\""}, {"Last-Modified", "Thu, 22 Oct 2026 07:28:00 GMT"}}});
    measurement_->persistedConfig()->setConfigServerETag(std::string("\"v1\""));
    onWorker([](APMMeasurement& measurement) { measurement.fetchRemoteConfig(); });
    ASSERT_TRUE(waitUntilAnswered());
    const auto received = server_.requestsTo(path);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].header("If-None-Match"), "\"v1\"");
    EXPECT_FALSE(received[0].header("If-Modified-Since"));
    EXPECT_NE(received[0].query.find("platform=macos"), std::string::npos);
    EXPECT_EQ(measurement_->remoteConfigInstance()->uploadingInterval(), 7200);
    EXPECT_EQ(measurement_->persistedConfig()->configServerETag(), "\"v2\"");
}

}  // namespace
