/*
 * Wraps one SQLite connection to the measurement database. It opens the file with private modes,
 * checks its integrity and sets a damaged file aside once. It lends prepared statements from a
 * cache, runs transactions and savepoint groups, and builds the SQL for record reads, writes and
 * table upkeep. Nearly every operation first checks for an open handle and reports failure through
 * APMError, with SQLite's code and message in the description. Statements come from
 * statementForQuery, which lends an idle cached statement when it can; writes go through
 * stepToDone, which steps once and releases the statement at once. Table upkeep runs
 * ensureTableWithName, then validateTableWithName, and rebuilds a table inside a transaction when
 * its declared column types differ.
 */
#include "analytics/storage/APMSqliteStore.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <set>

#include "analytics/foundation/APMFileUtil.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "runtime/LocalFile.h"

namespace fs = std::filesystem;

namespace {

// The connection is shared by the SDK's queues, so SQLite serialises it too.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
// Suffix of the name a table is moved to while it is rebuilt: a table named events becomes
// events_old, which is dropped once its rows are copied into the new events.
constexpr const char* kOldTableSuffix = "_old";
// Files SQLite keeps beside the database; a deleted database must not find a
// stale journal of its predecessor.
const char* const kSidecarSuffixes[] = {"-journal", "-wal", "-shm"};

// Asked for at each use rather than kept, so every log goes to the monitor current at that moment.
std::shared_ptr<APMMonitor> monitor() { return APMCurrentMonitor(); }

std::string toUpper(std::string text) {
    // Each byte goes through unsigned char first, because std::toupper is only defined for values
    // an unsigned char can hold and bytes above 127 would otherwise arrive negative.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

bool containsIgnoringCase(const std::string& text, const std::string& part) {
    return toUpper(text).find(toUpper(part)) != std::string::npos;
}

bool startsWithIgnoringCase(const std::string& text, const std::string& prefix) {
    // The length test keeps substr within the text. For example "Select * from t" starts with
    // "select", while " select" with a leading space does not.
    return text.size() >= prefix.size() && toUpper(text.substr(0, prefix.size())) == toUpper(prefix);
}

// The value types bindValues can bind; the record statement builders refuse a record holding
// anything else.
bool isStorable(const rt::Value& value) {
    switch (value.type()) {
        case rt::Value::Type::Null:
        case rt::Value::Type::Bool:
        case rt::Value::Type::Int:
        case rt::Value::Type::Double:
        case rt::Value::Type::String:
        case rt::Value::Type::Bytes:
            return true;
        default:
            return false;
    }
}

// Wraps an identifier in double quotes, doubling any quote inside it: a"b becomes "a""b", so a
// column name cannot end the identifier early.
std::string quoted(const std::string& identifier) {
    std::string text = "\"";
    for (char c : identifier) {
        text += c;
        if (c == '"') text += '"';
    }
    return text + "\"";
}

bool pathExists(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling symbolic link still counts as present;
    // an error leaves a status that answers false.
    return fs::exists(fs::symlink_status(path, ec));
}

// The immutable flag of the file system. A file system without flags has no
// flagged files; any other failure to read or clear the flag is an error.
bool clearImmutableFlag(const std::string& path, APMError* error) {
    // The file is opened read-only and non-blocking only to reach the flag ioctls; a file that
    // cannot be opened is an error carrying the open's errno.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = APMPOSIXError(errno);
        return false;
    }
    int flags = 0;
    bool ok = true;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        // These errnos mean the file system keeps no such flags, which counts as success.
        ok = errno == ENOTTY || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL;
        if (!ok && error) *error = APMPOSIXError(errno);
    } else if (flags & FS_IMMUTABLE_FL) {
        // Only the immutable bit is cleared; every other flag is written back as read.
        flags &= ~FS_IMMUTABLE_FL;
        if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
            ok = false;
            if (error) *error = APMPOSIXError(errno);
        }
    }
    ::close(fd);
    return ok;
}

}  // namespace

APMSqliteStatement& APMSqliteStatement::operator=(APMSqliteStatement&& other) noexcept {
    // The current statement is released before being overwritten, so a lent one is reset and its
    // busy flag cleared; assigning a handle to itself changes nothing.
    if (this != &other) {
        release();
        statement_ = other.statement_;
        inUse_ = other.inUse_;
        other.statement_ = nullptr;
        other.inUse_ = nullptr;
    }
    return *this;
}

void APMSqliteStatement::release() {
    // A lent statement is reset and unbound, and its cache entry is marked idle so the next lookup
    // of that text can lend it again; an owned one is finalised. Both pointers are then nulled, so
    // a second call, or the destructor after an explicit release, does nothing.
    if (!statement_) return;
    if (inUse_) {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
        *inUse_ = false;
    } else {
        sqlite3_finalize(statement_);
    }
    statement_ = nullptr;
    inUse_ = nullptr;
}

// Only records the path and timeout; initWithDatabasePath opens the connection.
APMSqliteStore::APMSqliteStore(std::string databasePath, int busyTimeoutMilliseconds)
    : busyTimeoutMilliseconds_(busyTimeoutMilliseconds), databasePath_(std::move(databasePath)) {}

// Closing finalises the cached statements, so every lent handle must be gone before the store is
// destroyed.
APMSqliteStore::~APMSqliteStore() { closeDatabase(); }

std::unique_ptr<APMSqliteStore> APMSqliteStore::initWithDatabasePath(const std::string& databasePath,
                                                                     APMError* error) {
    return initWithDatabasePath(databasePath, kDefaultBusyTimeoutMilliseconds, error);
}

std::unique_ptr<APMSqliteStore> APMSqliteStore::initWithDatabasePath(const std::string& databasePath,
                                                                     int busyTimeoutMilliseconds, APMError* error) {
    if (databasePath.empty()) {
        APMSetError(error, 1, "Received empty database path on init");
        return nullptr;
    }
    std::unique_ptr<APMSqliteStore> store(new APMSqliteStore(databasePath, busyTimeoutMilliseconds));
    // Success on the first try returns at once; otherwise openFailure_, set by the failed open,
    // decides whether a second attempt is made.
    if (store->openAndValidateDatabase(error)) return store;
    // A corrupt database is started afresh, once. One that is busy, locked
    // or unreadable may be perfectly sound (another process may be writing
    // it): deleting it would throw its rows and the writer's journal away.
    if (store->openFailure_ != OpenFailure::Corrupt) return nullptr;
    // The damaged file and its journal files are moved aside, and a fresh database is created at
    // the same path. If that second open fails as well, its error is the one the caller receives
    // and no third attempt follows.
    if (!store->closeAndKeepAsideDatabase()) return nullptr;
    if (!store->openAndValidateDatabase(error)) return nullptr;
    return store;
}

