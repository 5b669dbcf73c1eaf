#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analytics/storage/APMError.h"
#include "runtime/Value.h"

struct sqlite3;
struct sqlite3_stmt;

// An ordered list of [column name, type text] pairs. One pair may carry the
// table key instead: ["PRIMARY KEY", "(a, b)"].
using APMColumnInfo = std::vector<std::pair<std::string, std::string>>;
// A record to write or a row read back: column name to value. Strings are
// TEXT, integers (and booleans) INTEGER, doubles REAL, bytes BLOB, null NULL.
using APMRecord = rt::Value::Dictionary;
// Decides, row by row, whether a query keeps reading: (row index from 0, row).
using APMRecordFilter = std::function<bool(std::size_t index, const APMRecord& row)>;

// The SDK's thin layer over one SQLite file: opening and checking the file
// (a file that cannot be opened or fails its integrity check is deleted and
// started afresh once), keeping tables in line with column lists, writing
// records, running SELECTs into rows, caching prepared statements by their
// text, and exclusive transactions. Every failure comes back as an error of
// the measurement domain. Not locked: callers use it from one serial queue.
class APMSqliteStore {
public:
    static constexpr const char* kPrimaryKey = "PRIMARY KEY";

    // Nothing when the path is empty or the database cannot be opened even
    // after deleting the file.
    static std::unique_ptr<APMSqliteStore> initWithDatabasePath(const std::string& databasePath, APMError* error);
    ~APMSqliteStore();
    APMSqliteStore(const APMSqliteStore&) = delete;
    APMSqliteStore& operator=(const APMSqliteStore&) = delete;

    bool openAndValidateDatabase(APMError* error);
    bool validateDatabaseWithError(APMError* error);
    void closeDatabase();
    // YES when the file is gone afterwards (also when there was none).
    bool closeAndDeleteDatabase();
    void finalizeAndClearStatements();

    const std::string& databasePath() const { return databasePath_; }
    sqlite3* sqliteHandle() const { return sqliteHandle_; }

    // Schema upkeep.
    bool ensureTableWithName(const std::string& tableName, const APMColumnInfo& elementaryColumnInfo,
                             const APMColumnInfo& addOnColumnInfo, APMError* error);
    bool ensureTableWithName(const std::string& tableName, const APMColumnInfo& elementaryColumnInfo,
                             const APMColumnInfo& addOnColumnInfo,
                             const std::map<std::string, std::string>& modifyColumnInfo, APMError* error);
    bool ensureSchemaOfTableWithName(const std::string& tableName, const APMColumnInfo& elementaryColumnInfo,
                                     const APMColumnInfo& addOnColumnInfo, APMError* error);
    // Add-on columns as [column name, its ALTER statement], added in order.
    bool ensureTableWithName(const std::string& tableName, const std::string& createSQL,
                             const std::vector<std::string>& requiredColumnNames,
                             const APMColumnInfo& addOnColumns, APMError* error);
    std::optional<bool> validateTableWithName(const std::string& tableName,
                                              const std::vector<std::string>& requiredColumnNames,
                                              const APMColumnInfo& addOnColumns, APMError* error);
    std::optional<bool> tableExists(const std::string& tableName, APMError* error);
    bool dropTableWithName(const std::string& tableName, APMError* error);
    bool renameTable(const std::string& oldName, const std::string& newName, APMError* error);
    // Copies the rows of one table into another, column by column name over
    // the columns both tables have.
    bool copyContentsFromTable(const std::string& sourceName, const std::string& destinationName, APMError* error);
    std::optional<std::vector<std::string>> columnsForTableWithName(const std::string& tableName, APMError* error);
    std::optional<std::map<std::string, std::string>> columnInfoForTableWithName(const std::string& tableName,
                                                                                 APMError* error);
    std::optional<std::int64_t> rowCountForTableWithName(const std::string& tableName, APMError* error);
    std::optional<std::int64_t> rowCountForTableWithName(const std::string& tableName, const std::string& columnName,
                                                         const std::optional<rt::Value>& columnValue,
                                                         APMError* error);

