/*
 * Persists experiment snapshots in three SQLite tables (pending, activated and launched) through
 * one APMSqliteStore. Each row is keyed by SDK name and holds the encoded snapshot, a timestamp
 * and an optional manual-activation mark. initWithPath opens the file and creates the tables; if
 * any table fails, the file is deleted and the store dropped, and every later read or write then
 * fails through checkOpen. Reads decode rows into APMESnapshot values, and writes encode them back
 * through upsertSnapshot. activateSnapshot splits a pending snapshot into launched and activated
 * rows and then removes pending rows up to its timestamp; activatePendingSnapshotsAutomatically
 * runs that for each stored pending row not marked manual.
 */
#include "analytics/interface/APMEDatabase.h"

#include "analytics/foundation/APMFileUtil.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/interface/APMEMonitor.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBSlots.h"
#include "analytics/proto/APMPBSnapshot.h"
#include "analytics/storage/APMSqliteStore.h"
#include "runtime/Runtime.h"

namespace {

const APMColumnInfo& snapshotColumns() {
    // The SDK name is the primary key, so each table holds at most one row per SDK and an upsert
    // with the same name replaces it; manually_activated is the only nullable column.
    static const APMColumnInfo columns = {{APMEDatabase::kSDKNameColumn, "TEXT NOT NULL PRIMARY KEY"},
                                          {APMEDatabase::kSnapshotProtoColumn, "BLOB NOT NULL"},
                                          {APMEDatabase::kTimestampColumn, "REAL NOT NULL"},
                                          {APMEDatabase::kManuallyActivatedColumn, "INTEGER"}};
    return columns;
}

// ensureAllTables creates these in this order and stops at the first table that fails.
const char* const kTables[] = {APMEDatabase::kPendingSnapshotTable, APMEDatabase::kActivatedSnapshotTable,
                               APMEDatabase::kLaunchedSnapshotTable};

// A stored row as a snapshot: its bytes, its timestamp and, when the column
// holds a number, its manual-activation mark.
std::optional<APMESnapshot> snapshotFromRow(const APMRecord& row) {
    auto proto = row.find(APMEDatabase::kSnapshotProtoColumn);
    if (proto == row.end() || !proto->second.asBytes()) return std::nullopt;
    auto snapshot = APMESnapshot::initWithData(*proto->second.asBytes());
    if (!snapshot) return std::nullopt;
    // A timestamp value that is not a double becomes 0, while an absent column leaves the
    // snapshot's timestamp as decoded.
    if (auto timestamp = row.find(APMEDatabase::kTimestampColumn); timestamp != row.end()) {
        snapshot->setTimestamp(timestamp->second.asDouble().value_or(0));
    }
    if (auto manual = row.find(APMEDatabase::kManuallyActivatedColumn); manual != row.end()) {
        // Any non-zero integer counts as manual; a NULL or non-integer value leaves the mark
        // unchanged.
        if (auto number = manual->second.asInt()) snapshot->setManuallyActivated(*number != 0);
    }
    return snapshot;
}

// Gives the column's text, or an empty string when the column is absent or not text; its result
// names the SDK in the log and in the pending-row delete.
std::string textOf(const APMRecord& row, const char* column) {
    auto it = row.find(column);
    if (it == row.end()) return {};
    return it->second.asString().value_or("");
}

}  // namespace

APMEDatabase::~APMEDatabase() = default;

// Reads, writes and deletes reach this check before using store_, so a closed instance fails with
// code 2 instead of dereferencing a null store.
bool APMEDatabase::checkOpen(APMError* error) const {
    // After closeAndDelete, or a reset that could not reopen the file.
    return APMCheckNotNil(store_, error, 2, "Database not open");
}

// An empty path is refused before any file work; otherwise an instance is returned only when the
// file opened and all three tables exist.
std::unique_ptr<APMEDatabase> APMEDatabase::initWithPath(const std::string& path) {
    if (path.empty()) {
        APMEMonitor::shared()->logWithLevel(kLevelCritical, 810000, "Cannot initialize the database with invalid path");
        return nullptr;
    }
    std::unique_ptr<APMEDatabase> database(new APMEDatabase());
    if (!database->initializeDatabaseResourcesWithContext("Init", path)) return nullptr;
    return database;
}