bool APMSqliteStore::openAndValidateDatabase(APMError* error) {
    // Starts as Other, so every early return below that does not mark the file corrupt leaves a
    // failure that initWithDatabasePath will not retry.
    openFailure_ = OpenFailure::Other;
    if (pathExists(databasePath_)) {
        // An immutable database could be opened but never written, so failing to clear the flag
        // stops the open with that error.
        if (!clearImmutableFlag(databasePath_, error)) return false;
    } else {
        // A result that tests true is taken as failure; the error carries errno, or EACCES when
        // errno holds nothing.
        if (rt::localfile::makePrivateFolder(fs::path(databasePath_).parent_path())) {
            if (error) *error = APMPOSIXError(errno ? errno : EACCES);
            return false;
        }
        // Made private before SQLite sees it: SQLite gives its journal and
        // write-ahead log the database file's mode.
        const int fd = ::open(databasePath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
    // Files an older version left readable by everyone are closed to others.
    rt::localfile::makePrivateFolder(fs::path(databasePath_).parent_path());
    rt::localfile::makePrivate(databasePath_);
    for (const char* suffix : kSidecarSuffixes) rt::localfile::makePrivate(databasePath_ + suffix);
    sqlite3* handle = nullptr;
    // SQLite may hand back a handle even when opening fails, so it is stored before the check:
    // lastErrorIsCorruption reads its error code and closeDatabase frees it.
    const int rc = sqlite3_open_v2(databasePath_.c_str(), &handle, kOpenFlags, nullptr);
    sqliteHandle_ = handle;
    if (rc != SQLITE_OK) {
        if (lastErrorIsCorruption()) openFailure_ = OpenFailure::Corrupt;
        setDatabaseError(error, "initialize sqlite handle");
        closeDatabase();
        return false;
    }
    // A locked file is retried for up to this many milliseconds before a statement fails with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(sqliteHandle_, busyTimeoutMilliseconds_);
    APMError backupError;
    // Failing to exclude the file from backups is logged and does not stop the open.
    if (!APMExcludeFileFromBackup(databasePath_, &backupError)) {
        monitor()->logWithLevel(kLevelWarningHigh, 34017, "Failed to exclude database file from backup", backupError);
    }
    // A file that fails the check is closed, so the store never keeps a handle to an unchecked
    // database.
    if (!validateDatabaseWithError(error)) {
        closeDatabase();
        return false;
    }
    openFailure_ = OpenFailure::None;
    return true;
}

bool APMSqliteStore::validateDatabaseWithError(APMError* error) {
    if (!sqliteHandle_) {
        APMSetError(error, 2, "Validate database failed. Database not open.");
        return false;
    }
    // Corruption is what the check answers, or SQLite refusing the file as
    // corrupt or not a database. A check that could not run (the file is
    // busy or locked, the disk cannot be read) says nothing about the file.
    bool sound = false;
    bool corrupt = false;
    {
        // An owned statement, finalised when this block ends, before the outcome is returned.
        APMSqliteStatement statement = prepareSQL("PRAGMA integrity_check", nullptr);
        if (statement) {
            const int rc = sqlite3_step(statement.get());
            // Only the first row is read. The check answers a single row reading ok when it finds
            // nothing wrong, and rows describing the problems otherwise, so any other first row
            // marks the file corrupt.
            if (rc == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(statement.get(), 0);
                sound = sqlite3_column_count(statement.get()) == 1 && text &&
                        std::string(reinterpret_cast<const char*>(text)) == "ok";
                corrupt = !sound;
            }
        }
        // No row at all means the check did not run, and only a corruption or not-a-database error
        // code then counts as corruption.
        if (!sound && !corrupt) corrupt = lastErrorIsCorruption();
        if (!sound) setDatabaseError(error, "validate database");
    }
    // The failure kind is recorded so initWithDatabasePath can tell a damaged file from one that
    // is merely busy or unreadable.
    if (!sound) openFailure_ = corrupt ? OpenFailure::Corrupt : OpenFailure::Other;
    return sound;
}

bool APMSqliteStore::lastErrorIsEnvironmental() const {
    if (!sqliteHandle_) return false;
    // The mask keeps the primary code of an extended one: SQLITE_IOERR_READ, 266, becomes 10,
    // SQLITE_IOERR. The listed codes describe the surroundings (locks, disk, memory, permissions)
    // rather than the file's contents.
    switch (sqlite3_errcode(sqliteHandle_) & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_READONLY:
        case SQLITE_CANTOPEN:
        case SQLITE_NOMEM:
        case SQLITE_PERM:
            return true;
        default:
            return false;
    }
}

bool APMSqliteStore::lastErrorIsCorruption() const {
    if (!sqliteHandle_) return false;
    // Extended codes are reduced to their primary code before comparing, as in
    // lastErrorIsEnvironmental.
    const int primary = sqlite3_errcode(sqliteHandle_) & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

void APMSqliteStore::closeDatabase() {
    // Closing rolls an open group back.
    grouped_ = false;
    inSavepoint_ = false;
    if (!sqliteHandle_) return;
    // Cached statements are finalised first because sqlite3_close refuses with SQLITE_BUSY while
    // any prepared statement remains. A failed close is logged and the handle is dropped
    // regardless.
    finalizeAndClearStatements();
    const int rc = sqlite3_close(sqliteHandle_);
    if (rc != SQLITE_OK) monitor()->logWithLevel(kLevelCritical, 34018, "Failed to close database. Got error code", rc);
    sqliteHandle_ = nullptr;
}

// Clears the immutable flag so removal can succeed, then removes the file and its journal files,
// ignoring errors on the journals. The answer is whether the main file is gone.
bool APMSqliteStore::closeAndDeleteDatabase() {
    closeDatabase();
    if (pathExists(databasePath_)) {
        clearImmutableFlag(databasePath_, nullptr);
        std::error_code ec;
        fs::remove(databasePath_, ec);
        if (ec) monitor()->logWithLevel(kLevelCritical, 34019, "Failed to delete database. Error", APMPOSIXError(ec.value()));
    }
    for (const char* suffix : kSidecarSuffixes) {
        std::error_code ec;
        fs::remove(databasePath_ + suffix, ec);
    }
    return !pathExists(databasePath_);
}

bool APMSqliteStore::closeAndKeepAsideDatabase() {
    closeDatabase();
    // Nothing at the path leaves nothing to keep, which counts as success.
    if (!pathExists(databasePath_)) return true;
    clearImmutableFlag(databasePath_, nullptr);
    // keptAsidePath gives the name keepAside will move the file to, so the journal files can be
    // placed beside it.
    const auto kept = rt::localfile::keptAsidePath(databasePath_).string();
    // The journal goes with the file, under the name SQLite looks for beside
    // the kept copy; stale ones of an older kept copy go first.
    for (const char* suffix : kSidecarSuffixes) {
        std::error_code ec;
        fs::remove(kept + suffix, ec);
    }
    // keepAside answers a description when it fails. The failure is logged as an I/O error
    // carrying that text, and the damaged file stays in place.
    if (auto failure = rt::localfile::keepAside(databasePath_)) {
        APMError error = APMPOSIXError(EIO);
        error.description = *failure;
        monitor()->logWithLevel(kLevelCritical, 34024, "Failed to keep the damaged database aside. Error", error);
        return false;
    }
    // Rename errors are ignored, since a journal file that does not exist is the common case.
    for (const char* suffix : kSidecarSuffixes) {
        std::error_code ec;
        fs::rename(databasePath_ + suffix, kept + suffix, ec);
    }
    monitor()->logWithLevel(kLevelCritical, 34023, "Database file " + databasePath_ + " is damaged. It was kept as " + kept +
                                          " and the database starts afresh");
    return true;
}

void APMSqliteStore::finalizeAndClearStatements() {
    // Every cached statement is finalised, including one currently lent, so no handle from this
    // store may be used after the connection closes.
    for (auto& [query, cached] : statementCache_) sqlite3_finalize(cached->statement);
    statementCache_.clear();
}

// MARK: - Statements

APMSqliteStatement APMSqliteStore::statementForQuery(const std::string& query, APMError* error) {
    // Passes no values, so a text containing a placeholder is refused.
    return statementForQuery(query, rt::Value::Array{}, error);
}

APMSqliteStatement APMSqliteStore::statementForQuery(const std::string& query,
                                                     const rt::Value::Array& parameterValues, APMError* error) {
    APMSqliteStatement statement;
    auto it = statementCache_.find(query);
    // An idle cached statement is lent at once and marked busy. The open-handle check is skipped
    // here because closing empties the cache.
    if (it != statementCache_.end() && !it->second->inUse) {
        it->second->inUse = true;
        statement = APMSqliteStatement(it->second->statement, &it->second->inUse);
    } else {
        if (!sqliteHandle_) {
            APMSetError(error, 2, "Statement for query failed. Database not open.");
            return {};
        }
        const bool hasPlaceholders = query.find('?') != std::string::npos;
        // Any question mark in the text counts as a placeholder, and such a text with no values is
        // refused before it is prepared.
        if (hasPlaceholders && parameterValues.empty()) {
            APMSetError(error, 1, "Received empty parameters");
            return {};
        }
        statement = prepareSQL(query, error);
        if (!statement) return {};
        // A text already lent out (a query run inside the reading of the same
        // text) gets a statement of its own, finalised after its one use.
        const bool cacheable = hasPlaceholders || !containsIgnoringCase(query, "WHERE");
        // A text already in the cache but busy is not cached again; its second statement stays
        // owned by the handle and is finalised after its one use.
        if (cacheable && it == statementCache_.end()) {
            auto cached = std::make_unique<CachedStatement>();
            cached->statement = statement.statement_;
            cached->inUse = true;
            // The owned handle's pointer is cleared before reassignment; otherwise its release
            // would finalise the statement now held by the cache.
            statement.statement_ = nullptr;
            statement = APMSqliteStatement(cached->statement, &cached->inUse);
            statementCache_.emplace(query, std::move(cached));
        }
    }
    // A binding failure returns an empty handle. The handle being dropped resets or finalises the
    // statement, so a cached entry is left idle and unbound.
    if (!parameterValues.empty() && !bindValues(parameterValues, statement.get(), error)) return {};
    return statement;
}

APMSqliteStatement APMSqliteStore::prepareSQL(const std::string& sql, APMError* error) {
    if (sql.empty()) {
        APMSetError(error, 1, "Received empty SQL string to prepare");
        return {};
    }
    if (!sqliteHandle_) {
        APMSetError(error, 2, "Prepare SQL failed. Database not open.");
        return {};
    }
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(sqliteHandle_, sql.c_str(), static_cast<int>(sql.size()), &raw, &tail);
    // Wrapped at once as an owned handle so every early return below finalises the statement.
    APMSqliteStatement statement(raw, nullptr);
    if (rc != SQLITE_OK) {
        setDatabaseError(error, "prepare statement");
        return {};
    }
    // SQLite reports success with no statement for text holding only whitespace or comments.
    if (!statement) {
        APMSetError(error, 1, "Received empty SQL string to prepare");
        return {};
    }
    const char* end = sql.c_str() + sql.size();
    while (tail && tail < end && std::isspace(static_cast<unsigned char>(*tail))) ++tail;
    if (tail && tail < end) {
        APMSetError(error, 1, "Query contained more than one SQL statement.");
        return {};
    }
    return statement;
}

bool APMSqliteStore::executeSQL(const std::string& sql, APMError* error) {
    if (sql.empty()) {
        APMSetError(error, 1, "Received empty SQL string to execute");
        return false;
    }
    if (!sqliteHandle_) {
        APMSetError(error, 2, "Execute SQL failed. Database not open.");
        return false;
    }
    // Prepared afresh on every call and never cached, so each schema text runs on its own
    // statement.
    APMSqliteStatement statement = prepareSQL(sql, error);
    if (!statement) return false;
    return executeSQLStatement(std::move(statement), error);
}

// Taken by value, so the handle is released when this call ends, even on the failure paths.
bool APMSqliteStore::executeSQLStatement(APMSqliteStatement statement, APMError* error) {
    if (!statement) {
        APMSetError(error, 1, "Execute SQL statement failed. Statement is NULL.");
        return false;
    }
    if (!sqliteHandle_) {
        APMSetError(error, 2, "Execute SQL statement failed. Database not open.");
        return false;
    }
    return stepToDone(statement, "execute statement", error);
}

bool APMSqliteStore::bindValues(const rt::Value::Array& values, sqlite3_stmt* statement, APMError* error) {
    if (!statement) {
        APMSetError(error, 1, "Failed to bind to NULL statement");
        return false;
    }
    static const unsigned char kEmpty = 0;
    // Earlier bindings are cleared, so a position given no value this time binds NULL rather than
    // the previous call's value.
    sqlite3_clear_bindings(statement);
    bool ok = true;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // SQLite numbers parameters from 1, so the first value binds to the first question mark.
        const int position = static_cast<int>(i) + 1;
        const rt::Value& value = values[i];
        int rc = SQLITE_MISUSE;
        switch (value.type()) {
            case rt::Value::Type::Bytes: {
                const auto& bytes = *value.asBytes();
                // An empty byte array still binds through a pointer to a static byte, since SQLite
                // binds NULL when handed a null data pointer. SQLITE_TRANSIENT makes SQLite copy
                // the bytes before this call returns.
                rc = sqlite3_bind_blob(statement, position, bytes.empty() ? &kEmpty : bytes.data(),
                                       static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
                break;
            }
            case rt::Value::Type::Double:
                rc = sqlite3_bind_double(statement, position, *value.asDouble());
                break;
            case rt::Value::Type::Int:
                rc = sqlite3_bind_int64(statement, position, *value.asInt());
                break;
            case rt::Value::Type::Bool:
                // Booleans are stored as the integers 1 and 0.
                rc = sqlite3_bind_int64(statement, position, *value.asBool() ? 1 : 0);
                break;
            case rt::Value::Type::String: {
                const std::string text = *value.asString();
                rc = sqlite3_bind_text(statement, position, text.c_str(), static_cast<int>(text.size()),
                                       SQLITE_TRANSIENT);
                break;
            }
            case rt::Value::Type::Null:
                rc = sqlite3_bind_null(statement, position);
                break;
            // A value of any other type leaves rc at SQLITE_MISUSE, so binding fails.
            default:
                break;
        }
        // A failure does not stop the loop: every value is tried, and the error holds the last
        // failure.
        if (rc != SQLITE_OK) {
            setDatabaseError(error, "bind values");
            ok = false;
        }
    }
    return ok;
}

std::optional<rt::Value> APMSqliteStore::valueAtColumn(int column, sqlite3_stmt* statement) {
    // Maps SQLite's storage class to a value. Nothing means the column could not be read, and that
    // column is left out of the row.
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            return rt::Value(static_cast<long long>(sqlite3_column_int64(statement, column)));
        case SQLITE_FLOAT:
            return rt::Value(sqlite3_column_double(statement, column));
        case SQLITE_TEXT: {
            const unsigned char* text = sqlite3_column_text(statement, column);
            const int length = sqlite3_column_bytes(statement, column);
            if (!text) return std::nullopt;
            return rt::Value(std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)));
        }
        case SQLITE_BLOB: {
            const void* blob = sqlite3_column_blob(statement, column);
            const int length = sqlite3_column_bytes(statement, column);
            // SQLite answers a null pointer for a zero-length blob, so an empty blob reads back as
            // nothing rather than as empty bytes.
            if (!blob || length <= 0) return std::nullopt;
            const auto* bytes = static_cast<const std::uint8_t*>(blob);
            return rt::Value(rt::Value::Bytes(bytes, bytes + length));
        }
        case SQLITE_NULL:
            return rt::Value();
        default:
            return std::nullopt;
    }
}

