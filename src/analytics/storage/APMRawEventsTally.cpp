#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include "analytics/storage/APMRawEventsTally.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <utility>

#include "analytics/storage/APMSqliteStore.h"

namespace {

constexpr const char* kMainDatabase = "main";
constexpr const char* kRawEventsTable = "raw_events";
constexpr const char* kTimestampColumn = "timestamp";
constexpr const char* kRealtimeColumn = "is_realtime";
constexpr const char* kUserAttributesTable = "user_attributes";

// Generations are drawn from one counter for the whole program, so that a
// tally made after another (a database reset) never hands out a value the
// other handed out.
std::atomic<std::uint64_t> nextGeneration{0};

bool isNumber(sqlite3_value* value) {
    const int type = value ? sqlite3_value_type(value) : SQLITE_NULL;
    return type == SQLITE_INTEGER || type == SQLITE_FLOAT;
}

// Whether the stored value matches "is_realtime = 1".
bool isOne(sqlite3_value* value) { return isNumber(value) && sqlite3_value_double(value) == 1.0; }

}  // namespace

APMRawEventsTally::APMRawEventsTally(sqlite3* handle) : handle_(handle) {
    userAttributesMayHaveChanged();
    if (!handle_) return;
    sqlite3_preupdate_hook(handle_, &APMRawEventsTally::preUpdate, this);
    sqlite3_rollback_hook(handle_, &APMRawEventsTally::rolledBack, this);
}

APMRawEventsTally::~APMRawEventsTally() {
    if (!handle_) return;
    sqlite3_preupdate_hook(handle_, nullptr, nullptr);
    sqlite3_rollback_hook(handle_, nullptr, nullptr);
}

void APMRawEventsTally::preUpdate(void* self, sqlite3* handle, int operation, const char* database, const char* table,
                                  sqlite3_int64, sqlite3_int64) {
    auto* tally = static_cast<APMRawEventsTally*>(self);
    if (std::strcmp(database, kMainDatabase) != 0) return;
    if (std::strcmp(table, kUserAttributesTable) == 0) {
        tally->userAttributesMayHaveChanged();
        return;
    }
    if (!tally->known_ || std::strcmp(table, kRawEventsTable) != 0) return;
    switch (operation) {
        case SQLITE_INSERT:
            tally->rowInserted(handle);
            break;
        case SQLITE_DELETE:
            tally->rowDeleted(handle);
            break;
        default:
            // An update may move the latest timestamp either way.
            tally->known_ = false;
            break;
    }
}

void APMRawEventsTally::rolledBack(void* self) {
    auto* tally = static_cast<APMRawEventsTally*>(self);
    tally->known_ = false;
    tally->userAttributesMayHaveChanged();
}

void APMRawEventsTally::userAttributesMayHaveChanged() { userAttributesGeneration_ = ++nextGeneration; }

void APMRawEventsTally::rowInserted(sqlite3* handle) {
    sqlite3_value* value = nullptr;
    sqlite3_value* realtime = nullptr;
    if (sqlite3_preupdate_new(handle, timestampColumn_, &value) != SQLITE_OK || !isNumber(value) ||
        sqlite3_preupdate_new(handle, realtimeColumn_, &realtime) != SQLITE_OK) {
        known_ = false;
        return;
    }
    const double timestamp = sqlite3_value_double(value);
    ++count_;
    if (isOne(realtime)) ++realtimeCount_;
    if (!latest_ || timestamp > *latest_) {
        latest_ = timestamp;
        rowsAtLatest_ = 1;
    } else if (timestamp == *latest_) {
        ++rowsAtLatest_;
    }
}

void APMRawEventsTally::rowDeleted(sqlite3* handle) {
    sqlite3_value* value = nullptr;
    sqlite3_value* realtime = nullptr;
    if (sqlite3_preupdate_old(handle, timestampColumn_, &value) != SQLITE_OK || !isNumber(value) ||
        sqlite3_preupdate_old(handle, realtimeColumn_, &realtime) != SQLITE_OK) {
        known_ = false;
        return;
    }
    const double timestamp = sqlite3_value_double(value);
    if (isOne(realtime) && realtimeCount_ > 0) --realtimeCount_;
    if (--count_ <= 0) {
        count_ = 0;
        realtimeCount_ = 0;
        latest_.reset();
        rowsAtLatest_ = 0;
        return;
    }
    if (latest_ && timestamp == *latest_ && --rowsAtLatest_ <= 0) known_ = false;
}

