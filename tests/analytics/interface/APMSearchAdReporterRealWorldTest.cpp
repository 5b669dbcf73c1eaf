// Search-ads attribution on the virtual clock: tokens from the simulated
// ad-services framework, posted over real HTTP to a loopback server whose
// answers come back on the HTTP client's thread (so this also runs in the
// ThreadSanitizer build).

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analytics/RecordingMonitor.h"
#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/engine/APMSearchAdReporter.h"
#include "analytics/engine/RecordingFrontEnd.h"
#include "analytics/foundation/APMScheduler.h"
#include "platform/HttpClient.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxBackends.h"
#include "platform/sim/AdServicesSim.h"
#include "runtime/Queue.h"
#include "support/LoopbackServer.h"
#include "support/TestRuntime.h"

namespace {

using analyticstest::RecordingFrontEnd;
using analyticstest::RecordingMonitor;

// Runs the search-ads reporter on the scheduler's worker queue against the simulated ad-services
// framework, a curl HTTP client and a loopback server, on the virtual clock. Each test serves an
// answer or queues a token or error, then starts the reporter through startReporter(), which
// makes, enables and starts it on the worker queue. It then waits until an answer is handled
// before reading the recording front end, the persisted campaign value and retry count, and the
// monitor's codes. Timing tests move the clock by the look-up interval to see whether the next
// token request happens. A held HTTP client lets one test choose the thread the answer arrives on.
constexpr double kRealTimeout = 20.0;
constexpr const char* kPath = "/api/v1/";

// Hands each request to the test, which answers it from a thread of its own
// as a real client would.
class HeldHttpClient final : public platform::HttpClient {
public:
    // Only records the request; nothing answers until answerFromAnotherThread is called, so the
    // request stays pending.
    void send(platform::HttpRequest request, Completion completion) override {
        std::lock_guard lock(mutex);
        requests.push_back(std::move(request));
        completions.push_back(std::move(completion));
    }
    // Answers the most recent request, so at least one send must already have happened. The
    // completion is copied under the lock and called outside it, on a new thread that is joined
    // before returning: the call finishes before the test goes on, but the completion runs off the
    // test's thread.
    void answerFromAnotherThread(const std::string& body) {
        Completion completion;
        {
            std::lock_guard lock(mutex);
            completion = completions.back();
        }
        platform::HttpResult result;
        result.response = platform::HttpResponse{"", 200, {}};
        result.data.assign(body.begin(), body.end());
        std::thread([completion, result] { completion(result); }).join();
    }
    // Guards requests and completions, which send() fills from whichever thread the reporter calls
    // it on.
    std::mutex mutex;
    std::vector<platform::HttpRequest> requests;
    std::vector<Completion> completions;
};

class SearchAdReporterRealWorldTest : public testsupport::VirtualRuntimeTest {
protected:
    // Installs the recording monitor, the front end, the simulated framework pointed at the
    // loopback path and the curl client before creating the persisted config and the scheduler.
    // Draining and then clearing the reports leaves only codes produced by the test itself.
    SearchAdReporterRealWorldTest() {
        monitor_ = RecordingMonitor::install(RecordingMonitor::silentLogger());
        APMAnalyticsFrontEnd::install(frontEnd_);
        platform::install<platform::AdServices>(adServices_);
        adServices_->setEndpoint(server_.url(kPath));
        platform::install<platform::HttpClient>(platform::makeHttpClientCurl());
        persisted_ = APMPersistedConfig::sharedInstance();
        scheduler_ = APMScheduler::initWithWorkerQueueLabel("search-ads.worker");
        drain();
        monitor_->reports.clear();
    }

    // With the world's services, as the controller makes it, or with an
    // HTTP client of the test's.
    std::shared_ptr<APMSearchAdReporter> make(std::shared_ptr<platform::HttpClient> http = nullptr) {
        // With a client given, the simulated framework and that client are passed in explicitly;
        // otherwise the reporter takes the installed ones. The tests expect a null result once
        // attribution is settled.
        if (http)
            return APMSearchAdReporter::initWithWorkerQueue(scheduler_->sharedWorkerQueue(), persisted_, adServices_,
                                                            std::move(http));
        return APMSearchAdReporter::initWithWorkerQueue(scheduler_->sharedWorkerQueue(), persisted_);
    }
    // Made, enabled and started on the worker queue, as the controller does.
    std::shared_ptr<APMSearchAdReporter> startReporter(std::shared_ptr<platform::HttpClient> http = nullptr) {
        // Filled inside the worker-queue block and read after drain(), so it stays null if make()
        // refused.
        std::shared_ptr<APMSearchAdReporter> reporter;
        scheduler_->scheduleOnWorkerQueueBlockID("start", [&] {
            reporter = make(http);
            if (!reporter) return;
            reporter->setSearchAdReporterEnabled(true);
            reporter->start();
        });
        drain();
        return reporter;
    }
    // Until an answer has been handled on the worker queue: it either
    // decided the campaign or planned the next attempt, which finds the
    // attempt's own alarm already set (32005).
    void waitForAnswer() {
        // Gives up after kRealTimeout and fails the test through ASSERT_TRUE; the drain afterwards
        // runs any follow-up work queued by the handling.
        ASSERT_TRUE(runtime().runUntil(
            [&] { return monitor_->hasCode(32005) || persisted_->searchAdCampaignValue().has_value(); },
            kRealTimeout));
        drain();
    }
    // Sets the loopback answer for POSTs to kPath; the retry test calls it again before each
    // attempt with the next body.
    void serve(const std::string& json, int status = 200) {
        server_.serve("POST", kPath, {status, json, "application/json", {}});
    }