// context only labels the log messages ("Init" or "Reset"). The path is stored before opening, so
// reset can reopen the same file even after this attempt fails.
bool APMEDatabase::initializeDatabaseResourcesWithContext(const std::string& context,
                                                          const std::string& databasePath) {
    auto monitor = APMEMonitor::shared();
    databasePath_ = databasePath;
    APMError error;
    store_ = APMSqliteStore::initWithDatabasePath(databasePath, &error);
    if (!store_) {
        monitor->logWithLevel(int{kLevelCritical}, 810001, "Failed to open database (" + context + ")", error);
        return false;
    }
    if (ensureAllTables()) return true;
    monitor->logWithLevel(kLevelCritical, 810002, "Failed to create or validate required database tables (" + context + ")");
    // Deleting the file lets a later open create it afresh instead of meeting the same unusable
    // tables; a failed delete is logged only when it set a non-zero error code.
    APMError deleteError;
    if (!APMDeleteFileAtPath(databasePath, &deleteError) && deleteError.code != 0) {
        monitor->logWithLevel(int{kLevelWarningHigh}, 810003,
                              "Failed to delete old database file after failed validation. Error (" + context + ")",
                              deleteError);
    }
    // Dropping the store leaves the instance closed, so checkOpen fails for every later call until
    // a reset succeeds.
    store_.reset();
    return false;
}

bool APMEDatabase::ensureAllTables() {
    for (const char* table : kTables) {
        APMError error;
        if (!store_->ensureTableWithName(table, snapshotColumns(), {}, {}, &error)) {
            if (error.code != 0) {
                APMEMonitor::shared()->logWithLevel(kLevelCritical, 810004, "Failed to ensure table. Table, error", table, error);
            }
            return false;
        }
    }
    return true;
}

// The warning covers both an already closed instance and a failed delete; store_ is cleared either
// way, so the instance is closed afterwards.
void APMEDatabase::closeAndDelete() {
    if (!store_ || !store_->closeAndDeleteDatabase()) {
        APMEMonitor::shared()->logWithLevel(kLevelWarningHigh, 810005, "Failed to delete database data");
    }
    store_.reset();
}

void APMEDatabase::reset() {
    // Deletes the file, then reopens it and recreates the tables at the stored path; if that
    // fails, the instance stays closed and later calls fail through checkOpen.
    closeAndDelete();
    if (!initializeDatabaseResourcesWithContext("Reset", databasePath_)) {
        APMEMonitor::shared()->logWithLevel(kLevelCritical, 810006, "Cannot re-initialize the database");
    }
}

bool APMEDatabase::performTransaction(const std::function<bool()>& block) {
    APMError error;
    // A closed instance counts as a failed transaction and is logged the same way as a failure the
    // store reports.
    const bool ok = store_ && store_->performTransactionWithError(&error, block);
    if (!ok) {
        APMEMonitor::shared()->logWithLevel(kLevelCritical, 810007, "Transaction failed. " + error.localizedDescription());
    }
    return ok;
}

// MARK: - Reading

std::optional<std::vector<APMESnapshot>> APMEDatabase::allDataTypesFromTableWithName(const std::string& tableName,
                                                                                     std::int64_t tableLimit,
                                                                                     APMError* error) {
    if (!checkOpen(error)) return std::nullopt;
    // Rows come back in rowid (insertion) order, at most tableLimit of them. tableName is spliced
    // into the SQL text; the three fetch methods pass the table constants.
    auto rows = store_->recordsForQuery(
        "SELECT rowid, * FROM " + tableName + " ORDER BY rowid LIMIT " + std::to_string(tableLimit), {}, error);
    if (!rows) return std::nullopt;
    std::vector<APMESnapshot> snapshots;
    // A row whose bytes no longer decode is left for the start-up pass
    // (pending rows) or simply not read (the others).
    for (const auto& row : *rows) {
        if (auto snapshot = snapshotFromRow(row)) snapshots.push_back(std::move(*snapshot));
    }
    return snapshots;
}

