// The reset of analytics data in the real runtime, asked for from one thread
// while others log events and set user properties (also run from the
// ThreadSanitizer build).

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/engine/APMMeasurement.h"
#include "analytics/foundation/APMScheduler.h"
#include "analytics/storage/APMDatabase.h"
#include "runtime/Runtime.h"
#include "support/TestRuntime.h"

namespace {

constexpr const char* kAppID = "1:123:ios:abc";

// Three logger threads each log 150 "tap" events and, on every 25th one (i = 0, 25, …, 125, so six
// times each), also set a user attribute and the default event parameters. A fourth thread asks
// for four resets meanwhile, and every one of them must succeed.
TEST(RealWorld, ResetWhileOtherThreadsLogEvents) {
    testsupport::TempHome home;
    auto runtime = rt::Runtime::createReal({.defaultsDirectory = home.path() / "defaults"});
    APMMeasurement::initializeSharedInstanceWithAppID(kAppID, true, false, {});
    auto measurement = APMMeasurement::sharedInstance();
    ASSERT_TRUE(measurement);

    constexpr int kLoggers = 3, kEventsPerLogger = 150, kResets = 4;
    // Only the reset thread increments this, and the main thread reads it after the join, so the
    // count is never torn.
    std::atomic<int> failedResets{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kLoggers; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEventsPerLogger; ++i) {
                // Each event gets its own timestamp, 1700000000.0 plus the loop index. The name
                // "tap" has no leading underscore, so the query below can tell these rows from the
                // engine's own.
                measurement->logEventWithOrigin("app", true, "tap", {{"n", rt::Value(i)}}, 1700000000.0 + i, true,
                                                false, false, nullptr, {});
                if (i % 25 == 0) {
                    auto value = APMValue::initWithInt64(i);
                    measurement->setUserAttribute(
                        APMUserAttribute::initWithOrigin("app", "level" + std::to_string(t), value, 1700000000.0));
                    measurement->setDefaultEventParameters(rt::Value::Dictionary{{"thread", rt::Value(t)}});
                }
            }
        });
    }
    threads.emplace_back([&] {
        for (int r = 0; r < kResets; ++r) {
            // Each reset gives a distinct app instance ID, "RESET0" to "RESET3", so a reset that
            // took effect can be told apart from the next one.
            if (!measurement->resetAnalyticsDataWithAppInstanceID("RESET" + std::to_string(r))) ++failedResets;
        }
    });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failedResets.load(), 0);

    // One more, once the loggers are done: nothing of theirs is left.
    ASSERT_TRUE(measurement->resetAnalyticsDataWithAppInstanceID("FINALRESET"));
    // Only the engine's own events and properties of the new first open are left.
    std::int64_t loggersEvents = -1;
    // Both counters start at a value the checks reject (-1 events, 1 property). If the open, the
    // prepare or the attribute read fails, the test fails instead of passing with nothing counted.
    std::size_t properties = 1;
    // Running the check as a synchronous block on the serial worker queue means every block queued
    // earlier has finished. No engine write can land between the count and the attribute read.
    measurement->scheduler()->dispatchSyncOnWorkerQueueBlockID("test", [&] {
        APMError error;
        sqlite3* db = nullptr;
        sqlite3_stmt* statement = nullptr;
        // A second connection reads the database file directly. Rows whose name starts with '_'
        // belong to the engine, so only the loggers' events are counted.
        if (sqlite3_open(measurement->database()->databasePath().c_str(), &db) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM raw_events WHERE substr(name, 1, 1) != '_'", -1,
                               &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            loggersEvents = sqlite3_column_int64(statement, 0);
        }
        // This runs whether or not the open or prepare succeeded. sqlite3_finalize and
        // sqlite3_close both accept a null handle.
        sqlite3_finalize(statement);
        sqlite3_close(db);
        auto stored = measurement->database()->userAttributesIncludingInternal(true, &error);
        if (stored) {
            properties = std::count_if(stored->begin(), stored->end(),
                                       [](const APMUserAttribute& property) { return property.name()[0] != '_'; });
        }
    });
    EXPECT_EQ(loggersEvents, 0);
    EXPECT_EQ(properties, 0u);
    // The last reset's ID wins over the four made during the logging.
    EXPECT_EQ(measurement->persistedConfig()->appInstanceID(), "FINALRESET");
    // Resetting also drops the default event parameters that the loggers set.
    EXPECT_FALSE(measurement->persistedConfig()->defaultEventParameters());
    // The controller is released before the runtime and the temporary home go out of scope.
    measurement.reset();
}

}  // namespace