bool APMRawEventsTally::stillValid(APMSqliteStore& store) {
    // Writes by other connections and schema changes (a dropped or rebuilt
    // table fires no row hook) move these counters.
    APMSqliteStatement statement =
        store.statementForQuery("SELECT * FROM pragma_data_version, pragma_schema_version", nullptr);
    if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) {
        // Unchecked, nothing read before is trusted.
        userAttributesMayHaveChanged();
        return false;
    }
    const std::int64_t dataVersion = sqlite3_column_int64(statement.get(), 0);
    const std::int64_t schemaVersion = sqlite3_column_int64(statement.get(), 1);
    const bool same = dataVersion == dataVersion_ && schemaVersion == schemaVersion_;
    dataVersion_ = dataVersion;
    schemaVersion_ = schemaVersion;
    if (!same) {
        // Seen once, the change is recorded for every reader: the figures
        // are read again and the user attributes get a new generation.
        known_ = false;
        userAttributesMayHaveChanged();
    }
    return same;
}

bool APMRawEventsTally::load(APMSqliteStore& store, APMError* error) {
    known_ = false;
    for (auto [name, index] : {std::pair{kTimestampColumn, &timestampColumn_}, std::pair{kRealtimeColumn, &realtimeColumn_}}) {
        APMSqliteStatement column = store.statementForQuery("SELECT cid FROM pragma_table_info(?) WHERE name = ?",
                                                            {rt::Value(kRawEventsTable), rt::Value(name)}, error);
        if (!column) return false;
        if (sqlite3_step(column.get()) != SQLITE_ROW) {
            store.setDatabaseError(error, "query raw events columns");
            return false;
        }
        *index = sqlite3_column_int(column.get(), 0);
    }
    APMSqliteStatement totals = store.statementForQuery(
        "SELECT count(*), MAX(timestamp), coalesce(sum(is_realtime = 1), 0) FROM raw_events", error);
    if (!totals) return false;
    if (sqlite3_step(totals.get()) != SQLITE_ROW) {
        store.setDatabaseError(error, "query raw events totals");
        return false;
    }
    count_ = sqlite3_column_int64(totals.get(), 0);
    realtimeCount_ = sqlite3_column_int64(totals.get(), 2);
    const int latestType = sqlite3_column_type(totals.get(), 1);
    if (latestType == SQLITE_NULL) {
        latest_.reset();
        rowsAtLatest_ = 0;
        known_ = true;
        return true;
    }
    // A text or blob timestamp outranks every number in MAX: such a table is
    // left to SQL.
    if (latestType != SQLITE_INTEGER && latestType != SQLITE_FLOAT) return false;
    latest_ = sqlite3_column_double(totals.get(), 1);
    totals.release();
    auto atLatest = store.numberForQuery("SELECT count(*) FROM raw_events WHERE timestamp = ?",
                                         rt::Value::Array{rt::Value(*latest_)}, error);
    if (!atLatest || !atLatest->asInt()) return false;
    rowsAtLatest_ = *atLatest->asInt();
    known_ = true;
    return true;
}

std::optional<APMRawEventsTally::Figures> APMRawEventsTally::figures(APMSqliteStore& store, APMError* error) {
    if (!handle_) return std::nullopt;
    // Inside a transaction the versions are read from the snapshot the
    // transaction holds, which is the one the figures describe.
    const bool valid = stillValid(store);
    if (!known_ || !valid) {
        APMError loadError;
        if (!load(store, &loadError)) {
            if (loadError.code != 0 || !loadError.description.empty()) {
                if (error) *error = loadError;
            }
            return std::nullopt;
        }
    }
    return Figures{count_, latest_, realtimeCount_};
}

std::optional<std::uint64_t> APMRawEventsTally::userAttributesGeneration(APMSqliteStore& store) {
    if (!handle_) return std::nullopt;
    stillValid(store);
    return userAttributesGeneration_;
}
