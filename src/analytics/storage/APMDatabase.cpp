/*
 * Opens, validates, resets and wraps transactions on the measurement SQLite store.
 * initWithDatabaseName resolves the path and calls initializeDatabaseResourcesWithContext, which
 * opens the store, ensures every schema table and the app-metadata row, and only then hooks a new
 * raw-events tally on the connection. reset reuses the same path after deleting the file. Whenever
 * a transaction or a group of them fails, the tally is told to forget.
 */
#include "analytics/storage/APMDatabase.h"

#include "analytics/foundation/APMFileUtil.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "analytics/storage/APMDatabaseSchema.h"

namespace {

// app_metadata keeps one row, so once that row exists an upsert under any other key is refused.
constexpr std::int64_t kAppMetadataTableLimit = 1;

// An error counts as set when its code is nonzero or it carries a description.
bool hasError(const APMError& error) { return error.code != 0 || !error.description.empty(); }

}  // namespace

std::unique_ptr<APMDatabase> APMDatabase::initWithDatabaseName(const std::string& databaseName,
                                                               std::shared_ptr<APMDatabaseBookkeeping> bookkeeping,
                                                               APMError* error) {
    if (databaseName.empty()) {
        APMSetError(error, 1, "Received empty database name in init");
        return nullptr;
    }
    auto path = APMMeasurementDataPath(databaseName);
    if (!path) {
        APMSetError(error, 2, "Failed to get database path");
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it and new is used directly.
    std::unique_ptr<APMDatabase> database(new APMDatabase(std::move(bookkeeping)));
    if (!database->initializeDatabaseResourcesWithContext("Init", *path, error)) return nullptr;
    return database;
}

bool APMDatabase::initializeDatabaseResourcesWithContext(const std::string& context, const std::string& databasePath,
                                                         APMError* error) {
    auto monitor = APMCurrentMonitor();
    databasePath_ = databasePath;
    // The old tally is released before its store is replaced, and the generation bump lets an open
    // performTransactionsAsOne group see that its store is gone.
    closeRawEventsTally();
    ++storeGeneration_;
    store_ = APMSqliteStore::initWithDatabasePath(databasePath, error);
    if (!store_) return false;
    if (!ensureAllTables()) {
        monitor->logWithLevel(kLevelCritical, 12002, "Failed to create or validate required database tables (" + context + ")");
        if (error && hasError(lastTableError_)) *error = lastTableError_;
        // A table that could not be checked because another connection
        // holds the file, or the disk failed, says nothing about the file:
        // it is left alone. Only tables that do not fit (or a corrupt file)
        // make the file go.
        if (!lastTableErrorMeansUnfit_) {
            store_.reset();
            return false;
        }
        // The file is released before it is deleted, so that nothing keeps
        // writing to a file that is gone.
        store_.reset();
        APMError deleteError;
        if (!APMDeleteFileAtPath(databasePath, &deleteError) && hasError(deleteError)) {
            monitor->logWithLevel(kLevelWarningHigh, 12003,
                                  "Failed to delete old database file after failed validation. Error (" + context + ")",
                                  deleteError);
        }
        return false;
    }
    // On failure store_ stays open, but no tally is created.
    if (!initializeAppMetadata()) {
        monitor->logWithLevel(kLevelCritical, 12004, "Failed to initialize App Metadata table (" + context + ")");
        return false;
    }
    rawEventsTally_ = std::make_unique<APMRawEventsTally>(store_->sqliteHandle());
    return true;
}

bool APMDatabase::ensureAllTables() {
    for (const auto& table : APMMeasurementDatabaseSchema()) {
        APMError error;
        if (store_->ensureTableWithName(table.name, table.elementaryColumnInfo, table.addOnColumnInfo,
                                        table.modifyColumnInfo, &error)) {
            continue;
        }
        // A false result with no error set is passed over, so only a reported failure stops the
        // loop.
        if (!hasError(error)) continue;
        lastTableError_ = error;
        // Only an error with code 3 that the store also reports as environmental leaves the file
        // in place; any other error marks it unfit and makes the caller delete it.
        lastTableErrorMeansUnfit_ = error.code != 3 || !store_->lastErrorIsEnvironmental();
        APMCurrentMonitor()->logWithLevel(kLevelCritical, 12047, "Failed to ensure table. Table, error", table.name, error);
        return false;
    }
    return true;
}

bool APMDatabase::initializeAppMetadata() {
    return performTransaction([this] {
        auto monitor = APMCurrentMonitor();
        APMError error;
        auto metadata = queryAppMetadata(&error);
        if (hasError(error)) {
            monitor->logWithLevel(kLevelCritical, 12005, "Failed to query app metadata");
            return false;
        }
        // An existing row is kept as it is; only a missing row is written, with index 0 and zero
        // timestamps.
        if (metadata) return true;
        auto fresh = APMAppMetadata::initWithLastBundleIndex(0, 0, 0);
        const APMRecord record = {
            {"rowid", rt::Value(static_cast<long long>(kAppMetadataRowID))},
            {"last_bundle_index", rt::Value(static_cast<long long>(fresh->lastBundleIndex()))},
            {"last_bundle_start_timestamp", rt::Value(fresh->lastBundleStartTimestamp())},
            {"last_bundle_end_timestamp", rt::Value(fresh->lastBundleEndTimestamp())},
        };
        if (!upsertDataType(record, kAppMetadataTable, "rowid", rt::Value(static_cast<long long>(kAppMetadataRowID)),
                            kAppMetadataTableLimit, &error)) {
            monitor->logWithLevel(kLevelCritical, 12006, "Unable to update the app metadata. Error", error);
            return false;
        }
        return true;
    });
}

bool APMDatabase::performTransaction(const std::function<bool()>& block) {
    if (!store_) return false;
    APMError error;
    bool ok = false;
    try {
        // If the store throws, the tally is told to forget before the exception goes on, since the
        // transaction did not finish normally.
        ok = store_->performTransactionWithError(&error, block);
    } catch (...) {
        forgetRawEventsTallyUnless(false);
        throw;
    }
    if (!ok) {
        // A savepoint rolled back inside a group tells no hook: the tally
        // may count rows that are gone.
        forgetRawEventsTallyUnless(false);
        APMCurrentMonitor()->logWithLevel(kLevelCritical, 12056, "Transaction failed. " + error.localizedDescription());
    }
    return ok;
}

bool APMDatabase::performTransactionsAsOne(std::size_t members, const std::function<void()>& block) {
    // With no store, or when no group can begin, the block still runs and the result is true.
    if (!store_ || !store_->beginTransactionGroup()) {
        block();
        return true;
    }
    // Captured so that commit can tell whether a reset replaced the store while the block ran.
    const std::uint64_t generation = storeGeneration_;
    // What the block did is committed even when it throws past its own
    // transactions: their work is done and reported.
    auto commit = [&] {
        // A replaced or missing store has no group left to commit, so the result is true.
        if (generation != storeGeneration_ || !store_) return true;
        APMError error;
        if (store_->commitTransactionGroup(&error)) return true;
        forgetRawEventsTallyUnless(false);
        // One line is logged for each member: with members set to 3, a failed commit logs three
        // "Transaction failed" lines.
        for (std::size_t i = 0; i < members; ++i) {
            APMCurrentMonitor()->logWithLevel(kLevelCritical, 12056, "Transaction failed. " + error.localizedDescription());
        }
        return false;
    };
    try {
        block();
    } catch (...) {
        // commit's result is dropped here; the original exception is rethrown.
        commit();
        throw;
    }
    return commit();
}

bool APMDatabase::reset(APMError* error) {
    closeRawEventsTally();
    if (!store_ || !store_->closeAndDeleteDatabase()) {
        APMSetError(error, 2, "Failed to delete database data");
        return false;
    }
    // A failed reinitialisation may leave store_ null, and after that performTransaction returns
    // false.
    return initializeDatabaseResourcesWithContext("Reset", databasePath_, error);
}

rt::Value APMDatabase::columnValueFromValue(const APMValue& value) {
    // Strings are checked first, then doubles; any other value is stored as its int64Value.
    if (auto text = value.stringValue()) return rt::Value(*text);
    if (value.isDouble()) return rt::Value(value.doubleValue());
    return rt::Value(static_cast<long long>(value.int64Value()));
}

std::optional<APMValue> APMDatabase::valueFromColumnValue(const rt::Value& columnValue) {
    return APMValue::valueFromObject(columnValue);
}