    // Records.
    bool upsertRecord(const APMRecord& record, const std::string& tableName, APMError* error);
    bool updateRecord(const APMRecord& record, const std::string& tableName, const std::string& columnName,
                      const std::optional<rt::Value>& columnValue, APMError* error);
    bool updateAllRecordsInTableWithName(const std::string& tableName, const std::string& columnName,
                                         const rt::Value& columnValue, APMError* error);
    bool increaseColumn(const std::string& columnName, std::int64_t byValue, const std::string& tableName,
                        const std::string& condition, const rt::Value::Array& parameterValues, APMError* error);
    bool deleteRecordFromTableWithName(const std::string& tableName, const std::string& columnName,
                                       const std::optional<rt::Value>& columnValue, APMError* error);
    // The number of deleted rows.
    std::optional<std::int64_t> deleteRecordsFromTableWithName(const std::string& tableName,
                                                               const std::string& condition,
                                                               const rt::Value::Array& parameterValues,
                                                               APMError* error);
    bool deleteAllRecordsFromTableWithName(const std::string& tableName, APMError* error);
    std::optional<std::vector<APMRecord>> recordsForQuery(const std::string& query,
                                                          const rt::Value::Array& parameterValues, APMError* error);
    std::optional<std::vector<APMRecord>> recordsForQuery(const std::string& query,
                                                          const rt::Value::Array& parameterValues, APMError* error,
                                                          const APMRecordFilter& filter);
    // The number in the first column of the first row; nothing without an
    // error when that column is NULL.
    std::optional<rt::Value> numberForQuery(const std::string& query, const rt::Value::Array& parameterValues,
                                            APMError* error);

    // Transactions. The block commits with YES and rolls back with NO.
    bool performTransactionWithError(APMError* error, const std::function<bool()>& block);
    bool beginTransaction();
    bool endTransaction();
    bool rollbackTransaction();

    // Statements. One from statementForQuery is handed back through
    // cleanUpStatement with the same text; one from prepareSQL is either run
    // by executeSQLStatement (which finalises it) or handed back too.
    sqlite3_stmt* statementForQuery(const std::string& query, APMError* error);
    sqlite3_stmt* statementForQuery(const std::string& query, const rt::Value::Array& parameterValues,
                                    APMError* error);
    void cleanUpStatement(sqlite3_stmt* statement, const std::string& query);
    sqlite3_stmt* prepareSQL(const std::string& sql, APMError* error);
    bool executeSQL(const std::string& sql, APMError* error);
    bool executeSQLStatement(sqlite3_stmt* statement, APMError* error);
    bool bindValues(const rt::Value::Array& values, sqlite3_stmt* statement, APMError* error);
    std::optional<rt::Value> valueAtColumn(int column, sqlite3_stmt* statement);
    sqlite3_stmt* upsertStatementForRecord(const APMRecord& record, const std::string& tableName, APMError* error);
    sqlite3_stmt* updateStatementForRecord(const APMRecord& record, const std::string& tableName,
                                           const std::string& columnName, const rt::Value& columnValue,
                                           APMError* error);

    // Errors.
    std::optional<std::string> lastErrorMessage();
    std::string errorDescriptionForDatabaseOperation(const std::string& operation);
    std::string monitorContextForDatabaseOperation(const std::string& operation);
    void setDatabaseError(APMError* error, const std::string& operation);

    // The number of statements held in the cache.
    std::size_t cachedStatementCount() const { return statementCache_.size(); }

private:
    struct ColumnDescription {
        std::string name;
        std::string type;
        bool notNull = false;
    };

    explicit APMSqliteStore(std::string databasePath);
    std::optional<std::vector<ColumnDescription>> tableInfo(const std::string& tableName, APMError* error);
    bool stepToDone(sqlite3_stmt* statement, const std::string& query, const std::string& operation,
                    APMError* error);

    sqlite3* sqliteHandle_ = nullptr;
    std::map<std::string, sqlite3_stmt*> statementCache_;
    std::string databasePath_;
};
