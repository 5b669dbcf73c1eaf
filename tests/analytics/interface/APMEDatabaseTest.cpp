// The experiment database over a real SQLite file, checked with SQLite
// itself: activation splits a snapshot into its launched and activated
// rows, stale rows go at start, rows the client activates by hand wait, and
// a pending row that no longer decodes is dropped instead of failing every
// start.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ExperimentTestSupport.h"
#include "analytics/RecordingMonitor.h"
#include "analytics/interface/APMEDatabase.h"
#include "support/TestRuntime.h"

namespace experimenttest {
namespace {

using analyticstest::RecordingMonitor;

// Each test gets a fresh database file under the temporary home. The assertions read that file
// back with SQLite itself through rowsOf, not through APMEDatabase, so they check what was
// actually written.
class APMEDatabaseTest : public testsupport::VirtualRuntimeTest {
protected:
    // The monitor is installed before the database opens, so reports raised while opening are
    // recorded too. database_ is set in the body, after path_ and monitor_ have been initialized
    // in declaration order. It stays null if the open fails, which is why each test asserts it
    // first.
    APMEDatabaseTest() : monitor_(RecordingMonitor::install(RecordingMonitor::silentLogger())) {
        database_ = APMEDatabase::initWithPath(path_);
    }
    // This is time on the virtual clock, so a timestamp written in a test compares exactly with a
    // later read while the clock has not been advanced.
    double now() { return runtime().clock().now(); }
    std::vector<Row> rows(const char* table) { return rowsOf(path_, table); }

    const std::string path_ = (home_.path() / "experiments.sql").string();
    std::shared_ptr<RecordingMonitor> monitor_;
    std::unique_ptr<APMEDatabase> database_;
};

TEST_F(APMEDatabaseTest, ActivationSplitsLaunchedFromActivatedAndDropsThePendingRow) {
    ASSERT_TRUE(database_);
    // One pending snapshot holds experiment 0 and experiments 17 and 42. Activation is expected to
    // put ID 0 in the launched row and the other two in the activated row.
    auto pending = snapshot("sdk", {{0, {{"a", 1}}}, {17, {{"b", 2}}}, {42, {{"c", 3}}}});
    ASSERT_TRUE(pending);
    // The snapshot is set sixty seconds in the past, so the timestamp check below shows that the
    // activated row takes the time passed to activateSnapshot, not the snapshot's own.
    pending->setTimestamp(now() - 60);
    APMError error;
    ASSERT_TRUE(database_->upsertPendingExperimentSnapshots({*pending}, &error));
    ASSERT_EQ(rows(APMEDatabase::kPendingSnapshotTable).size(), 1u);
    EXPECT_EQ(rows(APMEDatabase::kPendingSnapshotTable)[0].manuallyActivated, 0);

    // Activation runs inside performTransaction, with the lambda's result as the transaction's
    // outcome. Afterwards the one pending row is gone and each of the other two tables holds one
    // row.
    ASSERT_TRUE(database_->performTransaction([&] { return database_->activateSnapshot(&*pending, now(), &error); }));
    const auto launched = rows(APMEDatabase::kLaunchedSnapshotTable);
    const auto activated = rows(APMEDatabase::kActivatedSnapshotTable);
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0].experimentIDs, std::vector<std::int64_t>{0});
    EXPECT_FALSE(launched[0].manuallyActivated);
    ASSERT_EQ(activated.size(), 1u);
    EXPECT_EQ(activated[0].experimentIDs, (std::vector<std::int64_t>{17, 42}));
    EXPECT_DOUBLE_EQ(activated[0].timestamp, now());
    EXPECT_TRUE(rows(APMEDatabase::kPendingSnapshotTable).empty());

    // A separate error object makes sure the code and description checked come from the null call
    // alone.
    APMError nilError;
    EXPECT_FALSE(database_->activateSnapshot(nullptr, now(), &nilError));
    EXPECT_EQ(nilError.code, 1);
    EXPECT_EQ(nilError.description, "Received nil pending snapshot");
}

TEST_F(APMEDatabaseTest, StaleActivatedRowsGoAtExactlyThreeDays) {
    ASSERT_TRUE(database_);
    APMError error;
    // Two activated rows are written, one exactly kStaleSnapshotInterval old and one a second
    // younger. Only the younger one survives, so a row whose age equals the interval counts as
    // stale.
    for (const auto& [name, age] : std::vector<std::pair<std::string, double>>{
             {"stale", APMEDatabase::kStaleSnapshotInterval}, {"fresh", APMEDatabase::kStaleSnapshotInterval - 1}}) {
        auto made = snapshot(name, {{5, {{"f", 1}}}});
        // Each row is written straight into the activated table with an explicit timestamp and no
        // manual mark.
        ASSERT_TRUE(database_->upsertSnapshot(*made->proto(), APMEDatabase::kActivatedSnapshotTable, now() - age,
                                              std::nullopt, &error));
    }
    ASSERT_TRUE(database_->deleteStaleActivatedSnapshots(&error));
    const auto left = rows(APMEDatabase::kActivatedSnapshotTable);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].SDKName, "fresh");
}