APMSqliteStatement APMSqliteStore::upsertStatementForRecord(const APMRecord& record, const std::string& tableName,
                                                            APMError* error) {
    // Column names go into the text unquoted, in the record's iteration order. A record a=1, b="x"
    // for table t gives INSERT OR REPLACE INTO t (a, b) VALUES (?, ?); bound to 1 and "x". Because
    // the text has placeholders, each distinct column set gets its own cached statement.
    std::string sql = "INSERT OR REPLACE INTO " + tableName + " (";
    std::string placeholders;
    rt::Value::Array values;
    values.reserve(record.size());
    for (const auto& [name, value] : record) {
        if (!isStorable(value)) {
            monitor()->logWithLevel(kLevelWarningHigh, 34020, "Record has value of unexpected type");
            // An unstorable value is logged, and an empty handle is returned without setting the
            // error.
            return {};
        }
        if (!values.empty()) {
            sql += ", ";
            placeholders += ", ";
        }
        sql += name;
        placeholders += "?";
        values.push_back(value);
    }
    sql += ") VALUES (" + placeholders + ");";
    return statementForQuery(sql, values, error);
}

APMSqliteStatement APMSqliteStore::updateStatementForRecord(const APMRecord& record, const std::string& tableName,
                                                            const std::string& columnName,
                                                            const rt::Value& columnValue, APMError* error) {
    std::string setList;
    rt::Value::Array values;
    for (const auto& [name, value] : record) {
        if (!isStorable(value)) {
            monitor()->logWithLevel(kLevelWarningHigh, 34021, "Record has value of unexpected type (update)");
            APMSetError(error, 1, "Failed to bind parameter of unexpected type to update statement");
            return {};
        }
        setList += name + "=?,";
        values.push_back(value);
    }
    // Drops the trailing comma. A record a=1, b=2 updating t where id=7 gives UPDATE t SET a=?,b=?
    // WHERE id=? bound to 1, 2 and 7.
    if (!setList.empty()) setList.pop_back();
    if (!isStorable(columnValue)) {
        monitor()->logWithLevel(kLevelWarningHigh, 34021, "Record has value of unexpected type (update)");
        APMSetError(error, 1, "Failed to bind parameter of unexpected type to update statement");
        return {};
    }
    values.push_back(columnValue);
    return statementForQuery("UPDATE " + tableName + " SET " + setList + " WHERE " + columnName + "=?", values, error);
}