std::optional<std::vector<APMESnapshot>> APMEDatabase::fetchAllActivatedSnapshots(APMError* error) {
    // Reads the whole table up to kTableLimit rows; since names are unique per table, this is at
    // most one snapshot per SDK.
    return allDataTypesFromTableWithName(kActivatedSnapshotTable, kTableLimit, error);
}
std::optional<std::vector<APMESnapshot>> APMEDatabase::fetchAllPendingSnapshots(APMError* error) {
    return allDataTypesFromTableWithName(kPendingSnapshotTable, kTableLimit, error);
}
std::optional<std::vector<APMESnapshot>> APMEDatabase::fetchAllLaunchedSnapshots(APMError* error) {
    return allDataTypesFromTableWithName(kLaunchedSnapshotTable, kTableLimit, error);
}

// MARK: - Writing

bool APMEDatabase::upsertSnapshot(const APMPBSnapshot& snapshot, const std::string& tableName, double timestamp,
                                  std::optional<bool> manuallyActivated, APMError* error) {
    if (!checkOpen(error)) return false;
    auto bytes = snapshot.protoBuffer();
    if (!bytes) {
        APMSetError(error, 2, "Cannot encode snapshot");
        return false;
    }
    // The key is the SDK name read from the proto, or an empty string when that slot is unset, so
    // protos without a name all share one row.
    APMRecord record{{kSDKNameColumn, rt::Value(APMPBGetString(&snapshot, APMSnapshotSlot::kSDKName).value_or(""))},
                     {kTimestampColumn, rt::Value(timestamp)},
                     {kSnapshotProtoColumn, rt::Value(bytes->toVector())}};
    // Stored as 1 or 0; with no value, the column is left out of the record rather than written as
    // 0.
    if (manuallyActivated) record.insert_or_assign(kManuallyActivatedColumn, rt::Value(*manuallyActivated ? 1 : 0));
    return store_->upsertRecord(record, tableName, error);
}

bool APMEDatabase::upsertPendingExperimentSnapshots(const std::vector<APMESnapshot>& snapshots, APMError* error) {
    // Stops at the first snapshot that has no proto or fails to write; rows written before it are
    // not undone here.
    for (const auto& snapshot : snapshots) {
        auto proto = snapshot.proto();
        if (!proto || !upsertSnapshot(*proto, kPendingSnapshotTable, snapshot.timestamp(),
                                      snapshot.manuallyActivated(), error)) {
            return false;
        }
    }
    return true;
}

bool APMEDatabase::activateSnapshot(const APMESnapshot* snapshot, double timestamp, APMError* error) {
    if (!APMCheckNotNil(snapshot, error, 1, "Received nil pending snapshot")) return false;
    if (!checkOpen(error)) return false;
    std::optional<APMEExperiment> launched;
    std::vector<APMEExperiment> activated;
    // Experiment ID 0 is the launched experiment; if several have ID 0 the last one wins, and
    // every other experiment goes into a single activated snapshot.
    for (const APMEExperiment* experiment : snapshot->experiments()) {
        if (experiment->experimentID() == 0) {
            launched = *experiment;
        } else {
            activated.push_back(*experiment);
        }
    }
    // Builds a new snapshot for the same SDK from the chosen experiments and upserts it with the
    // activation timestamp, without writing the manual-mark column.
    const auto store = [&](std::vector<APMEExperiment> experiments, const char* table) {
        auto made = APMESnapshot::initWithSDKName(snapshot->SDKName(), experiments);
        auto proto = made ? made->proto() : nullptr;
        return proto && upsertSnapshot(*proto, table, timestamp, std::nullopt, error);
    };
    // A table is written only when the snapshot has experiments of that kind, so an earlier
    // launched or activated row of this SDK stays when there are none.
    if (launched && !store({*launched}, kLaunchedSnapshotTable)) return false;
    if (!activated.empty() && !store(std::move(activated), kActivatedSnapshotTable)) return false;
    // Removes this SDK's pending rows stamped at or before the activation time: activating at 150
    // deletes a pending row from 100 but keeps one received at 200. A delete that matches no row
    // still counts as success.
    return store_->deleteRecordsFromTableWithName(kPendingSnapshotTable,
                                                  std::string(kSDKNameColumn) + " = ? AND " + kTimestampColumn +
                                                      " <= ?",
                                                  {rt::Value(snapshot->SDKName()), rt::Value(timestamp)},
                                                  error)
        .has_value();
}

