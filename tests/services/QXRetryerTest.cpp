/*
 * Drives QXRetryer on the virtual clock. It is started with a run block, an optional failure
 * block, a limit and count of 5, an interval of 0.5 s and a notification name. It then runs the
 * block on each tick until that notification is posted or the retries run out. The fixture records
 * the uptime of every run and failure and reads the error lines back from the recorded system log.
 * Tests keep only a weak reference, so a pending retryer has to keep itself alive and must be
 * released once it stops.
 */
#include <gtest/gtest.h>

#include "services/QXLogger.h"
#include "services/QXRetryer.h"
#include "ServicesFixture.h"

namespace {

using testsupport::ServicesTest;

constexpr const char* kReply = "QXDidReceiveTestReplyNotification";

class QXRetryerTest : public ServicesTest {
protected:
    std::vector<double> runs;
    std::vector<double> failures;

    // Returning only a weak_ptr lets each test check whether the retryer has released itself.
    std::weak_ptr<QXRetryer> startRetryer(bool withFailure = true) {
        auto retryer = QXRetryer::make([this] { runs.push_back(uptime()); },
                                       withFailure ? std::function<void()>([this] { failures.push_back(uptime()); }) : nullptr);
        retryer->limit = 5;
        retryer->retryCount = 5;
        retryer->notificationName = kReply;
        retryer->interval = 0.5;
        retryer->start();
        return retryer;  // the caller keeps no reference
    }
    void reply() { runtime().notificationCenter().post(kReply); }
    std::vector<std::string> errorLines() {
        std::vector<std::string> out;
        for (auto& [type, text] : systemLog->entries())
            if (type == OSLogType::Error) out.push_back(text);
        return out;
    }
};

TEST_F(QXRetryerTest, WithoutAReplyTheBlockRunsFourTimesThenFailureOnce) {
    auto weak = startRetryer();
    advance(10.0);
    // With a count of 5, the ticks at 0.5, 1.0, 1.5 and 2.0 s run the block, and the fifth tick at
    // 2.5 s calls failure instead.
    EXPECT_EQ(runs, (std::vector<double>{0.5, 1.0, 1.5, 2.0}));
    EXPECT_EQ(failures, (std::vector<double>{2.5}));
    EXPECT_EQ(errorLines(), (std::vector<std::string>{
                                "QXRetryer: startTimer(), 67, Retrying 1/5", "QXRetryer: startTimer(), 67, Retrying 2/5",
                                "QXRetryer: startTimer(), 67, Retrying 3/5", "QXRetryer: startTimer(), 67, Retrying 4/5",
                                "QXRetryer: handleFailure(), 75"}));
    reply();  // too late: nobody listens any more
    advance(10.0);
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_TRUE(weak.expired()) << "an ended retryer is released";
}

TEST_F(QXRetryerTest, AReplyBeforeTheFirstTickStopsEverything) {
    auto weak = startRetryer();
    // Running queued work first means the reply below reaches a timer that already exists.
    drain();  // the timer now exists
    advance(0.2);
    reply();
    advance(10.0);
    EXPECT_TRUE(runs.empty());
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(weak.expired());
}

TEST_F(QXRetryerTest, AReplyAfterThreeTicksStopsWithoutFailure) {
    startRetryer();
    // 1.6 s covers the ticks at 0.5, 1.0 and 1.5 s, so exactly three runs happen before the reply.
    advance(1.6);
    reply();
    advance(10.0);
    EXPECT_EQ(runs.size(), 3u);
    EXPECT_TRUE(failures.empty());
}

TEST_F(QXRetryerTest, AReplyBeforeTheTimerExistsStillStopsIt) {
    auto weak = startRetryer();
    reply();  // posted in the same turn as start(), before the timer is made
    advance(10.0);
    EXPECT_TRUE(runs.empty());
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(weak.expired()) << "no timer survives its retryer";
}

TEST_F(QXRetryerTest, WithoutAFailureClosureItEndsAfterTheErrorLine) {
    // Without a failure block the retryer still logs the failure line and stops.
    startRetryer(false);
    advance(10.0);
    EXPECT_EQ(runs.size(), 4u);
    EXPECT_EQ(errorLines().back(), "QXRetryer: handleFailure(), 75");
}

TEST_F(QXRetryerTest, APendingRetryerIsReleasedWithItsRuntime) {
    auto weak = startRetryer();
    advance(0.7);
    ASSERT_FALSE(weak.expired());
    // Dropping the runtime must free a retryer that is still waiting on its timer.
    runtime_.reset();
    EXPECT_TRUE(weak.expired()) << "a retryer that never ended would leak";
}

}  // namespace