// MARK: - Errors

std::optional<std::string> APMSqliteStore::lastErrorMessage() {
    if (!sqliteHandle_) {
        monitor()->logWithLevel(kLevelCritical, 34022, "Failed to get last error message. Database not open");
        return std::nullopt;
    }
    return std::string(sqlite3_errmsg(sqliteHandle_));
}

std::string APMSqliteStore::errorDescriptionForDatabaseOperation(const std::string& operation) {
    // Without a connection the code reported is SQLITE_ERROR and the message is empty.
    const int code = sqliteHandle_ ? sqlite3_errcode(sqliteHandle_) : SQLITE_ERROR;
    const std::string message = lastErrorMessage().value_or("");
    return "Database operation \"" + operation + "\" failed with sqlite code " + std::to_string(code) +
           " and error message \"" + message + "\"";
}

std::string APMSqliteStore::monitorContextForDatabaseOperation(const std::string& operation) {
    const int code = sqliteHandle_ ? sqlite3_errcode(sqliteHandle_) : SQLITE_ERROR;
    // access with W_OK tells whether this process may write the file. The context reads, for
    // example, prepare statement,5,A, or ends in NA when the file is not writable.
    const bool writable = ::access(databasePath_.c_str(), W_OK) == 0;
    return (operation.empty() ? std::string("Unknown operation") : operation) + "," + std::to_string(code) + "," +
           (writable ? "A" : "NA");
}

void APMSqliteStore::setDatabaseError(APMError* error, const std::string& operation) {
    // Does nothing without an error to fill, so callers that pass null skip building the message.
    if (!error) return;
    APMSetErrorWithMonitorContext(error, 3, errorDescriptionForDatabaseOperation(operation),
                                  monitorContextForDatabaseOperation(operation));
}

// MARK: - Transactions

bool APMSqliteStore::beginTransaction() { return runTransactionStatement("BEGIN EXCLUSIVE TRANSACTION"); }

// END TRANSACTION commits. BEGIN EXCLUSIVE above takes the write lock as the transaction opens, so
// any wait on another connection happens at BEGIN rather than at a later statement.
bool APMSqliteStore::endTransaction() { return runTransactionStatement("END TRANSACTION"); }

bool APMSqliteStore::rollbackTransaction() { return runTransactionStatement("ROLLBACK"); }

// Every stored event begins and ends a transaction: the three texts are
// prepared once and kept with the connection's other statements.
bool APMSqliteStore::runTransactionStatement(const char* sql) {
    if (!sqliteHandle_) return false;
    // The text has no placeholder and no WHERE, so statementForQuery caches it. Success needs
    // SQLITE_DONE, and the handle resets the statement when it leaves scope.
    APMSqliteStatement statement = statementForQuery(sql, nullptr);
    return statement && sqlite3_step(statement.get()) == SQLITE_DONE;
}

// Runs the block between a begin step and an end step. The block answers whether its work
// succeeded, and an answer of false rolls back everything it did.
bool APMSqliteStore::performTransactionWithError(APMError* error, const std::function<bool()>& block) {
    if (!block) {
        APMSetError(error, 1, "Received nil transaction block");
        return false;
    }
    if (!sqliteHandle_) {
        APMSetError(error, 2, "Database not open");
        return false;
    }
    // Inside a group whose outer transaction is still open; one that SQLite
    // rolled back leaves the later blocks to transactions of their own.
    if (grouped_ && !sqlite3_get_autocommit(sqliteHandle_)) {
        return runBlockWithError(error, block, &APMSqliteStore::beginSavepoint, &APMSqliteStore::releaseSavepoint,
                                 &APMSqliteStore::rollbackSavepoint);
    }
    return runBlockWithError(error, block, &APMSqliteStore::beginTransaction, &APMSqliteStore::endTransaction,
                             &APMSqliteStore::rollbackTransaction);
}

bool APMSqliteStore::runBlockWithError(APMError* error, const std::function<bool()>& block, TransactionStep begin,
                                       TransactionStep end, TransactionStep rollback) {
    // A block whose begin fails is never run.
    if (!(this->*begin)()) {
        APMSetError(error, 3, "Failed to begin transaction");
        return false;
    }
    bool ok = false;
    try {
        ok = block();
    } catch (...) {
        if (!(this->*rollback)()) monitor()->logWithLevel(kLevelCritical, 34009, "Failed to rollback transaction after exception");
        throw;
    }
    if (!ok) {
        APMSetError(error, 3, "Transaction failed");
        if (!(this->*rollback)()) monitor()->logWithLevel(kLevelCritical, 34011, "Failed to rollback transaction");
        return false;
    }
    if (!(this->*end)()) {
        APMSetError(error, 3, "Failed to end transaction");
        // A commit that fails leaves the transaction open; without a
        // rollback every later BEGIN would fail too.
        if (!(this->*rollback)()) monitor()->logWithLevel(kLevelCritical, 34011, "Failed to rollback transaction");
        return false;
    }
    return true;
}