TEST_F(APMEDatabaseTest, AutomaticActivationSkipsManualRowsAndDropsUndecodableOnes) {
    ASSERT_TRUE(database_);
    APMError error;
    auto manual = snapshot("manual", {{7, {{"m", 1}}}});
    // A snapshot marked for manual activation must stay pending through automatic activation.
    manual->setManuallyActivated(true);
    auto automatic = snapshot("automatic", {{8, {{"x", 1}}}});
    ASSERT_TRUE(database_->upsertPendingExperimentSnapshots({*manual, *automatic}, &error));
    // A row written before the automatic one whose bytes no longer decode,
    // and one with a NULL mark (never selected).
    ASSERT_TRUE(execute(path_, "INSERT INTO pending_snapshot_table VALUES ('broken', x'0a05ff', 1.0, 0);"
                               "INSERT INTO pending_snapshot_table VALUES ('unmarked', x'0a03616263', 1.0, NULL);"));

    // Afterwards the manual row and the NULL-marked row remain pending, in rowid order, and the
    // automatic row is activated. The undecodable row is removed rather than left to fail again,
    // and report 810008 names it in its first context.
    ASSERT_TRUE(database_->performTransaction([&] { return database_->activatePendingSnapshotsAutomatically(&error); }));
    std::vector<std::string> pendingNames;
    for (const auto& row : rows(APMEDatabase::kPendingSnapshotTable)) pendingNames.push_back(row.SDKName);
    EXPECT_EQ(pendingNames, (std::vector<std::string>{"manual", "unmarked"}));
    const auto activated = rows(APMEDatabase::kActivatedSnapshotTable);
    ASSERT_EQ(activated.size(), 1u);
    EXPECT_EQ(activated[0].SDKName, "automatic");
    const auto* dropped = monitor_->find(810008);
    ASSERT_NE(dropped, nullptr);
    ASSERT_FALSE(dropped->contexts.empty());
    EXPECT_EQ(dropped->contexts[0].description(), "broken");
}

TEST_F(APMEDatabaseTest, ReadsKeepTheFirstRowsByRowidAndCopiesTakeTheCurrentTime) {
    ASSERT_TRUE(database_);
    const auto bytes = snapshotMessage("s", {{3, {{"f", 1}}}})->protoBuffer()->toVector();
    std::string hex;
    // Each byte is turned into two lowercase hex digits, high nibble first, for an SQL blob
    // literal; for example 0x3f becomes "3f".
    for (std::uint8_t byte : bytes) {
        static const char* digits = "0123456789abcdef";
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    // One row more than a read returns, names in rowid order.
    ASSERT_TRUE(execute(path_, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                   std::to_string(APMEDatabase::kTableLimit + 1) +
                                   ") INSERT INTO launched_snapshot_table SELECT 's' || i, x'" + hex +
                                   "', 1000.0, NULL FROM n;"));
    // The recursive CTE inserted the rows directly as s1 up to s(kTableLimit + 1), each with
    // timestamp 1000 and a NULL mark. The fetch must stop at kTableLimit rows.
    APMError error;
    auto launched = database_->fetchAllLaunchedSnapshots(&error);
    ASSERT_TRUE(launched);
    ASSERT_EQ(launched->size(), static_cast<std::size_t>(APMEDatabase::kTableLimit));
    EXPECT_DOUBLE_EQ(launched->front().timestamp(), 1000.0);
    // After thirty seconds, copy() is expected to stamp the current clock time rather than keep
    // 1000, and to come back unmarked.
    advance(30);
    EXPECT_DOUBLE_EQ(launched->front().copy().timestamp(), now());
    EXPECT_FALSE(launched->front().copy().manuallyActivated());
}

TEST_F(APMEDatabaseTest, AFileThatCannotBeOpenedGivesNoDatabase) {
    const auto folder = home_.path() / "a-folder";
    std::filesystem::create_directories(folder);
    // A directory at the path cannot be opened as a database file, so the result is null with
    // report 810001. An empty path fails as well, with report 810000.
    EXPECT_EQ(APMEDatabase::initWithPath(folder.string()), nullptr);
    EXPECT_TRUE(monitor_->hasCode(810001));
    EXPECT_EQ(APMEDatabase::initWithPath(""), nullptr);
    EXPECT_TRUE(monitor_->hasCode(810000));
}

TEST_F(APMEDatabaseTest, ResetEmptiesTheFileAndCloseAndDeleteRemovesIt) {
    ASSERT_TRUE(database_);
    APMError error;
    ASSERT_TRUE(database_->upsertPendingExperimentSnapshots({*snapshot("sdk", {{1, {{"f", 1}}}})}, &error));
    // reset empties the tables while the file remains. closeAndDelete then removes the file, and a
    // later fetch returns nothing.
    database_->reset();
    EXPECT_TRUE(rows(APMEDatabase::kPendingSnapshotTable).empty());
    database_->closeAndDelete();
    EXPECT_FALSE(std::filesystem::exists(path_));
    EXPECT_FALSE(database_->fetchAllPendingSnapshots(&error));
}

}  // namespace
}  // namespace experimenttest
