#include "analytics/storage/APMDatabase.h"

#include "analytics/storage/APMDatabaseSchema.h"
#include "analytics/storage/APMFileUtil.h"
#include "analytics/storage/APMMonitor.h"
#include "analytics/storage/APMMonitorProvider.h"

namespace {

constexpr std::int64_t kAppMetadataTableLimit = 1;

bool hasError(const APMError& error) { return error.code != 0 || !error.description.empty(); }

double doubleOr(const APMRecord& row, const std::string& column, double fallback) {
    auto it = row.find(column);
    if (it == row.end()) return fallback;
    return it->second.asDouble().value_or(fallback);
}

}  // namespace

std::unique_ptr<APMDatabase> APMDatabase::initWithDatabaseName(const std::string& databaseName,
                                                               std::shared_ptr<APMPersistedConfig> persistedConfig,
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
    std::unique_ptr<APMDatabase> database(new APMDatabase(std::move(persistedConfig)));
    if (!database->initializeDatabaseResourcesWithContext("Init", *path, error)) return nullptr;
    return database;
}

bool APMDatabase::initializeDatabaseResourcesWithContext(const std::string& context, const std::string& databasePath,
                                                         APMError* error) {
    auto monitor = APMCurrentMonitor();
    databasePath_ = databasePath;
    store_ = APMSqliteStore::initWithDatabasePath(databasePath, error);
    if (!store_) return false;
    if (!ensureAllTables()) {
        monitor->logWithLevel(1, 12002, "Failed to create or validate required database tables (" + context + ")");
        if (error && hasError(lastTableError_)) *error = lastTableError_;
        // The file is released before it is deleted, so that nothing keeps
        // writing to a file that is gone.
        store_.reset();
        APMError deleteError;
        if (!APMDeleteFileAtPath(databasePath, &deleteError) && hasError(deleteError)) {
            monitor->logWithLevel(4, 12003,
                                  "Failed to delete old database file after failed validation. Error (" + context + ")",
                                  deleteError);
        }
        return false;
    }
    if (!initializeAppMetadata()) {
        monitor->logWithLevel(1, 12004, "Failed to initialize App Metadata table (" + context + ")");
        return false;
    }
    return true;
}

bool APMDatabase::ensureAllTables() {
    for (const auto& table : APMMeasurementDatabaseSchema()) {
        APMError error;
        if (store_->ensureTableWithName(table.name, table.elementaryColumnInfo, table.addOnColumnInfo,
                                        table.modifyColumnInfo, &error)) {
            continue;
        }
        if (!hasError(error)) continue;
        lastTableError_ = error;
        APMCurrentMonitor()->logWithLevel(1, 12047, "Failed to ensure table. Table, error", table.name, error);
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
            monitor->logWithLevel(1, 12005, "Failed to query app metadata");
            return false;
        }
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
            monitor->logWithLevel(1, 12006, "Unable to update the app metadata. Error", error);
            return false;
        }
        return true;
    });
}

bool APMDatabase::performTransaction(const std::function<bool()>& block) {
    if (!store_) return false;
    APMError error;
    const bool ok = store_->performTransactionWithError(&error, block);
    if (!ok) APMCurrentMonitor()->logWithLevel(1, 12056, "Transaction failed. " + error.localizedDescription());
    return ok;
}

bool APMDatabase::reset(APMError* error) {
    if (!store_ || !store_->closeAndDeleteDatabase()) {
        APMSetError(error, 2, "Failed to delete database data");
        return false;
    }
    return initializeDatabaseResourcesWithContext("Reset", databasePath_, error);
}

std::optional<APMAppMetadata> APMDatabase::queryAppMetadata(APMError* error) {
    auto rows = store_->recordsForQuery("SELECT rowid, * FROM app_metadata WHERE rowid = ?",
                                        rt::Value::Array{rt::Value(static_cast<long long>(kAppMetadataRowID))}, error);
    if (!rows || rows->empty()) return std::nullopt;
    const APMRecord& row = rows->front();
    if (row.empty()) {
        APMSetError(error, 3, "Received empty dictionary for getting app metadata");
        return std::nullopt;
    }
    std::int64_t index = 0;
    if (auto it = row.find("last_bundle_index"); it != row.end()) index = it->second.asInt().value_or(0);
    return APMAppMetadata::initWithLastBundleIndex(static_cast<std::int32_t>(index),
                                                   doubleOr(row, "last_bundle_start_timestamp", 0),
                                                   doubleOr(row, "last_bundle_end_timestamp", 0));
}

bool APMDatabase::upsertDataType(const APMRecord& record, const std::string& tableName, const std::string& columnName,
                                 const rt::Value& columnValue, std::int64_t tableLimit, APMError* error) {
    if (record.empty()) return APMCheckSuccess(false, error, 1, "Received empty data type to upsert");
    if (tableName.empty()) return APMCheckSuccess(false, error, 1, "Received empty table name for checking upsert");
    auto withKey = store_->rowCountForTableWithName(tableName, columnName, columnValue, error);
    if (!withKey) return false;
    auto all = store_->rowCountForTableWithName(tableName, error);
    if (!all) return false;
    if (*withKey == 0 && *all >= tableLimit) {
        return APMCheckSuccess(false, error, 2, "Failed to insert data type. Table is full");
    }
    return store_->upsertRecord(record, tableName, error);
}

rt::Value APMDatabase::columnValueFromValue(const APMValue& value) {
    if (auto text = value.stringValue()) return rt::Value(*text);
    if (value.isDouble()) return rt::Value(value.doubleValue());
    return rt::Value(static_cast<long long>(value.int64Value()));
}

std::optional<APMValue> APMDatabase::valueFromColumnValue(const rt::Value& columnValue) {
    return APMValue::valueFromObject(columnValue);
}