// One name serves every member of a group: members never overlap, and
// each releases its savepoint before the next begins.
namespace {
// The three texts are constants, so statementForQuery keeps one cached statement for each.
constexpr const char* kGroupMemberSavepoint = "SAVEPOINT group_member";
constexpr const char* kGroupMemberRelease = "RELEASE group_member";
constexpr const char* kGroupMemberRollback = "ROLLBACK TO group_member";
}  // namespace

// A transaction begun inside another fails, in a group as outside one.
bool APMSqliteStore::beginSavepoint() {
    // inSavepoint_ is set only after the SAVEPOINT succeeds, so a failed begin leaves no member
    // open.
    if (inSavepoint_ || !runTransactionStatement(kGroupMemberSavepoint)) return false;
    inSavepoint_ = true;
    return true;
}

bool APMSqliteStore::releaseSavepoint() {
    // The flag is cleared before the statement runs, so even a failed release lets the next member
    // begin.
    inSavepoint_ = false;
    return runTransactionStatement(kGroupMemberRelease);
}

bool APMSqliteStore::rollbackSavepoint() {
    inSavepoint_ = false;
    // ROLLBACK TO keeps the savepoint open; the release ends it.
    return runTransactionStatement(kGroupMemberRollback) && runTransactionStatement(kGroupMemberRelease);
}

bool APMSqliteStore::beginTransactionGroup() {
    // Refused without a connection, inside a group, or when a transaction is already open, which
    // sqlite3_get_autocommit shows by answering 0.
    if (!sqliteHandle_ || grouped_ || !sqlite3_get_autocommit(sqliteHandle_)) return false;
    if (!beginTransaction()) return false;
    grouped_ = true;
    return true;
}

bool APMSqliteStore::commitTransactionGroup(APMError* error) {
    if (!grouped_) {
        APMSetError(error, 2, "Database not open");
        return false;
    }
    // Cleared first, so a failed commit still ends the group and later transactions take their own
    // path.
    grouped_ = false;
    // SQLite rolled the outer transaction back: what it held is gone.
    if (!sqliteHandle_ || sqlite3_get_autocommit(sqliteHandle_)) {
        APMSetError(error, 3, "Failed to end transaction");
        return false;
    }
    if (!endTransaction()) {
        APMSetError(error, 3, "Failed to end transaction");
        if (!rollbackTransaction()) monitor()->logWithLevel(kLevelCritical, 34011, "Failed to rollback transaction");
        return false;
    }
    return true;
}

// MARK: - Queries

std::optional<std::vector<APMRecord>> APMSqliteStore::recordsForQuery(const std::string& query,
                                                                      const rt::Value::Array& parameterValues,
                                                                      APMError* error) {
    // A filter that accepts every row, so all rows are returned.
    return recordsForQuery(query, parameterValues, error, [](std::size_t, const APMRecord&) { return true; });
}

std::optional<std::vector<APMRecord>> APMSqliteStore::recordsForQuery(const std::string& query,
                                                                      const rt::Value::Array& parameterValues,
                                                                      APMError* error,
                                                                      const APMRecordFilter& filter) {
    if (query.empty()) {
        APMSetError(error, 1, "Received empty query for records for query");
        return std::nullopt;
    }
    if (!filter) {
        APMSetError(error, 1, "Received empty filter for selecting records");
        return std::nullopt;
    }
    if (!sqliteHandle_) {
        APMSetError(error, 2, "Query records failed. Database not open.");
        return std::nullopt;
    }
    // Only texts starting with select, in any letter case, are run here; a leading space or a WITH
    // clause is refused.
    if (!startsWithIgnoringCase(query, "select")) {
        APMSetError(error, 1, "Received invalid select query");
        return std::nullopt;
    }
    APMSqliteStatement statement = statementForQuery(query, parameterValues, error);
    if (!statement) return std::nullopt;

    std::vector<APMRecord> rows;
    std::size_t read = 0;
    int rc;
    // The filter sees each row with its zero-based index, and its first false stops the read
    // without keeping that row. A filter answering index < 10 returns at most the first ten rows.
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        APMRecord row = rowFromStatement(statement.get());
        const std::size_t index = read++;
        if (!filter(index, row)) break;
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        // Rows read before an error are not the answer to the query.
        setDatabaseError(error, "query records");
        return std::nullopt;
    }
    // Reading stops at the first rejected row, so an empty answer after rows were read means the
    // very first row was refused.
    if (rows.empty() && read > 0) monitor()->logWithLevel(kLevelWarningHigh, 34005, "Database contains records that were all filtered out");
    return rows;
}

APMRecord APMSqliteStore::rowFromStatement(sqlite3_stmt* statement) {
    APMRecord row;
    const int count = sqlite3_column_count(statement);
    for (int column = 0; column < count; ++column) {
        // Rows are keyed by column name, so when two columns share a name, as in a join, only the
        // later one's value is kept.
        const char* name = sqlite3_column_name(statement, column);
        if (!name) {
            monitor()->logWithLevel(kLevelWarningHigh, 34003, "Failed to get column name");
            continue;
        }
        auto value = valueAtColumn(column, statement);
        if (!value) {
            monitor()->logWithLevel(kLevelWarningHigh, 34004, "Value is nil for column", std::string(name));
            continue;
        }
        row.insert_or_assign(name, std::move(*value));
    }
    return row;
}

std::optional<rt::Value> APMSqliteStore::numberForQuery(const std::string& query,
                                                        const rt::Value::Array& parameterValues, APMError* error) {
    if (query.empty()) {
        APMSetError(error, 1, "Received empty query to get numeric result");
        return std::nullopt;
    }
    if (!sqliteHandle_) {
        APMSetError(error, 2, "Query numeric result failed. Database not open.");
        return std::nullopt;
    }
    APMSqliteStatement statement = statementForQuery(query, parameterValues, error);
    if (!statement) return std::nullopt;
    std::optional<rt::Value> answer;
    // Only the first column of the first row is read; no row at all sets a database error and
    // answers nothing.
    if (sqlite3_step(statement.get()) != SQLITE_ROW) {
        setDatabaseError(error, "query numeric result");
    } else {
        auto value = valueAtColumn(0, statement.get());
        // An integer or real value is returned. NULL, as from MAX over an empty table, answers
        // nothing without an error, while text or bytes set an error.
        if (value && (value->type() == rt::Value::Type::Int || value->type() == rt::Value::Type::Double)) {
            answer = std::move(value);
        } else if (value && !value->isNull()) {
            APMSetError(error, 1, "Found result that was not numeric");
        }
    }
    return answer;
}

// MARK: - Records

bool APMSqliteStore::stepToDone(APMSqliteStatement& statement, const std::string& operation, APMError* error) {
    // Steps exactly once, which is all a write needs, then releases the statement so a cached one
    // is free before the caller's next query.
    const bool done = sqlite3_step(statement.get()) == SQLITE_DONE;
    if (!done) setDatabaseError(error, operation);
    statement.release();
    return done;
}