    std::shared_ptr<RecordingMonitor> monitor_;
    std::shared_ptr<RecordingFrontEnd> frontEnd_ = std::make_shared<RecordingFrontEnd>();
    std::shared_ptr<platform::AdServicesSim> adServices_ = std::make_shared<platform::AdServicesSim>();
    testsupport::LoopbackServer server_;
    std::shared_ptr<APMPersistedConfig> persisted_;
    std::unique_ptr<APMScheduler> scheduler_;
};

TEST_F(SearchAdReporterRealWorldTest, ASearchAdAnswerLogsTheCampaignOnceAndEndsTheReporter) {
    // A first open at 7200000 ms; the logged click_timestamp is expected one millisecond earlier,
    // at 7199999.
    persisted_->setFirstOpenTimestampMilliseconds(7200000);
    serve(R"({"attribution":true,"campaignId":1234,"keywordId":"kw-9","adId":5})");
    adServices_->queueToken("token-1");
    auto reporter = startReporter();
    ASSERT_TRUE(reporter);
    waitForAnswer();

    // Exactly one POST, whose body is the raw token sent as plain text with caching turned off.
    const auto requests = server_.requestsTo(kPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, "token-1");
    EXPECT_EQ(requests[0].header("Content-Type"), "text/plain");
    EXPECT_EQ(requests[0].header("cache-control"), "no-cache");

    ASSERT_EQ(frontEnd_->events.size(), 1u);
    const auto& event = frontEnd_->events[0];
    EXPECT_EQ(event.origin, "auto");
    EXPECT_EQ(event.name, "_cmp");
    EXPECT_EQ(event.parameters.at("source").stringValue(), "Apple");
    EXPECT_EQ(event.parameters.at("medium").stringValue(), "search");
    EXPECT_EQ(event.parameters.at("campaign").stringValue(), "1234");
    EXPECT_EQ(event.parameters.at("term").stringValue(), "kw-9");
    EXPECT_EQ(event.parameters.at("click_timestamp").int64Value(), 7199999);
    EXPECT_EQ(persisted_->searchAdCampaignValue(), rt::Value(true));
    EXPECT_EQ(persisted_->searchAdRetryCount(), 1);

    // Scheduling is over: a day later nothing is asked.
    advance(APMSearchAdReporter::kLookUpInterval);
    EXPECT_EQ(adServices_->tokenRequests(), 1);
    EXPECT_FALSE(make());
    EXPECT_TRUE(monitor_->hasCode(32002));
}

TEST_F(SearchAdReporterRealWorldTest, ANegativeAnswerIsStoredAndLogsNothing) {
    // attribution false is stored as the campaign value false, while no event reaches the front
    // end.
    serve(R"({"attribution":false,"campaignId":"77"})");
    adServices_->queueToken("token");
    auto reporter = startReporter();
    waitForAnswer();
    EXPECT_TRUE(frontEnd_->events.empty());
    EXPECT_EQ(persisted_->searchAdCampaignValue(), rt::Value(false));
    EXPECT_FALSE(make());
}

TEST_F(SearchAdReporterRealWorldTest, UnusableAnswersAreRetriedADayAfterTheLookUp) {
    struct Case {
        const char* body;
        std::int64_t code;  // 0: none
    };
    // Quoted-string and numeric IDs both give 32016. Bodies that are not a JSON object, or whose
    // attribution is missing or not a boolean, give 32017. The empty object is checked for no
    // particular code.
    const std::vector<Case> cases{
        {R"({"attribution":true,"adId":"1234567890","campaignId":"1234567890"})", 32016},
        {R"({"attribution":true,"adId":1234567890,"campaignId":1234567890})", 32016},
        {"not json", 32017},
        {"[true]", 32017},
        {"7", 32017},
        {R"({"attribution":"yes","campaignId":"1"})", 32017},
        {R"({"campaignId":"1"})", 32017},
        {"{}", 0},
    };
    serve(cases[0].body);
    adServices_->queueToken("t0");
    auto reporter = startReporter();
    ASSERT_TRUE(reporter);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].body);
        waitForAnswer();
        if (cases[i].code) {
            EXPECT_TRUE(monitor_->hasCode(cases[i].code));
        }
        EXPECT_TRUE(frontEnd_->events.empty());
        EXPECT_FALSE(persisted_->searchAdCampaignValue());
        // Each handled attempt adds one to the retry count, so after case i the count is i + 1.
        EXPECT_EQ(persisted_->searchAdRetryCount(), static_cast<std::int64_t>(i + 1));
        if (i + 1 == cases.size()) break;
        // The next attempt comes a day after this one's look-up, not before.
        serve(cases[i + 1].body);
        adServices_->queueToken("t" + std::to_string(i + 1));
        monitor_->reports.clear();
        // One second short of the interval gives no new token request; the last second brings
        // exactly one.
        advance(APMSearchAdReporter::kLookUpInterval - 1);
        EXPECT_EQ(adServices_->tokenRequests(), static_cast<int>(i + 1));
        advance(1);
        EXPECT_EQ(adServices_->tokenRequests(), static_cast<int>(i + 2));
    }
}

