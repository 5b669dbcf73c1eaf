// Conditional user properties on the real runtime: requests from several
// threads, storage on a worker queue of its own thread, queries that block
// their caller until the worker queue answers.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/engine/APMConditionalUserPropertyController.h"
#include "analytics/engine/APMConditionalUserPropertyHost.h"
#include "analytics/engine/APMEvent.h"
#include "analytics/engine/APMMeasurementEngineServices.h"
#include "analytics/storage/APMDatabase.h"
#include "runtime/Queue.h"
#include "runtime/Runtime.h"
#include "support/TestRuntime.h"

namespace {

// Runs every scheduled block on one serial queue of its own and keeps the names of the events it
// is asked to write; the mutex is needed because writes arrive on the worker queue while
// writtenCount is read from the test thread.
class WorkerQueueHost : public APMConditionalUserPropertyHost {
public:
    explicit WorkerQueueHost(std::shared_ptr<APMDatabase> database) : database_(std::move(database)) {}
    std::shared_ptr<APMDatabase> database() override { return database_; }
    bool isEnabled() override { return true; }
    // The block ID is ignored, and blocks run in the order they were queued, so a thread's set
    // requests always run before its later query.
    void scheduleOnWorkerQueue(const std::string&, std::function<void()> block) override {
        queue_->async(std::move(block));
    }
    void writeEventOnWorkerQueue(std::shared_ptr<APMEvent> event) override {
        std::lock_guard lock(mutex_);
        written_.push_back(event->name());
    }
    std::size_t writtenCount() {
        std::lock_guard lock(mutex_);
        return written_.size();
    }
    rt::Queue& queue() { return *queue_; }

private:
    std::shared_ptr<APMDatabase> database_;
    std::shared_ptr<rt::Queue> queue_ = rt::Runtime::current().makeSerialQueue("cup.worker");
    std::mutex mutex_;
    std::vector<std::string> written_;
};

// Forty set requests arrive from four threads at once, each thread queries its own properties, and
// then all of them are queried together.
TEST(APMConditionalUserPropertyRealWorld, RequestsFromManyThreadsAreAllStoredAndQueried) {
    testsupport::TempHome home;
    auto runtime = rt::Runtime::createReal({.defaultsDirectory = home.path() / "defaults"});
    APMMeasurementEngineServices::installIfNeeded();
    APMError error;
    std::shared_ptr<APMDatabase> database(
        APMDatabase::initWithDatabaseName("cup-real.sql", APMPersistedConfig::sharedInstance(), &error));
    ASSERT_TRUE(database) << error.description;
    auto host = std::make_shared<WorkerQueueHost>(database);
    auto controller = std::make_shared<APMConditionalUserPropertyController>(host);

    // With 4 threads of 10 requests, names run from "p0_0" to "p3_9", so the prefix "p1_" matches
    // exactly ten names.
    constexpr int kThreads = 4, kPerThread = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // No trigger event name is set, so each property becomes active as soon as it is stored
        // and logs its triggered event "on".
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                APMConditionalUserProperty property;
                property.origin = "app";
                property.value = APMValue::initWithInt64(i);
                property.triggerTimeout = 60;
                property.timeToLive = 60;
                property.triggeredEvent = APMEvent::initWithOrigin("app", true, "on", 1, 0, APMParameters{});
                controller->setConditionalUserProperty(property, "p" + std::to_string(t) + "_" + std::to_string(i));
            }
            // Each thread's requests were queued before its query.
            auto mine = controller->conditionalUserPropertiesWithNamePrefix(
                rt::Value("p" + std::to_string(t) + "_"), rt::Value("app"));
            ASSERT_TRUE(mine);
            EXPECT_EQ(mine->size(), static_cast<std::size_t>(kPerThread));
        });
    }
    for (auto& thread : threads) thread.join();
    // After every thread has joined, one query must see all 40 rows: no name is shared, so no
    // request replaces another.
    auto all = controller->conditionalUserPropertiesWithNamePrefix(std::nullopt, std::nullopt);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), static_cast<std::size_t>(kThreads * kPerThread));
    // Every property was active at once and wrote its triggered event.
    host->queue().sync([] {});
    // The empty sync waits for every block queued before it, so the count is read only after the
    // last triggered event has been written.
    EXPECT_EQ(host->writtenCount(), static_cast<std::size_t>(kThreads * kPerThread));
}

}  // namespace