bool APMSqliteStore::upsertRecord(const APMRecord& record, const std::string& tableName, APMError* error) {
    if (record.empty()) {
        APMSetError(error, 1, "Received empty record for upsert");
        return false;
    }
    if (tableName.empty()) {
        APMSetError(error, 1, "Received empty table name for upsert");
        return false;
    }
    if (!sqliteHandle_) {
        APMSetError(error, 2, "Upsert record failed. Database not open.");
        return false;
    }
    APMSqliteStatement statement = upsertStatementForRecord(record, tableName, error);
    if (!statement) return false;
    return executeSQLStatement(std::move(statement), error);
}

bool APMSqliteStore::updateRecord(const APMRecord& record, const std::string& tableName,
                                  const std::string& columnName, const std::optional<rt::Value>& columnValue,
                                  APMError* error) {
    if (record.empty()) return APMCheckSuccess(false, error, 1, "Empty record for update");
    if (tableName.empty()) return APMCheckSuccess(false, error, 1, "Empty table name for update");
    if (columnName.empty()) return APMCheckSuccess(false, error, 1, "Empty column name for update");
    // A missing key value is refused rather than bound as NULL, since column=NULL matches no row
    // in SQL.
    if (!columnValue) return APMCheckSuccess(false, error, 1, "Nil column value for update");
    if (!sqliteHandle_) return APMCheckSuccess(false, error, 2, "Update record failed. Database not open.");
    APMSqliteStatement statement = updateStatementForRecord(record, tableName, columnName, *columnValue, error);
    if (!statement) return false;
    return executeSQLStatement(std::move(statement), error);
}

bool APMSqliteStore::updateAllRecordsInTableWithName(const std::string& tableName, const std::string& columnName,
                                                     const rt::Value& columnValue, APMError* error) {
    if (tableName.empty()) return APMCheckSuccess(false, error, 1, "Empty table name for update");
    if (columnName.empty()) return APMCheckSuccess(false, error, 1, "Empty column name for update");
    if (!sqliteHandle_) return APMCheckSuccess(false, error, 2, "Update record failed. Database not open.");
    // Sets the column on every row of the table; with a placeholder and no WHERE, the text is
    // cached.
    const std::string query = "UPDATE " + tableName + " SET " + columnName + "=?";
    APMSqliteStatement statement = statementForQuery(query, rt::Value::Array{columnValue}, error);
    if (!statement) return false;
    return stepToDone(statement, "update all records value", error);
}

bool APMSqliteStore::increaseColumn(const std::string& columnName, std::int64_t byValue,
                                    const std::string& tableName, const std::string& condition,
                                    const rt::Value::Array& parameterValues, APMError* error) {
    if (tableName.empty()) return APMCheckSuccess(false, error, 1, "Empty table name for increase column");
    if (columnName.empty()) return APMCheckSuccess(false, error, 1, "Empty column name for increase column");
    if (condition.empty()) return APMCheckSuccess(false, error, 1, "Empty condition for increase column");
    if (!sqliteHandle_) return APMCheckSuccess(false, error, 2, "Increase column failed. Database not open.");
    auto info = columnInfoForTableWithName(tableName, error);
    if (!info) return false;
    auto it = info->find(columnName);
    if (it == info->end()) return APMCheckSuccess(false, error, 1, "Invalid column or table name");
    // The declared type must be exactly INTEGER, in any letter case; a column declared int or
    // INTEGER NOT NULL is refused.
    if (toUpper(it->second) != "INTEGER") return APMCheckSuccess(false, error, 1, "Column type is not integer.");
    // The step is written into the text, and the condition's placeholders are bound from
    // parameterValues. Increasing hits by 2 where name=? gives UPDATE t SET hits = hits + 2 WHERE
    // name=?.
    const std::string query = "UPDATE " + tableName + " SET " + columnName + " = " + columnName + " + " +
                              std::to_string(byValue) + " WHERE " + condition;
    APMSqliteStatement statement = statementForQuery(query, parameterValues, error);
    if (!statement) return false;
    return stepToDone(statement, "increase records value", error);
}

bool APMSqliteStore::deleteRecordFromTableWithName(const std::string& tableName, const std::string& columnName,
                                                   const std::optional<rt::Value>& columnValue, APMError* error) {
    if (tableName.empty()) return APMCheckSuccess(false, error, 1, "Received empty table name for delete record");
    if (columnName.empty()) return APMCheckSuccess(false, error, 1, "Received empty column for delete record");
    if (!columnValue) return APMCheckSuccess(false, error, 1, "Received nil value for delete record");
    if (!sqliteHandle_) return APMCheckSuccess(false, error, 2, "Delete record failed. Database not open.");
    // Deletes every row whose column equals the value.
    const std::string query = "DELETE FROM " + tableName + " WHERE " + columnName + "=?";
    APMSqliteStatement statement = statementForQuery(query, rt::Value::Array{*columnValue}, error);
    if (!statement) return false;
    return stepToDone(statement, "delete record", error);
}

std::optional<std::int64_t> APMSqliteStore::deleteRecordsFromTableWithName(const std::string& tableName,
                                                                           const std::string& condition,
                                                                           const rt::Value::Array& parameterValues,
                                                                           APMError* error) {
    if (tableName.empty()) {
        APMSetError(error, 1, "Received empty table name for delete record");
        return std::nullopt;
    }
    if (condition.empty()) {
        APMSetError(error, 1, "Received empty condition for delete record");
        return std::nullopt;
    }
    if (!sqliteHandle_) {
        APMSetError(error, 2, "Delete records with condition failed. Database not open.");
        return std::nullopt;
    }
    const std::string query = "DELETE FROM " + tableName + " WHERE " + condition;
    APMSqliteStatement statement = statementForQuery(query, parameterValues, error);
    if (!statement) return std::nullopt;
    if (!stepToDone(statement, "delete records with condition", error)) return std::nullopt;
    // The number of rows this delete removed; zero when nothing matched, which is not an error.
    return static_cast<std::int64_t>(sqlite3_changes(sqliteHandle_));
}

bool APMSqliteStore::deleteAllRecordsFromTableWithName(const std::string& tableName, APMError* error) {
    if (tableName.empty()) return APMCheckSuccess(false, error, 1, "Received empty table name for delete all records");
    if (!sqliteHandle_) return APMCheckSuccess(false, error, 2, "Delete all records failed. Database not open.");
    // Without a WHERE, statementForQuery caches the text.
    const std::string query = "DELETE FROM " + tableName;
    APMSqliteStatement statement = statementForQuery(query, error);
    if (!statement) return false;
    return stepToDone(statement, "delete all records", error);
}

// MARK: - Tables

