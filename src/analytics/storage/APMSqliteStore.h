#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analytics/foundation/APMError.h"
#include "analytics/storage/APMSqliteStatement.h"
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
// (a file SQLite finds corrupt is deleted and started afresh once; one that is
// merely locked by another connection is left alone), keeping tables in line
// with column lists, writing records, running SELECTs into rows, keeping one
// prepared statement per query text, and exclusive transactions. Every failure comes back as an error of
// the measurement domain. Not locked: callers use it from one serial queue.
class APMSqliteStore {
public:
    static constexpr const char* kPrimaryKey = "PRIMARY KEY";

    // How long a statement waits for another connection's lock before it
    // fails with "database is locked".
    static constexpr int kDefaultBusyTimeoutMilliseconds = 5000;

    // Nothing when the path is empty or the database cannot be opened. Only
    // a file SQLite reports corrupt or not a database, or whose integrity
    // check answers other than "ok", is deleted and opened afresh (once); a
    // file that is merely busy, locked or unreadable is left as it is.
    static std::unique_ptr<APMSqliteStore> initWithDatabasePath(const std::string& databasePath, APMError* error);
    static std::unique_ptr<APMSqliteStore> initWithDatabasePath(const std::string& databasePath,
                                                                int busyTimeoutMilliseconds, APMError* error);
    ~APMSqliteStore();
    APMSqliteStore(const APMSqliteStore&) = delete;
    APMSqliteStore& operator=(const APMSqliteStore&) = delete;

    bool openAndValidateDatabase(APMError* error);
    bool validateDatabaseWithError(APMError* error);
    void closeDatabase();
    // YES when the file is gone afterwards (also when there was none).
    bool closeAndDeleteDatabase();
    // Closes and moves a damaged file (with its journal) out of the way as
    // <name>.corrupt, replacing an older one, and says so in one line: the
    // store starts afresh without throwing away what the user may want back.
    // Answers whether the path is free.
    bool closeAndKeepAsideDatabase();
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

    // Several transactions stored as one, at the cost of one disk flush:
    // between beginTransactionGroup and commitTransactionGroup, each
    // performTransactionWithError runs its block in a savepoint of one outer
    // exclusive transaction, so a block that fails or throws undoes its own
    // work only. Nothing of the group is stored before the commit; a commit
    // that fails rolls the whole group back and answers NO with the error a
    // failed commit gives. Should SQLite roll the outer transaction back on
    // its own (a full disk), later blocks run as transactions of their own
    // and the commit answers NO. Groups do not nest.
    bool beginTransactionGroup();
    bool commitTransactionGroup(APMError* error);
    bool inTransactionGroup() const { return grouped_; }

    // Statements. Each comes in a handle that gives it back by itself: a
    // cached statement (one per query text, prepared once) is reset and its
    // bindings cleared, one prepared for a single use is finalised. Texts with
    // "?" are cached, and texts without "?" unless they hold "WHERE" (those
    // carry literal values and would grow the cache without end).
    APMSqliteStatement statementForQuery(const std::string& query, APMError* error);
    APMSqliteStatement statementForQuery(const std::string& query, const rt::Value::Array& parameterValues,
                                         APMError* error);
    // A statement of its own for one text, never cached.
    APMSqliteStatement prepareSQL(const std::string& sql, APMError* error);
    bool executeSQL(const std::string& sql, APMError* error);
    // Steps once; success only on SQLITE_DONE. The statement is given back.
    bool executeSQLStatement(APMSqliteStatement statement, APMError* error);
    bool bindValues(const rt::Value::Array& values, sqlite3_stmt* statement, APMError* error);
    std::optional<rt::Value> valueAtColumn(int column, sqlite3_stmt* statement);
    // INSERT OR REPLACE and UPDATE for the record's columns, values bound.
    // The text depends only on the table and the column names, so each
    // column set is prepared once.
    APMSqliteStatement upsertStatementForRecord(const APMRecord& record, const std::string& tableName,
                                                APMError* error);
    APMSqliteStatement updateStatementForRecord(const APMRecord& record, const std::string& tableName,
                                                const std::string& columnName, const rt::Value& columnValue,
                                                APMError* error);

    // Errors.
    std::optional<std::string> lastErrorMessage();
    std::string errorDescriptionForDatabaseOperation(const std::string& operation);
    std::string monitorContextForDatabaseOperation(const std::string& operation);
    void setDatabaseError(APMError* error, const std::string& operation);

    // Whether the last failure of the connection was SQLite reporting the
    // file corrupt or not a database.
    bool lastErrorIsCorruption() const;
    // Whether the last failure came from outside the file's contents:
    // another connection's lock, the disk, memory or permissions.
    bool lastErrorIsEnvironmental() const;

    // The number of statements held in the cache.
    std::size_t cachedStatementCount() const { return statementCache_.size(); }

private:
    // BEGIN, END or ROLLBACK through the statement cache.
    bool runTransactionStatement(const char* sql);
    // Runs the block between begin and end, rolling back when it fails or
    // throws: a transaction of its own, or a group member's savepoint.
    using TransactionStep = bool (APMSqliteStore::*)();
    bool runBlockWithError(APMError* error, const std::function<bool()>& block, TransactionStep begin,
                           TransactionStep end, TransactionStep rollback);
    // A block of a transaction group: its own savepoint in the outer
    // transaction.
    bool beginSavepoint();
    bool releaseSavepoint();
    bool rollbackSavepoint();
    // Between beginTransactionGroup and commitTransactionGroup.
    bool grouped_ = false;
    // While a member's block runs.
    bool inSavepoint_ = false;
    struct ColumnDescription {
        std::string name;
        std::string type;
        bool notNull = false;
    };

    APMSqliteStore(std::string databasePath, int busyTimeoutMilliseconds);
    std::optional<std::vector<ColumnDescription>> tableInfo(const std::string& tableName, APMError* error);
    struct CachedStatement {
        sqlite3_stmt* statement = nullptr;
        bool inUse = false;
    };
    bool stepToDone(APMSqliteStatement& statement, const std::string& operation, APMError* error);
    APMRecord rowFromStatement(sqlite3_stmt* statement);
    // Why the last opening failed: only a file SQLite found corrupt (or not
    // a database at all) is deleted and started afresh.
    enum class OpenFailure { None, Corrupt, Other };
    OpenFailure openFailure_ = OpenFailure::None;
    int busyTimeoutMilliseconds_;

    sqlite3* sqliteHandle_ = nullptr;
    std::map<std::string, std::unique_ptr<CachedStatement>> statementCache_;
    std::string databasePath_;
};
