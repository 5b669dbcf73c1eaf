/*
 * Tests the HTTP client end to end against the loopback server. The fixture's send() issues a
 * QXRequest and waits through waitFor for its single main-queue completion, and the table test
 * arranges routes or repoints the cloud base in user defaults before each send. Each case checks
 * the result, decryptedResult, the status and the user-facing failure reason together. Other tests
 * check the headers the server received, requests made from a bare URL, failures that occur before
 * anything is sent, concurrent transfers on a real runtime, and how transport errors map to client
 * codes and texts.
 */
#include <gtest/gtest.h>

#include "NetworkFixture.h"
#include "services/QXNetwork.h"

namespace {

using testsupport::CannedResponse;
using testsupport::NetworkTest;
using Reason = QXError::ClientErrorReason;

// The route the signed firmware-list request posts to; tests serve it with different bodies and
// statuses.
constexpr const char* kPath = "/api/v1/system/firmwarelist";

class QXNetworkTest : public NetworkTest {
protected:
    // Sends the request and waits for its one completion; the completion
    // must arrive on the main queue.
    std::optional<QXResponse> send(const QXRequest& request) {
        // A vector rather than an optional, so that a second completion is counted instead of
        // overwriting the first.
        std::vector<QXResponse> answers;
        QXNetwork::request(request, [&](QXResponse response) {
            EXPECT_TRUE(runtime().main().isCurrent());
            answers.push_back(std::move(response));
        });
        // The wait is bounded by the fixture's real timeout; draining afterwards lets any
        // duplicate completion already queued arrive before the count is checked.
        EXPECT_TRUE(waitFor([&] { return !answers.empty(); }));
        drain();
        EXPECT_LE(answers.size(), 1u) << "the completion is called once";
        if (answers.empty()) return std::nullopt;
        return answers.front();
    }