TEST_F(SearchAdReporterRealWorldTest, NoClickTimeWithoutAFirstOpenTime) {
    // First-open times of 0 and 1 ms both give no click_timestamp.
    for (std::int64_t firstOpen : {0, 1}) {
        SCOPED_TRACE(firstOpen);
        // A store of its own per case: a decided campaign cannot be undone.
        persisted_ = APMPersistedConfig::initWithSuiteName("first-open-" + std::to_string(firstOpen));
        persisted_->setFirstOpenTimestampMilliseconds(firstOpen);
        drain();
        frontEnd_->events.clear();
        monitor_->reports.clear();
        auto reporter = make();
        ASSERT_TRUE(reporter);
        // The call with an empty campaign and term logs _cmp without a campaign parameter; the
        // second call adds nothing, since one event is expected in all.
        scheduler_->scheduleOnWorkerQueueBlockID("log", [&] {
            reporter->logCampaignEventWithSearchAdCampaign(true, "", "");
            reporter->logCampaignEventWithSearchAdCampaign(true, "c", "t");
        });
        drain();
        ASSERT_EQ(frontEnd_->events.size(), 1u);
        EXPECT_EQ(frontEnd_->events[0].parameters.count("click_timestamp"), 0u);
        EXPECT_EQ(frontEnd_->events[0].parameters.count("campaign"), 0u);
        EXPECT_TRUE(monitor_->hasCode(32009));
        EXPECT_TRUE(monitor_->hasCode(32008));
    }
}

TEST_F(SearchAdReporterRealWorldTest, TheTenthAttemptIsTheLast) {
    // Starting at 9, this attempt's token error raises the count to 10 and makes no POST; two more
    // intervals bring no further token request.
    persisted_->setSearchAdRetryCount(9);
    adServices_->queueError("no token today");
    auto reporter = startReporter();
    ASSERT_TRUE(reporter);
    EXPECT_TRUE(monitor_->hasCode(32018));
    EXPECT_TRUE(monitor_->hasCode(32007));
    EXPECT_EQ(persisted_->searchAdRetryCount(), 10);
    EXPECT_TRUE(server_.requestsTo(kPath).empty());
    advance(2 * APMSearchAdReporter::kLookUpInterval);
    EXPECT_EQ(adServices_->tokenRequests(), 1);
    // Clearing first shows that the refused make() reports nothing.
    monitor_->reports.clear();
    EXPECT_FALSE(make());
    EXPECT_TRUE(monitor_->reports.empty());
}

TEST_F(SearchAdReporterRealWorldTest, WithoutTheFrameworkNothingIsAsked) {
    // With the framework unavailable, start reports 32014, never asks for a token and leaves the
    // retry count at 0.
    adServices_->setAvailable(false);
    auto reporter = startReporter();
    ASSERT_TRUE(reporter);
    EXPECT_TRUE(monitor_->hasCode(32014));
    advance(2 * APMSearchAdReporter::kLookUpInterval);
    EXPECT_EQ(adServices_->tokenRequests(), 0);
    EXPECT_EQ(persisted_->searchAdRetryCount(), 0);
}

TEST_F(SearchAdReporterRealWorldTest, ATransportErrorIsRetried) {
    // Points the endpoint at LoopbackServer::refusingPort() instead of the served path; the failed
    // exchange is expected to give 32015 and leave the campaign undecided.
    adServices_->setEndpoint("http://127.0.0.1:" + std::to_string(testsupport::LoopbackServer::refusingPort()) + kPath);
    adServices_->queueToken("token");
    auto reporter = startReporter();
    waitForAnswer();
    EXPECT_TRUE(monitor_->hasCode(32015));
    EXPECT_FALSE(persisted_->searchAdCampaignValue());
}

TEST_F(SearchAdReporterRealWorldTest, TheAnswerIsHandledOnTheWorkerQueue) {
    // The request goes to the client handed in, not to the world's.
    auto held = std::make_shared<HeldHttpClient>();
    adServices_->queueToken("token");
    auto reporter = startReporter(held);
    // startReporter drains, so the send has already happened when this checks for one held
    // request.
    ASSERT_EQ(held->requests.size(), 1u);
    monitor_->reports.clear();
    held->answerFromAnotherThread(R"({"attribution":true,"adId":"1234567890","campaignId":"1234567890"})");
    // The client's thread only handed the answer over.
    EXPECT_FALSE(monitor_->hasCode(32016));
    // The code appears only after draining, so the answer was queued onto the worker queue rather
    // than handled on the client's thread.
    drain();
    EXPECT_TRUE(monitor_->hasCode(32016));
}

}  // namespace
