#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "analytics/storage/APMAppMetadata.h"
#include "analytics/storage/APMError.h"
#include "analytics/storage/APMSqliteStore.h"
#include "analytics/storage/APMValue.h"

class APMPersistedConfig;

// The measurement database: one SQLite file in the SDK's folder with the
// tables of APMMeasurementDatabaseSchema. Opening creates missing tables and
// columns, rebuilds a table whose column type changed, deletes a file whose
// tables cannot be brought in line, and makes sure the one app-metadata row
// exists. Called on the SDK's worker queue only.
class APMDatabase {
public:
    static constexpr const char* kAppMetadataTable = "app_metadata";
    static constexpr std::int64_t kAppMetadataRowID = 1;

    // Nothing when the name is empty or the file cannot be opened.
    static std::unique_ptr<APMDatabase> initWithDatabaseName(const std::string& databaseName,
                                                             std::shared_ptr<APMPersistedConfig> persistedConfig,
                                                             APMError* error);

    // The context ("Init" or "Reset") only labels the log lines.
    bool initializeDatabaseResourcesWithContext(const std::string& context, const std::string& databasePath,
                                                APMError* error);
    bool ensureAllTables();
    bool initializeAppMetadata();
    // Deletes the file and opens a new, empty database on the same path.
    bool reset(APMError* error);
    // Runs the block in one exclusive transaction: YES commits, NO rolls back.
    bool performTransaction(const std::function<bool()>& block);

    // The app-metadata row; nothing without an error when there is no row.
    std::optional<APMAppMetadata> queryAppMetadata(APMError* error);
    // Writes a record keyed by one column, refusing a new key once the table
    // holds tableLimit rows.
    bool upsertDataType(const APMRecord& record, const std::string& tableName, const std::string& columnName,
                        const rt::Value& columnValue, std::int64_t tableLimit, APMError* error);

    // The value columns (user_attributes.value, conditional_properties.value)
    // are declared BLOB but keep a value in SQLite's own storage class: a
    // string as TEXT, a double as REAL, anything else as the INTEGER of its
    // int64 value. Reading back, TEXT, REAL and INTEGER give the matching
    // value; other column contents give nothing (logged).
    static rt::Value columnValueFromValue(const APMValue& value);
    static std::optional<APMValue> valueFromColumnValue(const rt::Value& columnValue);

    APMSqliteStore* store() const { return store_.get(); }
    const std::shared_ptr<APMPersistedConfig>& persistedConfig() const { return persistedConfig_; }
    const std::string& databasePath() const { return databasePath_; }

private:
    explicit APMDatabase(std::shared_ptr<APMPersistedConfig> persistedConfig)
        : persistedConfig_(std::move(persistedConfig)) {}

    std::unique_ptr<APMSqliteStore> store_;
    std::shared_ptr<APMPersistedConfig> persistedConfig_;
    std::string databasePath_;
    APMError lastTableError_;
};