    // A cloud-domain POST of type "1"; the server receives it as the JSON body {"type":"1"}, as
    // the signed-request test shows. The timeout defaults to 10 s, inside the fixture's 20 s wait.
    static QXRequest firmwareListRequest(double timeout = 10.0) {
        return QXRequest(domainType::cloud, kPath, HTTPMethod::post, rt::Value::Dictionary{{"type", "1"}},
                         ParamEncodingType::urlEncoding, false, timeout);
    }
};

// What the client makes of each kind of outcome, and why it failed in the
// user's words. The HTTP status is not judged as an outcome: an error status
// with a JSON object body is a success, but the status is the reason given.
TEST_F(QXNetworkTest, OutcomesAgainstTheLoopbackServer) {
    struct Case {
        const char* name;
        std::function<void(testsupport::LoopbackServer&, rt::UserDefaults&)> arrange;
        // An empty error means success, and then value is expected in both result and
        // decryptedResult; an empty status means no HTTP response was received.
        std::optional<Reason> error;  // none: success
        std::optional<rt::Value> value;
        std::optional<int> status;
        std::optional<std::string> reason;
    };
    const std::string unreachable = "The server could not be reached.";
    const rt::Value object = rt::Value::Dictionary{{"errno", 0}, {"data", rt::Value::Array{}}};
    // Worked rows: a 500 with a JSON object is a success whose reason names the status; a JSON
    // array is a parse error because only an object is accepted; HTML under 502 is a parse error
    // whose reason names the status; an empty 200 body succeeds with no value and no reason.
    const std::vector<Case> cases{
        {"JSON object", [](auto& server, auto&) { server.serveJSON("POST", kPath, R"({"errno":0,"data":[]})"); }, std::nullopt,
         object, 200, std::nullopt},
        {"500 with a JSON object", [](auto& server, auto&) { server.serveJSON("POST", kPath, R"({"errno":0,"data":[]})", 500); },
         std::nullopt, object, 500, "The server answered with status 500."},
        {"JSON array", [](auto& server, auto&) { server.serveJSON("POST", kPath, "[1,2]"); }, Reason::JSONSerializationParseError,
         std::nullopt, 200, "The server's answer could not be read."},
        {"not JSON", [](auto& server, auto&) { server.serveJSON("POST", kPath, "<html>oops</html>", 502); },
         Reason::JSONSerializationParseError, std::nullopt, 502, "The server answered with status 502."},
        {"empty body", [](auto& server, auto&) { server.serve("POST", kPath, CannedResponse{200, "", "text/plain"}); },
         std::nullopt, std::nullopt, 200, std::nullopt},
        // No answer is kept whole in memory past 1 MiB.
        {"JSON answer over 1 MiB",
         [](auto& server, auto&) {
             // The body is 1,048,576 'x' bytes plus its JSON wrapper, just over 1 MiB, and it
             // comes back as connectFailed with no status.
             server.serveJSON("POST", kPath, R"({"errno":0,"data":")" + std::string(1024 * 1024, 'x') + R"("})");
         },
         Reason::connectFailed, std::nullopt, std::nullopt, unreachable},
        {"time-out", [](auto& server, auto&) { server.hold("POST", kPath); }, Reason::timeOut, std::nullopt, std::nullopt,
         "The server did not answer in time."},
        {"connection refused",
         [](auto& server, auto& defaults) {
             // The refusing port gives a refused connection, reported as connectFailed.
             defaults.set(ServiceConfiguration::kCloudServiceBaseKey,
                                                    "http://127.0.0.1:" + std::to_string(testsupport::LoopbackServer::refusingPort()));
         },
         Reason::connectFailed, std::nullopt, std::nullopt, unreachable},
        {"unresolvable host",
         [](auto& server, auto& defaults) {
             // A malformed name fails in the resolver itself, without a query
             // leaving the machine.
             defaults.set(ServiceConfiguration::kCloudServiceBaseKey, "http://unresolvable..invalid");
         },
         Reason::connectFailed, std::nullopt, std::nullopt, unreachable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restored each pass because the refused and unresolvable cases repoint the cloud base.
        runtime().standardUserDefaults().set(ServiceConfiguration::kCloudServiceBaseKey, server.origin());
        c.arrange(server, runtime().standardUserDefaults());
        // Short enough that the held route times out quickly.
        auto response = send(firmwareListRequest(c.error == Reason::timeOut ? 0.3 : 10.0));
        ASSERT_TRUE(response);
        if (c.error) {
            ASSERT_TRUE(response->result.error());
            EXPECT_EQ(response->result.error()->clientReason(), c.error);
            EXPECT_FALSE(response->decryptedResult);
        } else {
            ASSERT_TRUE(response->result.value());
            EXPECT_EQ(*response->result.value(), c.value);
            EXPECT_EQ(response->decryptedResult, c.value);
        }
        // A status is compared only when an HTTP response came back; transport failures have none.
        EXPECT_EQ(response->response ? std::optional<int>(response->response->statusCode) : std::nullopt, c.status);
        EXPECT_FALSE(response->isCacheData);
        // failureReason is empty only for a success with status 200.
        EXPECT_EQ(QXNetwork::failureReason(*response), c.reason);
    }
}

TEST_F(QXNetworkTest, TheServerReceivesTheSignedRequest) {
    // The glass serial number is sent as the SN header.
    glass->sn = "SN-1";
    server.serveJSON("POST", kPath, "{}");
    auto response = send(firmwareListRequest());
    ASSERT_TRUE(response && response->request);
    auto received = server.requestsTo(kPath);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].body, R"({"type":"1"})");
    EXPECT_EQ(received[0].header("SN"), "SN-1");
    EXPECT_EQ(received[0].header("Language"), "en-US");
    EXPECT_EQ(received[0].header("Content-Type"), "application/json");
    // The header that arrived is the one the request was signed with.
    EXPECT_EQ(received[0].header("Authorization"), headerValue(response->request->headers, "Authorization"));
    EXPECT_EQ(received[0].header("Date"), headerValue(response->request->headers, "Date"));
    // Only the fixed prefix up to and including its space is checked, not the signature after it.
    EXPECT_EQ(received[0].header("Authorization")->rfind("Quorix ak_Bv5xMi8ZoD2tLg4RyE9c ", 0), 0u);
}

