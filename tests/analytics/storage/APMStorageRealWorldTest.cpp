// The persisted configuration and the remote settings used from several
// threads at once in the real runtime (also run from the ThreadSanitizer
// build).

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/storage/APMFileUtil.h"
#include "analytics/storage/APMPersistedConfig.h"
#include "analytics/storage/APMRemoteConfig.h"
#include "runtime/Runtime.h"
#include "support/TestRuntime.h"

namespace {

TEST(RealWorld, PersistedConfigAndRemoteSettingsFromManyThreads) {
    testsupport::TempHome home;
    auto runtime = rt::Runtime::createReal({.defaultsDirectory = home.path() / "defaults"});
    constexpr int kThreads = 6, kPerThread = 300;
    {
        // Each thread's key under this suite name gets exactly one writer: the thread whose index
        // is in the key name.
        auto config = APMPersistedConfig::initWithSuiteName("com.example.threads");
        ASSERT_TRUE(config);
        auto settings = APMRemoteConfig::defaultInstance();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value so each thread builds its own key, while config, settings and
            // the counts are shared by reference.
            threads.emplace_back([&, t] {
                const std::string key = "/rureri/measurement/thread_" + std::to_string(t);
                for (int i = 1; i <= kPerThread; ++i) {
                    config->setInt64(i, key);
                    // Only this thread writes this key, so any read after the first set must see
                    // at least 1.
                    EXPECT_GE(config->int64ForKey(key), 1);
                    EXPECT_EQ(settings->uploadingInterval(), 3600);
                    // Every 50th write persists to disk while the other threads keep setting their
                    // keys, so disk writes and sets overlap.
                    if (i % 50 == 0) config->store()->persistToDisk();
                }
            });
        }
        for (auto& thread : threads) thread.join();
        // After join no more writes happen, so this last persist holds every thread's final value,
        // 300.
        ASSERT_TRUE(config->store()->persistToDisk());
    }
    // The config has gone out of scope here, so the values come from reopening the file under the
    // suite name, not from the live object.
    auto reread = APMPersistentDictionary::initWithFileName("com.example.threads");
    ASSERT_TRUE(reread);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(reread->integerForKey("/rureri/measurement/thread_" + std::to_string(t)), kPerThread) << t;
    }
}

}  // namespace