bool APMEDatabase::deleteStaleActivatedSnapshots(APMError* error) {
    if (!checkOpen(error)) return false;
    // Rows stamped at or below now minus the interval are deleted: with now at 1,000,000 the
    // cutoff is 740,800, and a row stamped exactly 740,800 goes.
    const double cutoff = rt::Runtime::current().clock().now() - kStaleSnapshotInterval;
    return store_
        ->deleteRecordsFromTableWithName(kActivatedSnapshotTable, std::string(kTimestampColumn) + " <= ?",
                                         {rt::Value(cutoff)}, error)
        .has_value();
}

bool APMEDatabase::activatePendingSnapshotsAutomatically(APMError* error) {
    if (!checkOpen(error)) return false;
    // Selects pending rows whose manually_activated holds a value other than 1; under SQL
    // comparison rules a NULL value makes the condition unknown, so such rows are not selected
    // either.
    auto rows = store_->recordsForQuery(std::string("SELECT rowid,* FROM ") + kPendingSnapshotTable + " WHERE NOT " +
                                            kManuallyActivatedColumn + " = ? ORDER BY rowid",
                                        {rt::Value(1)}, error);
    if (!rows) return false;
    // A failure stops the loop; rows handled before it stay activated and deleted.
    for (const auto& row : *rows) {
        const std::string SDKName = textOf(row, kSDKNameColumn);
        auto snapshot = snapshotFromRow(row);
        if (!snapshot) {
            // A row that no longer decodes would fail every start and keep
            // every other stored snapshot from loading: it goes, the rest
            // are activated.
            APMEMonitor::shared()->logWithLevel(int{kLevelError}, 810008,
                                                "Deleted a pending snapshot that cannot be decoded. SDK name", SDKName);
            // The undecodable row is removed by the rowid the query selected, since the SDK name
            // read from it may be an empty string.
            auto rowid = row.find("rowid");
            if (rowid == row.end() ||
                !store_->deleteRecordFromTableWithName(kPendingSnapshotTable, "rowid", rowid->second, error)) {
                return false;
            }
            continue;
        }
        // Uses the snapshot's own timestamp as the activation time, so activateSnapshot's delete
        // already covers this row; the delete by SDK name that follows removes any remaining
        // pending row of that SDK, whatever its timestamp.
        if (!activateSnapshot(&*snapshot, snapshot->timestamp(), error)) return false;
        if (!store_->deleteRecordFromTableWithName(kPendingSnapshotTable, kSDKNameColumn, rt::Value(SDKName),
                                                   error)) {
            return false;
        }
    }
    return true;
}

// MARK: - Deleting

bool APMEDatabase::deleteExperimentsOfSDKName(const std::string& SDKName, const std::string& tableName,
                                              APMError* error) {
    if (!checkOpen(error)) return false;
    return store_->deleteRecordFromTableWithName(tableName, kSDKNameColumn, rt::Value(SDKName), error);
}

bool APMEDatabase::deleteActivatedExperimentsOfSDKName(const std::string& SDKName, APMError* error) {
    // Only the activated variant refuses an empty name, with code 1; the pending and launched
    // variants pass it straight to the store.
    if (!APMCheckNonZero(static_cast<std::int64_t>(SDKName.size()), error, 1, "Received empty SDK Name")) return false;
    return deleteExperimentsOfSDKName(SDKName, kActivatedSnapshotTable, error);
}

bool APMEDatabase::deletePendingExperimentsOfSDKName(const std::string& SDKName, APMError* error) {
    return deleteExperimentsOfSDKName(SDKName, kPendingSnapshotTable, error);
}

bool APMEDatabase::deleteLaunchedExperimentSDKName(const std::string& SDKName, APMError* error) {
    return deleteExperimentsOfSDKName(SDKName, kLaunchedSnapshotTable, error);
}