TEST_F(QXNetworkTest, PlainRequestIsUnsignedAndAsksForAFreshCopy) {
    server.serveJSON("GET", "/file.txt", R"({"k":"v"})");
    std::optional<QXResponse> answer;
    // A request by bare URL with the reload policy carries no signing headers and sends
    // Cache-Control: no-cache.
    QXNetwork::request(server.url("/file.txt"), URLRequestCachePolicy::reloadIgnoringLocalAndRemoteCacheData,
                       [&](QXResponse response) { answer = std::move(response); });
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->result.value());
    // result.value() points at an optional value, hence the double dereference down to the
    // dictionary.
    EXPECT_EQ(**answer->result.value(), (rt::Value::Dictionary{{"k", "v"}}));
    auto received = server.requestsTo("/file.txt");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_FALSE(received[0].header("Authorization"));
    EXPECT_FALSE(received[0].header("SN"));
    EXPECT_EQ(received[0].header("Cache-Control"), "no-cache");
}

TEST_F(QXNetworkTest, FailuresBeforeSendingStillCompleteOnceOnTheMainQueue) {
    // An address that is no web address, and a request that cannot be
    // built: nothing is sent, the caller hears "other error" on a later turn.
    int calls = 0;
    std::vector<std::optional<std::string>> descriptions;
    // Each completion records the error's description; both calls here are expected to fail.
    auto record = [&](QXResponse response) {
        ++calls;
        descriptions.push_back(response.result.error()->errorDescription());
    };
    // A file URL is refused before any transfer starts.
    QXNetwork::request("file:///etc/passwd", URLRequestCachePolicy::useProtocolCachePolicy, record);
    // A bytes value cannot be JSON-encoded, so the request fails while it is being built.
    QXNetwork::request(QXRequest(domainType::app, "/p", HTTPMethod::post,
                                 rt::Value::Dictionary{{"x", rt::Value::Bytes{1}}}, ParamEncodingType::jsonEncoding,
                                 false, 10),
                       record);
    // Zero before the drain proves the completions are posted to the main queue rather than called
    // synchronously.
    EXPECT_EQ(calls, 0) << "not called from inside request()";
    drain();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(descriptions, (std::vector<std::optional<std::string>>{"other error", "other error"}));
    // Neither failure put anything on the wire.
    EXPECT_TRUE(server.requests().empty());
}

