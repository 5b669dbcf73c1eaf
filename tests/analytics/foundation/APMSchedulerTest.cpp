/*
 * Tests for the worker-queue scheduler and the alarm, both of which report through the fixture's
 * recording monitor. The scheduler tests show that a throwing block is logged with its block ID
 * while later blocks still run, and that grouped blocks are batched through a runner. They also
 * show that sync failures and nil blocks get codes of their own, and that the background check
 * complains only on the main queue. The alarm tests advance the virtual clock to show a single run
 * after the delay, replacement on rescheduling, cancel, rescheduling from inside the block, and
 * cancel on destruction.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include "FoundationTestSupport.h"
#include "analytics/foundation/APMAlarm.h"
#include "analytics/foundation/APMScheduler.h"
#include "runtime/Runtime.h"

namespace {

using StorageTest = foundationtest::FoundationTest;

using APMSchedulerTest = StorageTest;

// The thrown std::runtime_error comes back as an exception context named "std::runtime_error",
// with what() as its reason, in a level-1 report with code 30000.
TEST_F(APMSchedulerTest, ThrowingBlockIsLoggedAndTheQueueGoesOn) {
    APMScheduler scheduler("com.rureri.measurement.worker");
    std::vector<int> ran;
    scheduler.scheduleOnWorkerQueueBlockID("APMMeasurement:1", [&] {
        ran.push_back(1);
        throw std::runtime_error("disk on fire");
    });
    scheduler.scheduleOnWorkerQueueBlockID("APMMeasurement:2", [&] { ran.push_back(2); });
    drain();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    ASSERT_EQ(monitor_->reports.size(), 1u);
    const auto& report = monitor_->reports.front();
    EXPECT_EQ(report.level, 1);
    EXPECT_EQ(report.code, 30000);
    EXPECT_EQ(report.message, "Exception on worker queue. Block ID=APMMeasurement:1. Exception");
    ASSERT_TRUE(report.contexts.at(0).exception());
    EXPECT_EQ(report.contexts.at(0).exception()->reason(), "disk on fire");
    EXPECT_EQ(report.contexts.at(0).exception()->name(), "std::runtime_error");
}

// Grouped blocks queued back to back run as one group through the runner,
// at most the limit a group; a plain block between them ends the group; a
// group of one runs without the runner; a member that throws is logged with
// its own ID and the rest of its group still runs.
TEST_F(APMSchedulerTest, GroupedBlocksShareARunUpToTheLimitAndNeverPassOtherBlocks) {
    APMScheduler scheduler("com.rureri.measurement.worker");
    APMBlockGrouping grouping(3);
    std::vector<std::string> ran;
    // The runner gets the group size and a callable that runs the members; here it brackets them
    // with "(" plus the size and ")".
    const APMScheduler::GroupRunner runner = [&](std::size_t size, const std::function<void()>& runBlocks) {
        ran.push_back("(" + std::to_string(size));
        runBlocks();
        ran.push_back(")");
    };
    auto grouped = [&](const std::string& name) {
        scheduler.scheduleGroupedOnWorkerQueueBlockID(grouping, "APMMeasurement:" + name,
                                                      [&ran, name] {
                                                          ran.push_back(name);
                                                          if (name == "b") throw std::runtime_error("refused");
                                                      },
                                                      runner);
    };
    // With a limit of 3, five grouped blocks split into (3: a b c) and (2: d e).
    for (const char* name : {"a", "b", "c", "d", "e"}) grouped(name);
    scheduler.scheduleOnWorkerQueueBlockID("plain", [&] { ran.push_back("plain"); });
    grouped("f");
    // A block put straight on the worker queue, past the scheduler, also ends a group, so f runs
    // alone and without the runner.
    scheduler.workerQueue().async([&] { ran.push_back("direct"); });
    grouped("g");
    grouped("h");
    drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"(3", "a", "b", "c", ")", "(2", "d", "e", ")", "plain", "f", "direct",
                                             "(2", "g", "h", ")"}));
    // Only b throws, so there is one report, and c still runs after it.
    ASSERT_EQ(monitor_->reports.size(), 1u);
    EXPECT_EQ(monitor_->reports.front().code, 30000);
    EXPECT_EQ(monitor_->reports.front().message, "Exception on worker queue. Block ID=APMMeasurement:b. Exception");
}

// Sync dispatch has run the block by the time it returns, with no drain needed. Success logs
// nothing, while a throw logs 30003 and then 30004.
TEST_F(APMSchedulerTest, ThrowingSyncBlockLogsBothCodes) {
    APMScheduler scheduler("worker");
    bool ran = false;
    scheduler.dispatchSyncOnWorkerQueueBlockID("B", [&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(monitor_->reports.empty());
    scheduler.dispatchSyncOnWorkerQueueBlockID("B", [] { throw std::logic_error("no"); });
    EXPECT_EQ(monitor_->codes(), (std::vector<std::int64_t>{30003, 30004}));
    EXPECT_EQ(monitor_->reports.back().message, "Synchronous task failed. Block ID=B");
}

// A nil block is reported and nothing runs: 30005 for async and 30002 for sync, each message
// naming its ID.
TEST_F(APMSchedulerTest, NilBlocksAreLoggedAndNothingIsQueued) {
    APMScheduler scheduler("worker");
    scheduler.scheduleOnWorkerQueueBlockID("A", nullptr);
    scheduler.dispatchSyncOnWorkerQueueBlockID("S", nullptr);
    drain();
    ASSERT_EQ(monitor_->codes(), (std::vector<std::int64_t>{30005, 30002}));
    EXPECT_EQ(monitor_->reports[0].message, "Nil block dispatched asynchronously on worker queue. Block ID=A.");
    EXPECT_EQ(monitor_->reports[1].message, "Nil block dispatched synchronously on worker queue. Block ID=S.");
}

// The check answers true on the worker queue and false on the main queue, and only the latter
// reports 30001. An empty method name is shown as "<empty method name>".
TEST_F(APMSchedulerTest, BackgroundCheckComplainsOnTheMainQueueOnly) {
    APMScheduler scheduler("worker");
    std::optional<bool> onWorker;
    std::optional<bool> onMain;
    scheduler.scheduleOnWorkerQueueBlockID("W", [&] { onWorker = APMScheduler::checkOnBackgroundThreadWithMethodName("work"); });
    runtime().main().async([&] { onMain = APMScheduler::checkOnBackgroundThreadWithMethodName(""); });
    drain();
    EXPECT_EQ(onWorker, true);
    EXPECT_EQ(onMain, false);
    ASSERT_EQ(monitor_->codes(), (std::vector<std::int64_t>{30001}));
    EXPECT_EQ(monitor_->reports[0].message, "Method <empty method name> should execute on background thread");
}

class APMAlarmTest : public StorageTest {
protected:
    // Each alarm test gets its own serial queue from the fixture's runtime.
    std::shared_ptr<rt::Queue> queue_ = runtime().makeSerialQueue("alarm");
};

// The scheduled time is start + 10, so nothing runs at 9.9 s and one run happens by 10.1 s.
// Afterwards the timestamp and timer are cleared and no further run follows. Reports are 2002 on
// scheduling and 2001 on firing, followed by 2003.
TEST_F(APMAlarmTest, FiresOnceAfterTheDelay) {
    APMAlarm alarm(queue_, "Upload");
    int fired = 0;
    const double start = runtime().clock().now();
    alarm.runAfterDelay(10, [&] { ++fired; });
    EXPECT_EQ(alarm.scheduledTimestamp(), start + 10);
    EXPECT_TRUE(alarm.hasActiveTimer());
    advance(9.9);
    EXPECT_EQ(fired, 0);
    advance(0.2);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(alarm.scheduledTimestamp());
    EXPECT_FALSE(alarm.hasActiveTimer());
    advance(100);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(monitor_->codes(), (std::vector<std::int64_t>{2002, 2001, 2003}));
    EXPECT_EQ(monitor_->reports[0].message, "Upload scheduled to fire in approx. (s)");
    EXPECT_EQ(monitor_->reports[1].message, "Upload fired");
}

// The second call replaces the first, so at 10 s the 5 s run has not happened, and by 25 s only
// the 20 s run has. With an empty name the messages say "Timer".
TEST_F(APMAlarmTest, SchedulingAgainReplacesThePendingRun) {
    APMAlarm alarm(queue_, "");
    std::vector<int> runs;
    alarm.runAfterDelay(5, [&] { runs.push_back(1); });
    alarm.runAfterDelay(20, [&] { runs.push_back(2); });
    advance(10);
    EXPECT_TRUE(runs.empty());
    advance(15);
    EXPECT_EQ(runs, (std::vector<int>{2}));
    EXPECT_EQ(monitor_->reports.at(1).message, "Timer canceled");
    EXPECT_TRUE(monitor_->hasCode(2001));
    bool sawTimerFired = false;
    for (const auto& r : monitor_->reports) sawTimerFired |= r.message == "Timer fired";
    EXPECT_TRUE(sawTimerFired);
}

// Cancelling an idle alarm reports nothing. Cancelling a pending run clears its timestamp, reports
// 2003 and stops the block from running.
TEST_F(APMAlarmTest, CancelStopsThePendingRunAndIsQuietWhenIdle) {
    APMAlarm alarm(queue_, "Retry");
    alarm.cancel();
    EXPECT_TRUE(monitor_->reports.empty());
    bool fired = false;
    alarm.runAfterDelay(1, [&] { fired = true; });
    alarm.cancel();
    EXPECT_FALSE(alarm.scheduledTimestamp());
    advance(5);
    EXPECT_FALSE(fired);
    EXPECT_EQ(monitor_->codes(), (std::vector<std::int64_t>{2002, 2003}));
}

TEST_F(APMAlarmTest, BlockMayRescheduleItsAlarm) {
    APMAlarm alarm(queue_, "Loop");
    int fired = 0;
    // tick refers to itself by reference, so it can reschedule while fired < 3: runs at 1, 2 and 3
    // s, after which no timer is left.
    std::function<void()> tick = [&] {
        if (++fired < 3) alarm.runAfterDelay(1, tick);
    };
    alarm.runAfterDelay(1, tick);
    advance(10);
    EXPECT_EQ(fired, 3);
    EXPECT_FALSE(alarm.scheduledTimestamp());
}

// A nil block reports 2000 with the alarm's name and leaves the earlier 3 s timer active.
TEST_F(APMAlarmTest, NilBlockChangesNothing) {
    APMAlarm alarm(queue_, "Upload");
    alarm.runAfterDelay(3, [] {});
    alarm.runAfterDelay(1, nullptr);
    EXPECT_EQ(monitor_->reports.back().code, 2000);
    EXPECT_EQ(monitor_->reports.back().message, "Upload tried to schedule an empty block");
    EXPECT_TRUE(alarm.hasActiveTimer());
}

// Leaving the scope destroys the alarm, which cancels its pending run.
TEST_F(APMAlarmTest, DestroyingTheAlarmCancelsIt) {
    bool fired = false;
    {
        APMAlarm alarm(queue_, "Gone");
        alarm.runAfterDelay(1, [&] { fired = true; });
    }
    advance(5);
    EXPECT_FALSE(fired);
}

}  // namespace
