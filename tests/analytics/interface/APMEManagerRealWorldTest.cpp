// The experiment manager on the real runtime (also run from the
// ThreadSanitizer build): SDKs register from several threads while the task
// manager's queue asks the registered clients whether to fetch and tells
// them of new snapshots. The registry those two callbacks read from the task
// manager's queue is written on the manager's queue.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ExperimentTestSupport.h"
#include "analytics/interface/APMEClient.h"
#include "analytics/interface/APMEManager.h"
#include "analytics/interface/APMESDKProperty.h"
#include "analytics/foundation/APMAlarm.h"
#include "analytics/configuration/APMPersistedConfig.h"
#include "runtime/Runtime.h"
#include "runtime/Semaphore.h"
#include "support/TestRuntime.h"

namespace experimenttest {
namespace {

constexpr int kRegisteringThreads = 4;
constexpr int kRegistrationsPerThread = 200;
constexpr int kCallbackRounds = 400;
// A bound for a hang, not a pace.
constexpr double kDeadlineSeconds = 300;

class Declining final : public APMEExperimentObserverDelegate {
public:
    void clientDidReceiveNewSnapshot() override { ++notified; }
    void clientDidReceiveFetchError(const std::string&) override {}
    bool shouldFetchExperiments() override { return false; }
    std::atomic<int> notified{0};
};

TEST(APMEManagerRealWorld, RegistrationsRaceTheTaskManagersCallbacksSafely) {
    testsupport::TempHome home;
    auto runtime = rt::Runtime::createReal({.defaultsDirectory = home.path() / "defaults"});
    auto queue = runtime->makeSerialQueue(APMETaskManager::kWorkerQueueLabel, rt::QoS::Background);
    auto taskManager = APMETaskManager::initWithQueue(
        queue, APMAlarm::initWithDispatchQueue(queue, APMETaskManager::kAlarmName), nullptr,
        std::make_shared<APMUserDefaults>(APMETaskManager::kSuiteName), (home.path() / "experiments.sql").string(),
        runtime->clock().now());
    auto manager = APMEManager::initWithTaskManager(taskManager);
    auto observer = std::make_shared<Declining>();

    std::vector<std::thread> threads;
    for (int t = 0; t < kRegisteringThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRegistrationsPerThread; ++i) {
                auto property = APMESDKProperty::initWithName("sdk" + std::to_string(t) + "-" + std::to_string(i % 20));
                auto client = manager->registerSDKProperty(property, {{"f", rt::Value(i)}});
                if (client) client->setDelegate(observer);
            }
        });
    }
    // The task manager's side, from its own queue, at the same time.
    auto done = std::make_shared<rt::Semaphore>(*runtime);
    const std::vector<APMESnapshot> snapshots{*snapshot("sdk0-1", {{3, {{"f", 1}}}})};
    for (int round = 0; round < kCallbackRounds; ++round) {
        queue->async([&, round] {
            manager->taskManagerShouldFetchExperiments(*taskManager);
            manager->taskManagerDidUpsertPendingSnapshots(*taskManager, snapshots);
            if (round == kCallbackRounds - 1) done->signal();
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(done->wait(kDeadlineSeconds));

    // Every name registered once is there, each client declining a fetch.
    for (int t = 0; t < kRegisteringThreads; ++t) {
        for (int i = 0; i < 20; ++i) {
            EXPECT_TRUE(manager->clientForSDKName("sdk" + std::to_string(t) + "-" + std::to_string(i)));
        }
    }
    EXPECT_FALSE(manager->taskManagerShouldFetchExperiments(*taskManager));
}

}  // namespace
}  // namespace experimenttest