// The real world: many transfers at once on the client's thread, every
// answer handed to the main thread exactly once.
TEST(QXNetworkRealWorldTest, ConcurrentRequestsCompleteOnceOnTheMainThread) {
    // 40 plain GETs and one signed POST, 41 completions in all.
    constexpr int kRequests = 40;
    constexpr double kGuardSeconds = 30.0;  // ends the loop should an answer never come
    testsupport::TempHome home;
    auto runtime = rt::Runtime::createReal();
    testsupport::TestWorld world;
    testsupport::LoopbackServer server;
    for (int i = 0; i < kRequests; ++i)
        server.serveJSON("GET", "/item/" + std::to_string(i), "{\"i\":" + std::to_string(i) + "}");
    server.serveJSON("POST", kPath, "{}");
    runtime->standardUserDefaults().set(ServiceConfiguration::kCloudServiceBaseKey, server.origin());

    // One slot per item route, and the last slot for the POST.
    std::vector<int> answers(kRequests + 1, 0);
    int offMain = 0, wrong = 0, total = 0;
    // The 41st arrival stops the main loop; off-main calls, bad answers and repeats are tallied
    // for the checks below.
    auto arrived = [&](int index, bool ok) {
        if (!runtime->isMainThread()) ++offMain;
        if (!ok) ++wrong;
        ++answers[index];
        if (++total == kRequests + 1) runtime->stopMainLoop();
    };
    // All requests are started from a block on the main queue, once the loop is running.
    runtime->main().async([&] {
        for (int i = 0; i < kRequests; ++i)
            QXNetwork::request(server.url("/item/" + std::to_string(i)), URLRequestCachePolicy::useProtocolCachePolicy,
                               [&, i](QXResponse response) {
                                   const auto* value = response.result.value();
                                   // An answer is only good if it has an "i" equal to its own
                                   // index, so answers handed to the wrong completion are counted
                                   // as wrong.
                                   arrived(i, value && *value && (*value)->find("i") && *(*value)->find("i") == rt::Value(i));
                               });
        QXNetwork::request(QXRequest(domainType::cloud, kPath, HTTPMethod::post, std::nullopt,
                                     ParamEncodingType::jsonEncoding, false, 10),
                           [&](QXResponse response) { arrived(kRequests, response.result.isSuccess()); });
    });
    // Stops the loop if some completion never arrives, so the counts below then fail instead of
    // hanging.
    runtime->main().asyncAfter(kGuardSeconds, [&] { runtime->stopMainLoop(); });
    runtime->runMainLoop();

    EXPECT_EQ(total, kRequests + 1);
    EXPECT_EQ(offMain, 0);
    EXPECT_EQ(wrong, 0);
    for (int count : answers) EXPECT_EQ(count, 1);
}

TEST(QXErrorTest, ClientErrorMappingCodesAndTexts) {
    struct Case {
        platform::HttpErrorCode transport;
        Reason reason;
        int code;
        const char* text;
    };
    // Cannot-find-host, cannot-connect and cancelled all collapse into connectFailed with code
    // 20103 and "other error"; timeouts get 20102 and a missing connection gets 20101.
    for (const Case& c : {Case{platform::HttpErrorCode::timedOut, Reason::timeOut, 20102, "timeout"},
                          Case{platform::HttpErrorCode::notConnectedToInternet, Reason::notConnectedToInternet, 20101,
                               "failed connected to internet"},
                          Case{platform::HttpErrorCode::cannotFindHost, Reason::connectFailed, 20103, "other error"},
                          Case{platform::HttpErrorCode::cannotConnectToHost, Reason::connectFailed, 20103, "other error"},
                          Case{platform::HttpErrorCode::cancelled, Reason::connectFailed, 20103, "other error"}}) {
        const QXError error = QXNetwork::mapError({c.transport, "transport text"});
        // Equality with a bare clientError shows the transport text is dropped.
        EXPECT_EQ(error, QXError::clientError(c.reason)) << "the underlying error is not kept";
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.errorDescription(), c.text);
    }
    EXPECT_EQ(QXError::clientError(Reason::JSONSerializationParseError).errorDescription(), "json parse error");
    EXPECT_EQ(QXError::clientError(Reason::emptyRawData).errorDescription(), "empty data");
    EXPECT_EQ(QXError::clientError(Reason::unknown).errorDescription(), "unknown");

    // A server error with code 10 counts as a parameters error and has no description, even with a
    // tip; a framework error takes its message as its description.
    const QXError server = QXError::serverError(10, std::nullopt, "tip");
    EXPECT_TRUE(server.isParamtersError());
    EXPECT_EQ(server.errorDescription(), std::nullopt);
    EXPECT_EQ(QXError::frameWorkError(7, "message", std::nullopt).errorDescription(), "message");

    // A present string is wrapped as Optional("...") with quotes, and an empty one prints nil.
    EXPECT_EQ(optionalDebugDescription(std::optional<std::string>("timeout")), "Optional(\"timeout\")");
    EXPECT_EQ(optionalDebugDescription(std::nullopt), "nil");
}

}  // namespace
