// The public interface on the real runtime, with the front end's and the
// engine's queues on threads of their own (also run from the ThreadSanitizer
// build): many threads logging at once, every event stored exactly once.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>
#include <vector>

#include "InterfaceTestSupport.h"
#include "analytics/interface/RIDAzeruredu.h"
#include "analytics/foundation/APMScheduler.h"
#include "runtime/Semaphore.h"

namespace interfacetest {
namespace {

constexpr int kThreads = 8;
constexpr int kEventsPerThread = 1000;
// A bound for a hang, not a pace: the ThreadSanitizer build on a busy
// machine is slow.
constexpr double kStoreDeadlineSeconds = 300;
const char* const kNames[] = {"level_start", "level_end", "select_item", "share"};

// Waits until everything queued so far has gone through the front end's
// operation queue and the controller's worker queue.
bool waitUntilStored(rt::Runtime& runtime) {
    auto done = std::make_shared<rt::Semaphore>(runtime);
    RIDAzeruredu::queueOperationWithBlock([done] {
        auto measurement = APMMeasurement::sharedInstance();
        if (!measurement) return done->signal();
        measurement->scheduler()->scheduleOnWorkerQueueBlockID("test", [done] { done->signal(); });
    });
    return done->wait(kStoreDeadlineSeconds);
}

TEST(RIDAzerureduRealWorld, EventsFromEightThreadsAreAllStoredOnceInEachThreadsOrder) {
    testsupport::TempHome home;
    auto runtime = rt::Runtime::createReal({.defaultsDirectory = home.path() / "defaults"});
    APMMainBundle::current().setBundlePath(STEREOVANE_RESOURCES_DIR);
    RIDAzerureduConnector::load();
    RIDApp::configure();
    ASSERT_TRUE(RIDApp::isDefaultAppConfigured());

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEventsPerThread; ++i) {
                const int n = t * kEventsPerThread + i;
                RIDAzeruredu::logEventWithName(kNames[n % 4], {{"n", rt::Value(n)}, {"thread", rt::Value(t)}});
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(waitUntilStored(*runtime));

    std::map<int, int> timesStored;
    std::map<int, std::vector<int>> orderByThread;
    for (const auto& stored : storedEvents()) {
        if (stored.name.empty() || stored.name[0] == '_') continue;
        ASSERT_TRUE(stored.event) << stored.name;
        const auto& parameters = stored.event->parameters();
        ASSERT_TRUE(parameters.contains("n")) << stored.name;
        const int n = static_cast<int>(parameters.at("n").int64Value());
        EXPECT_EQ(stored.name, kNames[n % 4]);
        ++timesStored[n];
        orderByThread[static_cast<int>(parameters.at("thread").int64Value())].push_back(n);
    }
    EXPECT_EQ(timesStored.size(), static_cast<std::size_t>(kThreads * kEventsPerThread));
    for (const auto& [n, times] : timesStored) EXPECT_EQ(times, 1) << "event " << n;
    // One thread's events are stamped, and so stored, in the order it logged them.
    for (const auto& [thread, order] : orderByThread) {
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << "thread " << thread;
    }
}

}  // namespace
}  // namespace interfacetest
