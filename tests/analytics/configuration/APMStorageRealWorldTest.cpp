// The persisted configuration and the remote settings used from several
// threads at once in the real runtime (also run from the ThreadSanitizer
// build).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/foundation/APMAlarm.h"
#include "analytics/foundation/APMFileUtil.h"
#include "analytics/foundation/APMScheduler.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "runtime/Runtime.h"
#include "support/TestRuntime.h"

namespace {

TEST(RealWorld, PersistedConfigAndRemoteSettingsFromManyThreads) {
    testsupport::TempHome home;
    auto runtime = rt::Runtime::createReal({.defaultsDirectory = home.path() / "defaults"});
    constexpr int kThreads = 6, kPerThread = 300;
    {
        auto config = APMPersistedConfig::initWithSuiteName("com.example.threads");
        ASSERT_TRUE(config);
        auto settings = APMRemoteConfig::defaultInstance();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                const std::string key = "/rureri/measurement/thread_" + std::to_string(t);
                for (int i = 1; i <= kPerThread; ++i) {
                    config->setInt64(i, key);
                    EXPECT_GE(config->int64ForKey(key), 1);
                    EXPECT_EQ(settings->uploadingInterval(), 3600);
                    if (i % 50 == 0) config->store()->persistToDisk();
                }
            });
        }
        for (auto& thread : threads) thread.join();
        ASSERT_TRUE(config->store()->persistToDisk());
    }
    auto reread = APMPersistentDictionary::initWithFileName("com.example.threads");
    ASSERT_TRUE(reread);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(reread->integerForKey("/rureri/measurement/thread_" + std::to_string(t)), kPerThread) << t;
    }
}

// Threads queue grouped blocks with plain ones between them on one worker
// queue: each thread's blocks run once, in the order queued, and no group
// exceeds its limit.
// An alarm's owner may release it on another thread (the shared instances
// go at the runtime's end) just as its timer fires on the queue: the run then
// happens whole before, or not at all, and never reads the alarm that went.
TEST(RealWorld, AnAlarmReleasedOnAnotherThreadAsItFiresIsLeftAlone) {
    testsupport::TempHome home;
    auto runtime = rt::Runtime::createReal({.defaultsDirectory = home.path() / "defaults"});
    auto queue = runtime->makeSerialQueue("com.example.alarm");
    constexpr int kRounds = 300;
    std::atomic<int> runs{0};
    for (int i = 0; i < kRounds; ++i) {
        auto alarm = std::make_unique<APMAlarm>(queue, "Race");
        queue->sync([&] { alarm->runAfterDelay(0, [&runs] { ++runs; }); });
        alarm.reset();
    }
    queue->sync([] {});
    EXPECT_LE(runs.load(), kRounds);
}

TEST(RealWorld, GroupedBlocksFromManyThreadsKeepTheirOrder) {
    testsupport::TempHome home;
    auto runtime = rt::Runtime::createReal({.defaultsDirectory = home.path() / "defaults"});
    constexpr int kThreads = 4, kPerThread = 2000;
    constexpr std::size_t kLimit = 10;
    APMScheduler scheduler("com.rureri.measurement.worker");
    APMBlockGrouping grouping(kLimit);
    std::vector<std::vector<int>> seen(kThreads);
    std::size_t largest = 0;
    const APMScheduler::GroupRunner runner = [&](std::size_t size, const std::function<void()>& runBlocks) {
        largest = std::max(largest, size);
        runBlocks();
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                if (i % 101 == 0) scheduler.scheduleOnWorkerQueueBlockID("plain", [&, t, i] { seen[t].push_back(-i); });
                scheduler.scheduleGroupedOnWorkerQueueBlockID(grouping, "grouped", [&, t, i] { seen[t].push_back(i); },
                                                              runner);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    scheduler.dispatchSyncOnWorkerQueueBlockID("end", [] {});
    for (const auto& got : seen) {
        std::vector<int> expected;
        for (int i = 0; i < kPerThread; ++i) {
            if (i % 101 == 0) expected.push_back(-i);
            expected.push_back(i);
        }
        EXPECT_EQ(got, expected);
    }
    EXPECT_LE(largest, kLimit);
}

}  // namespace