std::optional<bool> APMSqliteStore::tableExists(const std::string& tableName, APMError* error) {
    if (tableName.empty()) {
        APMSetError(error, 1, "Received empty table name for table exists");
        return std::nullopt;
    }
    if (!sqliteHandle_) {
        APMSetError(error, 2, "Table exists failed. Database not open.");
        return std::nullopt;
    }
    // Looks the name up in the schema table. A row means the table exists and SQLITE_DONE means it
    // does not; any other result is an error and answers nothing.
    const std::string query = "SELECT name FROM sqlite_master WHERE type='table' AND name=?";
    APMSqliteStatement statement = statementForQuery(query, rt::Value::Array{rt::Value(tableName)}, error);
    if (!statement) return std::nullopt;
    const int rc = sqlite3_step(statement.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    setDatabaseError(error, "table exists");
    return std::nullopt;
}

bool APMSqliteStore::dropTableWithName(const std::string& tableName, APMError* error) {
    if (tableName.empty()) return APMCheckSuccess(false, error, 1, "Received empty table name for drop table");
    // The name goes into the text as given, unquoted.
    return executeSQL("DROP TABLE " + tableName, error);
}

bool APMSqliteStore::renameTable(const std::string& oldName, const std::string& newName, APMError* error) {
    if (oldName.empty()) return APMCheckSuccess(false, error, 1, "Received empty old name for rename table");
    if (newName.empty()) return APMCheckSuccess(false, error, 1, "Received empty new name for rename table");
    // Renaming a table to its own name is refused as an error.
    if (oldName == newName) return APMCheckSuccess(false, error, 1, "Received duplicate name for rename table");
    return executeSQL("ALTER TABLE " + oldName + " RENAME TO " + newName, error);
}

bool APMSqliteStore::copyContentsFromTable(const std::string& sourceName, const std::string& destinationName,
                                           APMError* error) {
    if (sourceName.empty()) return APMCheckSuccess(false, error, 1, "Received empty source name for copy table");
    if (destinationName.empty()) {
        return APMCheckSuccess(false, error, 1, "Received empty destination name for copy table");
    }
    if (sourceName == destinationName) return APMCheckSuccess(false, error, 1, "Received duplicate name for copy table");
    auto sourceColumns = columnsForTableWithName(sourceName, error);
    if (!sourceColumns) return false;
    auto destinationColumns = columnsForTableWithName(destinationName, error);
    if (!destinationColumns) return false;
    // Copying by position would put values into the wrong columns as soon as
    // the two tables order their columns differently, so columns are matched
    // by name.
    const std::set<std::string> inSource(sourceColumns->begin(), sourceColumns->end());
    // Columns follow the destination's order. Source a, b, c and destination c, a, d give INSERT
    // INTO dest ("c", "a") SELECT "c", "a" FROM source, and d takes its default.
    std::string columns;
    for (const auto& column : *destinationColumns) {
        if (!inSource.count(column)) continue;
        if (!columns.empty()) columns += ", ";
        columns += quoted(column);
    }
    // With no column in common there is nothing to copy, which counts as success.
    if (columns.empty()) return true;
    return executeSQL("INSERT INTO " + destinationName + " (" + columns + ") SELECT " + columns + " FROM " +
                          sourceName,
                      error);
}

std::optional<std::vector<APMSqliteStore::ColumnDescription>> APMSqliteStore::tableInfo(
    const std::string& tableName, APMError* error) {
    const std::string query = "PRAGMA table_info(" + tableName + ")";
    APMSqliteStatement statement = statementForQuery(query, error);
    if (!statement) return std::nullopt;
    std::vector<ColumnDescription> columns;
    int rc;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        ColumnDescription column;
        if (const unsigned char* name = sqlite3_column_text(statement.get(), 1)) {
            column.name = reinterpret_cast<const char*>(name);
        }
        if (const unsigned char* type = sqlite3_column_text(statement.get(), 2)) {
            column.type = reinterpret_cast<const char*>(type);
        }
        column.notNull = sqlite3_column_int(statement.get(), 3) != 0;
        columns.push_back(std::move(column));
    }
    if (rc != SQLITE_DONE) {
        setDatabaseError(error, "get table info");
        return std::nullopt;
    }
    return columns;
}

std::optional<std::vector<std::string>> APMSqliteStore::columnsForTableWithName(const std::string& tableName,
                                                                                APMError* error) {
    if (tableName.empty()) {
        APMSetError(error, 1, "Received empty table name for get columns");
        return std::nullopt;
    }
    if (!sqliteHandle_) {
        APMSetError(error, 2, "Get table columns failed. Database not open.");
        return std::nullopt;
    }
    auto info = tableInfo(tableName, error);
    if (!info) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& column : *info) names.push_back(column.name);
    return names;
}

std::optional<std::map<std::string, std::string>> APMSqliteStore::columnInfoForTableWithName(
    const std::string& tableName, APMError* error) {
    if (tableName.empty()) {
        APMSetError(error, 1, "Received empty table name for column info");
        return std::nullopt;
    }
    if (!sqliteHandle_) {
        APMSetError(error, 2, "Get table column info failed. Database not open.");
        return std::nullopt;
    }
    auto info = tableInfo(tableName, error);
    if (!info) return std::nullopt;
    std::map<std::string, std::string> types;
    // Maps each column name to its declared type as written in the schema.
    for (const auto& column : *info) types[column.name] = column.type;
    return types;
}

std::optional<std::int64_t> APMSqliteStore::rowCountForTableWithName(const std::string& tableName, APMError* error) {
    return rowCountForTableWithName(tableName, std::string(), std::nullopt, error);
}

std::optional<std::int64_t> APMSqliteStore::rowCountForTableWithName(const std::string& tableName,
                                                                     const std::string& columnName,
                                                                     const std::optional<rt::Value>& columnValue,
                                                                     APMError* error) {
    if (tableName.empty()) {
        APMSetError(error, 1, "Received empty table name for row count");
        return std::nullopt;
    }
    if (!sqliteHandle_) {
        APMSetError(error, 2, "Row count failed. Database not open.");
        return std::nullopt;
    }
    std::string query = "SELECT count(1) FROM " + tableName;
    rt::Value::Array parameters;
    // The WHERE clause is added only when both a column name and a value are given; otherwise
    // every row is counted.
    if (!columnName.empty() && columnValue) {
        query += " WHERE " + columnName + "=?";
        parameters.push_back(*columnValue);
    }
    auto number = numberForQuery(query, parameters, error);
    if (!number) return std::nullopt;
    // count answers an integer, read here as the row count.
    return number->asInt();
}

bool APMSqliteStore::ensureTableWithName(const std::string& tableName, const APMColumnInfo& elementaryColumnInfo,
                                         const APMColumnInfo& addOnColumnInfo, APMError* error) {
    if (tableName.empty()) return APMCheckSuccess(false, error, 1, "Received empty table name for ensure table");
    if (elementaryColumnInfo.empty()) {
        return APMCheckSuccess(false, error, 1, "Received empty elementary column info for ensure table");
    }
    std::string createSQL = "CREATE TABLE IF NOT EXISTS " + tableName + " ( ";
    std::vector<std::string> required;
    for (const auto& [name, type] : elementaryColumnInfo) {
        createSQL += name + " " + type + ", ";
        // Every elementary column except the primary key must be present for validation to pass.
        if (name != kPrimaryKey) required.push_back(name);
    }
    // Each column adds its name, type and a comma. id INTEGER PRIMARY KEY and name TEXT give
    // CREATE TABLE IF NOT EXISTS t ( id INTEGER PRIMARY KEY, name TEXT);, with the resize removing
    // the last comma and space.
    createSQL.resize(createSQL.size() - 2);
    createSQL += ");";
    APMColumnInfo alters;
    for (const auto& [name, type] : addOnColumnInfo) {
        if (name.empty()) continue;
        // Add-on columns become ALTER TABLE texts, which validation runs only for columns the
        // table lacks; an entry with an empty name is skipped.
        alters.emplace_back(name, "ALTER TABLE " + tableName + " ADD COLUMN " + name + " " + type);
    }
    return ensureTableWithName(tableName, createSQL, required, alters, error);
}

