#pragma once

#include <cstdint>
#include <optional>

#include "analytics/foundation/APMError.h"

struct sqlite3;
class APMSqliteStore;

// What the measurement database knows of its raw_events table without
// scanning it: the number of rows, the latest timestamp and the number of
// real-time rows. Each is asked for once per event written, and each costs a
// walk of the whole table in SQL (the table is indexed by row ID only), so
// they are read from the table once and then kept right by SQLite's
// pre-update hook, which sees every row inserted or deleted through the
// connection.
//
// The figures are forgotten, and read again when next asked for, whenever
// they could be wrong: a transaction rolled back, another connection
// changed the file or the schema, a row was updated, a value was not a
// number, or the owner reports a failed write. A table whose latest
// timestamp is not a number is never tallied: the owner then asks SQL.
//
// It also keeps a generation of the user_attributes table, from the same
// hooks, for the readers that remember what they built from that table.
//
// Installs its hooks on the connection for its own lifetime; it must go
// before the connection is closed. Used from the database's serial queue.
class APMRawEventsTally {
public:
    struct Figures {
        std::int64_t count = 0;
        // Nothing when the table is empty.
        std::optional<double> latestTimestamp;
        // Rows with is_realtime = 1.
        std::int64_t realtimeCount = 0;
    };

    explicit APMRawEventsTally(sqlite3* handle);
    ~APMRawEventsTally();
    APMRawEventsTally(const APMRawEventsTally&) = delete;
    APMRawEventsTally& operator=(const APMRawEventsTally&) = delete;

    // The figures, read from the table when they are not known. Nothing,
    // without an error, when the table holds timestamps that are not
    // numbers; nothing with the store's error when it cannot be read.
    std::optional<Figures> figures(APMSqliteStore& store, APMError* error);
    // Forgets the figures: the next question reads the table.
    void forget() { known_ = false; }

    // A value that changes whenever the user_attributes table may have
    // changed: a row written or deleted through the connection, a
    // transaction rolled back, another connection's write or a schema
    // change. Values are never reused, not even by another tally, so a
    // value remembered beside what was read from the table tells whether
    // that reading still holds. Nothing without a connection.
    std::optional<std::uint64_t> userAttributesGeneration(APMSqliteStore& store);

private:
    static void preUpdate(void* self, sqlite3* handle, int operation, const char* database, const char* table,
                          long long oldRowID, long long newRowID);
    static void rolledBack(void* self);
    void rowInserted(sqlite3* handle);
    void rowDeleted(sqlite3* handle);
    void userAttributesMayHaveChanged();
    bool stillValid(APMSqliteStore& store);
    bool load(APMSqliteStore& store, APMError* error);

    sqlite3* handle_;
    bool known_ = false;
    std::int64_t count_ = 0;
    std::optional<double> latest_;
    // Rows holding the latest timestamp: deleting the last of them makes the
    // next latest unknown.
    std::int64_t rowsAtLatest_ = 0;
    std::int64_t realtimeCount_ = 0;
    int timestampColumn_ = -1;
    int realtimeColumn_ = -1;
    // The connection-independent versions the figures were read under.
    std::int64_t dataVersion_ = -1;
    std::int64_t schemaVersion_ = -1;
    std::uint64_t userAttributesGeneration_ = 0;
};
