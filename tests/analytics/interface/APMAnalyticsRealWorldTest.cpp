// The front end on the real runtime, its queues on threads of their own
// (also run from the ThreadSanitizer build).

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "analytics/engine/APMMeasurement.h"
#include "analytics/foundation/APMMainBundle.h"
#include "analytics/foundation/APMScheduler.h"
#include "analytics/interface/APMAnalytics.h"
#include "analytics/interface/APMClassRegistry.h"
#include "analytics/storage/APMDatabase.h"
#include "runtime/Runtime.h"
#include "support/TestRuntime.h"

namespace {

// One row of raw_events as read back: the event's name and its timestamp.
struct Row {
    std::string name;
    double timestamp;
};

// Opens the database file directly and reads raw_events ordered by rowid, so rows come back in the
// order they were written.
std::vector<Row> rowsInWriteOrder(const std::string& path) {
    std::vector<Row> rows;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT name, timestamp FROM raw_events ORDER BY rowid", -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        rows.push_back({reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                        sqlite3_column_double(statement, 1)});
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// Two threads each log 200 events, half before start and half after. All 400 must be stored, with
// timestamps that never decrease in write order.
TEST(RealWorldFrontEnd, EventsFromTwoThreadsReachTheControllerInTheOrderOfTheirTimes) {
    testsupport::TempHome home;
    auto runtime = rt::Runtime::createReal({.defaultsDirectory = home.path() / "defaults"});
    APMMainBundle::current().setBundlePath(home.path() / "bundle");
    APMClassRegistry::registerClassName("RIDAzeruredu");

    constexpr int kPerThread = 200;
    // Half of the events are logged before start, from both threads at once.
    std::promise<void> halfway;
    // The future is shared so that both threads can wait on the one halfway signal.
    auto halfwayDone = halfway.get_future().share();
    std::vector<std::thread> threads;
    // Each thread sets its ready promise on reaching event 100, so start is called only after both
    // have logged their first half.
    std::promise<void> ready[2];
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([t, halfwayDone, &ready] {
            const std::string name = t == 0 ? "left" : "right";
            for (int i = 0; i < kPerThread; ++i) {
                if (i == kPerThread / 2) {
                    ready[t].set_value();
                    halfwayDone.wait();
                }
                APMAnalytics::logEventWithName(name, {{"i", i}});
            }
        });
    }
    ready[0].get_future().wait();
    ready[1].get_future().wait();
    APMAnalytics::startWithAppID("1:123:ios:abc", "fa", {});
    halfway.set_value();
    for (auto& thread : threads) thread.join();

    // Once this marker has passed the front end's queues and the worker
    // queue, every event logged before it has been handled.
    std::promise<void> handled;
    // This block goes through the front end's queue and then onto the worker queue, so waiting on
    // it means every earlier event has been handled.
    APMAnalytics::queueOperationWithBlock([&handled] {
        auto measurement = APMMeasurement::sharedInstance();
        measurement->scheduler()->scheduleOnWorkerQueueBlockID("test", [&handled] { handled.set_value(); });
    });
    handled.get_future().wait();

    auto measurement = APMMeasurement::sharedInstance();
    ASSERT_TRUE(measurement && measurement->database());
    const auto rows = rowsInWriteOrder(measurement->database()->databasePath());
    std::size_t events = 0;
    // Starting at 0 lets the first timestamp always pass the ordering check.
    double last = 0;
    for (const auto& row : rows) {
        // Rows with other names are skipped; only the test's own events are counted and checked
        // for order.
        if (row.name != "left" && row.name != "right") continue;
        ++events;
        EXPECT_LE(last, row.timestamp);
        last = row.timestamp;
    }
    EXPECT_EQ(events, 2u * kPerThread);
    measurement.reset();
}

// Four threads each make 40 calls, cycling through six front-end calls by (i + t) % 6, while the
// main thread sets user data. Only the survival of some "many" events is asserted.
TEST(RealWorldFrontEnd, CallsFromManyThreadsWhileTheUserDataPauseComesAndGoes) {
    testsupport::TempHome home;
    auto runtime = rt::Runtime::createReal({.defaultsDirectory = home.path() / "defaults"});
    APMMainBundle::current().setBundlePath(home.path() / "bundle");
    APMClassRegistry::registerClassName("RIDAzeruredu");
    APMAnalytics::startWithAppID("1:123:ios:abc", "fa", {});

    constexpr int kThreads = 4, kPerThread = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                switch ((i + t) % 6) {
                case 0: APMAnalytics::setUserPropertyString(rt::Value("v" + std::to_string(i)), "p" + std::to_string(t)); break;
                case 1: APMAnalytics::setConsent({{"ad_storage", *APMValue::initWithString(rt::Value("granted"))}}); break;
                case 2: (void)APMAnalytics::appInstanceID(); break;
                case 3: APMAnalytics::setAnalyticsEnabled(true); break;
                case 4: APMAnalytics::addLogEventListener([](const APMEvent&) {}); break;
                default: APMAnalytics::logEventWithName("many", {{"i", i}}); break;
                }
            }
        });
    }
    // User data is set from the main thread while the other threads are still calling in.
    APMAnalytics::setUserData({{"email_address", "someone@example.com"}});
    for (auto& thread : threads) thread.join();

    std::promise<void> handled;
    // The same marker as above: once it runs on the worker queue, the earlier calls have been
    // handled.
    APMAnalytics::queueOperationWithBlock([&handled] {
        APMMeasurement::sharedInstance()->scheduler()->scheduleOnWorkerQueueBlockID(
            "test", [&handled] { handled.set_value(); });
    });
    handled.get_future().wait();
    auto measurement = APMMeasurement::sharedInstance();
    ASSERT_TRUE(measurement && measurement->database());
    std::size_t many = 0;
    // Counts the stored rows named "many"; each thread makes six or seven such calls.
    for (const auto& row : rowsInWriteOrder(measurement->database()->databasePath())) many += row.name == "many";
    EXPECT_GT(many, 0u);
    measurement.reset();
}

}  // namespace