bool APMSqliteStore::ensureTableWithName(const std::string& tableName, const std::string& createSQL,
                                         const std::vector<std::string>& requiredColumnNames,
                                         const APMColumnInfo& addOnColumns, APMError* error) {
    if (tableName.empty()) return APMCheckSuccess(false, error, 1, "Received empty table name for ensure table");
    if (requiredColumnNames.empty()) return APMCheckSuccess(false, error, 1, "Received no table columns for ensure table");
    if (createSQL.empty()) return APMCheckSuccess(false, error, 1, "Received empty create statement for ensure table");
    if (!sqliteHandle_) return APMCheckSuccess(false, error, 2, "Ensure table failed. Database not open.");
    auto exists = tableExists(tableName, error);
    if (!exists) return false;
    // CREATE runs only for a missing table. The table is then validated, and an answer of nothing
    // from validation counts as failure.
    if (!*exists && !executeSQL(createSQL, error)) return false;
    auto valid = validateTableWithName(tableName, requiredColumnNames, addOnColumns, error);
    return valid.value_or(false);
}

std::optional<bool> APMSqliteStore::validateTableWithName(const std::string& tableName,
                                                          const std::vector<std::string>& requiredColumnNames,
                                                          const APMColumnInfo& addOnColumns, APMError* error) {
    if (tableName.empty()) {
        APMSetError(error, 1, "Received empty table name for validate table");
        return std::nullopt;
    }
    if (requiredColumnNames.empty()) {
        APMSetError(error, 1, "Received no table columns for validate table");
        return std::nullopt;
    }
    if (!sqliteHandle_) {
        APMSetError(error, 2, "Validate table failed. Database not open.");
        return std::nullopt;
    }
    auto existing = columnsForTableWithName(tableName, error);
    // A table with no columns does not exist, and answers nothing.
    if (!existing || existing->empty()) return std::nullopt;
    // Columns the caller does not know about are whatever remains after the required and add-on
    // names are removed.
    std::set<std::string> unknown(existing->begin(), existing->end());
    for (const auto& name : requiredColumnNames) {
        if (!unknown.count(name)) {
            APMSetError(error, 2, "Table is missing required columns");
            return false;
        }
        unknown.erase(name);
    }
    for (const auto& [name, alter] : addOnColumns) {
        if (unknown.count(name)) {
            unknown.erase(name);
        } else if (!executeSQL(alter, error)) {
            return false;
        }
    }
    if (!unknown.empty()) {
        auto info = tableInfo(tableName, error);
        if (!info) return std::nullopt;
        for (const auto& column : *info) {
            // Only an unknown column declared NOT NULL fails validation; unknown nullable columns
            // are kept.
            if (unknown.count(column.name) && column.notNull) {
                APMSetError(error, 2, "Table contains unknown non-optional columns");
                return false;
            }
        }
    }
    return true;
}

bool APMSqliteStore::ensureTableWithName(const std::string& tableName, const APMColumnInfo& elementaryColumnInfo,
                                         const APMColumnInfo& addOnColumnInfo,
                                         const std::map<std::string, std::string>& modifyColumnInfo,
                                         APMError* error) {
    if (!ensureTableWithName(tableName, elementaryColumnInfo, addOnColumnInfo, error)) return false;
    if (modifyColumnInfo.empty()) return true;
    // Drops the primary key entry and replaces the types named in modifyColumnInfo: modifying
    // value to REAL turns value INTEGER into value REAL.
    auto rewrite = [&](const APMColumnInfo& list) {
        APMColumnInfo rewritten;
        for (const auto& [name, type] : list) {
            if (name == kPrimaryKey) continue;
            auto it = modifyColumnInfo.find(name);
            rewritten.emplace_back(name, it == modifyColumnInfo.end() ? type : it->second);
        }
        return rewritten;
    };
    return ensureSchemaOfTableWithName(tableName, rewrite(elementaryColumnInfo), rewrite(addOnColumnInfo), error);
}

bool APMSqliteStore::ensureSchemaOfTableWithName(const std::string& tableName,
                                                 const APMColumnInfo& elementaryColumnInfo,
                                                 const APMColumnInfo& addOnColumnInfo, APMError* error) {
    if (tableName.empty()) return APMCheckSuccess(false, error, 1, "Received empty table name for ensure table schema");
    if (elementaryColumnInfo.empty()) {
        return APMCheckSuccess(false, error, 1, "Received empty column info for ensure table schema");
    }
    auto current = tableInfo(tableName, error);
    if (!current) return false;
    if (current->empty()) return APMCheckSuccess(false, error, 2, "Table does not exist for ensure table schema");

    std::map<std::string, std::string> desired;
    for (const auto& [name, type] : elementaryColumnInfo) {
        if (name == kPrimaryKey) continue;
        // Only the first word of an elementary type is compared, so TEXT NOT NULL is compared as
        // TEXT. Add-on types are compared whole, and every comparison is case-sensitive.
        desired[name] = type.substr(0, type.find(' '));
    }
    for (const auto& [name, type] : addOnColumnInfo) desired[name] = type;

    // Only the columns this version declares are compared: a column a later
    // version added (and that validation found nullable) is no reason to
    // rebuild the table.
    std::map<std::string, std::string> declared;
    for (const auto& column : *current) declared[column.name] = column.type;
    const bool matches = std::all_of(desired.begin(), desired.end(), [&](const auto& entry) {
        auto it = declared.find(entry.first);
        return it != declared.end() && it->second == entry.second;
    });
    // When every column this code declares already has the wanted type, the table is left as it
    // is.
    if (matches) return true;

    const std::string oldName = tableName + kOldTableSuffix;
    APMError stepError;
    bool stepFailed = false;
    APMError transactionError;
    // The rebuild runs in one transaction. It renames the table aside, creates it anew, adds back
    // the nullable columns this code does not declare, copies rows by column name and drops the
    // old table. A step that fails rolls back every earlier step.
    const bool ok = performTransactionWithError(&transactionError, [&] {
        auto step = [&](bool done) {
            // Records that the failure came from a step, so the caller can be given the step's
            // error.
            if (!done) stepFailed = true;
            return done;
        };
        if (!step(renameTable(tableName, oldName, &stepError))) return false;
        if (!step(ensureTableWithName(tableName, elementaryColumnInfo, addOnColumnInfo, &stepError))) return false;
        // Columns unknown to this version travel with their rows.
        auto created = columnsForTableWithName(tableName, &stepError);
        if (!step(created.has_value())) return false;
        const std::set<std::string> inNew(created->begin(), created->end());
        for (const auto& column : *current) {
            // Columns the new table already has, and NOT NULL ones, are not added back.
            if (inNew.count(column.name) || column.notNull) continue;
            if (!step(executeSQL("ALTER TABLE " + tableName + " ADD COLUMN " + quoted(column.name) + " " + column.type,
                                 &stepError))) {
                return false;
            }
        }
        if (!step(copyContentsFromTable(oldName, tableName, &stepError))) return false;
        return step(dropTableWithName(oldName, &stepError));
    });
    // The step's error is passed on only when a step failed and the transaction's error has no
    // description; otherwise the caller gets the transaction's error.
    if (!ok && error) *error = stepFailed && transactionError.description.empty() ? stepError : transactionError;
    return ok;
}
