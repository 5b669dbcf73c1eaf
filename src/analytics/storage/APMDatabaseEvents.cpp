// The database operations of the event path: generic rows, the bookkeeping
// row, bundle metadata, raw events and the queue of compressed bundles.

#include <algorithm>
#include <cmath>
#include <limits>

#include "analytics/foundation/APMDataMD5.h"
#include "analytics/foundation/APMGzip.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "analytics/foundation/APMReservedNames.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/proto/APMPBSlots.h"
#include "analytics/storage/APMDatabase.h"
#include "runtime/Runtime.h"

namespace {

// Name of the table that holds compressed bundles waiting for upload. Its rows carry
// bundle_end_timestamp, data, is_realtime and retry_count.
constexpr const char* kQueueTable = "queue";
constexpr const char* kRawEventsTable = "raw_events";
// The metadata table keys each stored bundle metadata blob by a 64-bit fingerprint. Raw events
// refer to their metadata through the same fingerprint column.
constexpr const char* kRawEventsMetadataTable = "raw_events_metadata";
// Cap on metadata rows, checked only when a new fingerprint would be added. A fingerprint that is
// already stored is accepted even when the table is at the cap.
constexpr std::int64_t kRawEventsMetadataLimit = 100000;
// Most raw events returned by one read for a fingerprint. Callers page through larger sets by
// deleting up to the last row ID they read and reading again.
constexpr std::int64_t kRawEventsReadLimit = 1000;
// The largest value a signed 32-bit integer holds. Retry counts are copied back into the bundle's
// 32-bit retry field, so the counter stops here and the cast cannot wrap.
constexpr std::int64_t kMaxRetryCount = 2147483647;



// Counts an error as set when either its code is non-zero or its description has text. The tally
// paths use this to tell "no figures" apart from "figures failed".
bool hasError(const APMError& error) { return error.code != 0 || !error.description.empty(); }

// Wraps a 64-bit count or ID as a runtime integer value so it can be bound as a query parameter or
// stored in a record.
rt::Value number(std::int64_t value) { return rt::Value(static_cast<long long>(value)); }

// Returns null both when the row lacks the column and when the column holds SQL NULL. Callers can
// then treat the two cases alike with a single check.
const rt::Value* column(const APMRecord& row, const std::string& name) {
    auto it = row.find(name);
    return it == row.end() || it->second.isNull() ? nullptr : &it->second;
}

// Yields nothing when the message has no buffer. An empty buffer comes back as an empty vector, so
// callers check both cases.
std::optional<rt::Value::Bytes> bytesOf(const std::optional<APMPBData>& data) {
    if (!data) return std::nullopt;
    return data->toVector();
}

// "rowid IN (?,?,...)" for a list of row IDs, which must be numbers.
std::optional<std::string> rowIDCondition(const rt::Value::Array& rowIDs, APMError* error) {
    // An empty list is refused because "rowid IN ()" would match nothing and hide a caller's
    // mistake. It reports code 3.
    if (rowIDs.empty()) {
        APMSetError(error, 3, "Received empty row IDs to process");
        return std::nullopt;
    }
    for (const auto& rowID : rowIDs) {
        // Only Int and Double values pass, because the same array is later bound to the
        // placeholders. A string or other type would not compare as a row ID.
        if (rowID.type() != rt::Value::Type::Int && rowID.type() != rt::Value::Type::Double) {
            APMSetError(error, 3, "Received invalid type for row ID to process");
            return std::nullopt;
        }
    }
    std::string placeholders = "?";
    // One "?" plus ",?" for each further ID gives 2n-1 characters. For example, three IDs build
    // "?,?,?" and the condition "rowid IN (?,?,?)".
    placeholders.reserve(2 * rowIDs.size() - 1);
    for (std::size_t i = 1; i < rowIDs.size(); ++i) placeholders += ",?";
    return "rowid IN (" + placeholders + ")";
}

// Reads the repeated sub-messages at the given slot as event parameters. Both the event's
// parameter list and a parameter's nested children use this helper.
std::vector<std::shared_ptr<NANOMessageBase>> eventParams(const NANOMessageBase* message, int slot) {
    return APMPBGetRepeatedMessages(message, slot, &APMPBEventParam::messageClass());
}

}  // namespace

// Current time from the runtime clock. Stored timestamps are compared with it in seconds, as the
// division of millisecond fields by 1000 elsewhere shows.
double APMDatabase::now() const { return rt::Runtime::current().clock().now(); }

// MARK: - Generic rows

bool APMDatabase::insertDataType(const APMRecord& record, const std::string& tableName, APMError* error) {
    // A plain insert still goes through upsertRecord. A record carrying an existing key, such as a
    // rowid, therefore replaces that row.
    if (tableName.empty()) return APMCheckSuccess(false, error, 1, "Received empty table name for inserting");
    if (record.empty()) return APMCheckSuccess(false, error, 2, "Failed to insert empty record");
    return store_->upsertRecord(record, tableName, error);
}

bool APMDatabase::upsertDataType(const APMRecord& record, const std::string& tableName, const std::string& columnName,
                                 const rt::Value& columnValue, std::int64_t tableLimit, APMError* error) {
    if (record.empty()) return APMCheckSuccess(false, error, 1, "Received empty data type to upsert");
    if (tableName.empty()) return APMCheckSuccess(false, error, 1, "Received empty table name for checking upsert");
    // Counts rows that already carry the key. A replacement never grows the table, so the size
    // limit is only checked when the key is new.
    auto withKey = store_->rowCountForTableWithName(tableName, columnName, columnValue, error);
    if (!withKey) return false;
    if (*withKey == 0) {
        auto all = store_->rowCountForTableWithName(tableName, error);
        if (!all) return false;
        // Example: with tableLimit 100 and 100 rows, a new key fails with code 2 while an existing
        // key still upserts. A failed count returns false with the store's error.
        if (*all >= tableLimit) return APMCheckSuccess(false, error, 2, "Failed to insert data type. Table is full");
    }
    return store_->upsertRecord(record, tableName, error);
}

bool APMDatabase::updateDataType(const APMRecord& record, const std::string& tableName, const std::string& columnName,
                                 const rt::Value& columnValue, APMError* error) {
    if (record.empty()) return APMCheckSuccess(false, error, 1, "Received empty data type to update");
    if (tableName.empty()) return APMCheckSuccess(false, error, 1, "Received empty table name for updating");
    // Updating requires the keyed row to exist. A missing row is reported as code 2 rather than
    // being created.
    auto existing = store_->rowCountForTableWithName(tableName, columnName, columnValue, error);
    if (!existing) return false;
    if (*existing == 0) return APMCheckSuccess(false, error, 2, "Failed to update record. Item doesn't exist");
    return store_->updateRecord(record, tableName, columnName, columnValue, error);
}

// MARK: - App metadata

std::optional<APMAppMetadata> APMDatabase::queryAppMetadata(APMError* error) {
    // App metadata lives in one fixed row, found by kAppMetadataRowID. No row at all returns
    // nothing and sets no error here.
    auto rows = store_->recordsForQuery("SELECT rowid, * FROM app_metadata WHERE rowid = ?",
                                        rt::Value::Array{number(kAppMetadataRowID)}, error);
    if (!rows || rows->empty()) return std::nullopt;
    const APMRecord& row = rows->front();
    if (row.empty()) {
        APMSetError(error, 3, "Received empty dictionary for getting app metadata");
        return std::nullopt;
    }
    // A column that is missing, NULL or not numeric reads as 0. A partly filled row still yields
    // metadata.
    auto doubleOf = [&](const char* name) {
        const rt::Value* value = column(row, name);
        return value ? value->asDouble().value_or(0) : 0.0;
    };
    const rt::Value* index = column(row, "last_bundle_index");
    // The stored bundle index is narrowed to 32 bits and defaults to 0 when absent.
    return APMAppMetadata::initWithLastBundleIndex(static_cast<std::int32_t>(index ? index->asInt().value_or(0) : 0),
                                                   doubleOf("last_bundle_start_timestamp"),
                                                   doubleOf("last_bundle_end_timestamp"));
}

bool APMDatabase::updateAppMetadata(const APMAppMetadata* appMetadata, APMError* error) {
    if (!appMetadata) {
        return APMCheckSuccess(false, error, 3, "Received empty app metadata for getting dictionary representation");
    }
    const APMRecord record = {
        {"rowid", number(kAppMetadataRowID)},
        {"last_bundle_index", number(appMetadata->lastBundleIndex())},
        {"last_bundle_start_timestamp", rt::Value(appMetadata->lastBundleStartTimestamp())},
        {"last_bundle_end_timestamp", rt::Value(appMetadata->lastBundleEndTimestamp())},
    };
    // Writes into the existing fixed row. If that row was never created, updateDataType fails with
    // code 2.
    return updateDataType(record, kAppMetadataTable, "rowid", number(kAppMetadataRowID), error);
}

std::optional<APMDailyCounts> APMDatabase::dailyCounts(APMError* error) {
    // Reads the same fixed row as the app metadata. Unlike that read, an absent row is an error
    // here.
    auto rows = store_->recordsForQuery("SELECT rowid, * FROM app_metadata WHERE rowid = ?",
                                        rt::Value::Array{number(kAppMetadataRowID)}, error);
    if (!rows) return std::nullopt;
    if (rows->empty() || rows->front().empty()) {
        APMSetError(error, 3, "Received empty dictionary for getting daily counts");
        return std::nullopt;
    }
    const APMRecord& row = rows->front();
    // Prefers the integer reading and falls back to a truncated double. A missing or non-numeric
    // column counts as 0.
    auto count = [&](const char* name) -> std::int32_t {
        const rt::Value* value = column(row, name);
        if (!value) return 0;
        if (auto i = value->asInt()) return static_cast<std::int32_t>(*i);
        if (auto d = value->asDouble()) return static_cast<std::int32_t>(*d);
        return 0;
    };
    std::int32_t day;
    // A stored day is used only when the column reads as a number. Otherwise the current day is
    // derived from the clock.
    if (const rt::Value* stored = column(row, "day"); stored && stored->asDouble()) {
        day = count("day");
    } else {
        const double offset = bookkeeping_ ? bookkeeping_->midnightOffset() : 0;
        // Days are counted from the epoch shifted by the user's midnight offset. Example: now
        // 180000 with offset 7200 gives floor(172800 / 86400) = day 2.
        day = static_cast<std::int32_t>(std::floor((now() - offset) / 86400.0));
    }
    return APMDailyCounts(day, count("daily_conversions_count"), count("daily_events_count"),
                          count("daily_public_events_count"), count("daily_error_events_count"),
                          count("daily_real_time_conversion_events_count"),
                          count("daily_real_time_dcu_events_count"));
}

bool APMDatabase::updateDailyCounts(const APMDailyCounts* counts, APMError* error) {
    if (!counts) {
        return APMCheckSuccess(false, error, 3, "Received empty daily counts for getting dictionary representation");
    }
    // Every counter and the day are written together. The columns of the fixed row are overwritten
    // as one update.
    const APMRecord record = {
        {"day", number(counts->day())},
        {"daily_conversions_count", number(counts->conversionsCount())},
        {"daily_events_count", number(counts->allEventsCount())},
        {"daily_public_events_count", number(counts->publicEventsCount())},
        {"daily_error_events_count", number(counts->errorEventsCount())},
        {"daily_real_time_conversion_events_count", number(counts->realtimeCount())},
        {"daily_real_time_dcu_events_count", number(counts->dcuRealtimeCount())},
    };
    return updateDataType(record, kAppMetadataTable, "rowid", number(kAppMetadataRowID), error);
}

bool APMDatabase::updateRemoteConfig(const APMPBMeasurementConfig& config, APMError* error) {
    // The config must serialize to non-empty bytes and carry an app ID before anything is stored.
    auto bytes = bytesOf(config.protoBuffer());
    if (!bytes || bytes->empty()) return APMCheckSuccess(false, error, 1, "Invalid measurement config data");
    if (APMPBGetString(&config, APMMeasurementConfigSlot::kAppID).value_or("").empty()) {
        return APMCheckSuccess(false, error, 1, "Missing Rureri app ID in measurement configuration");
    }
    // The raw bytes and the current time are stored side by side. The time is what
    // lastRemoteConfigUpdateTimestamp later reports.
    const APMRecord record = {{"remote_config_data", rt::Value(std::move(*bytes))},
                              {"remote_config_timestamp", rt::Value(now())}};
    return updateDataType(record, kAppMetadataTable, "rowid", number(kAppMetadataRowID), error);
}

bool APMDatabase::updateRemoteConfigSuccessfulTimestamp(double timestamp, APMError* error) {
    // Only the timestamp column changes; the stored config data is left as it is.
    return updateDataType({{"remote_config_timestamp", rt::Value(timestamp)}}, kAppMetadataTable, "rowid",
                          number(kAppMetadataRowID), error);
}

std::unique_ptr<APMPBMeasurementConfig> APMDatabase::queryMeasurementConfigWithError(APMError* error) {
    auto rows = store_->recordsForQuery("SELECT remote_config_data FROM app_metadata LIMIT 1", {}, error);
    if (!rows || rows->empty()) return nullptr;
    const rt::Value* data = column(rows->front(), "remote_config_data");
    // An absent or empty blob returns null without an error. Only bytes that fail to parse set
    // code 2.
    if (!data || !data->asBytes() || data->asBytes()->empty()) return nullptr;
    auto config = APMPBMeasurementConfig::initWithBuffer(*data->asBytes());
    if (!config) APMSetError(error, 2, "Remote config data is corrupted");
    return config;
}

std::optional<rt::Value> APMDatabase::lastRemoteConfigUpdateTimestamp(APMError* error) {
    return store_->numberForQuery("SELECT remote_config_timestamp FROM app_metadata LIMIT 1", {}, error);
}

// MARK: - Bundle metadata

bool APMDatabase::insertIfNotExistsRawEventMetadata(const APMPBMeasurementBundle& metadata, APMError* error) {
    // The fingerprint is computed by apm_64LSBMD5 over the serialized bytes. Identical metadata
    // therefore maps to the same row.
    auto bytes = bytesOf(metadata.protoBuffer());
    if (!bytes || bytes->empty()) {
        return APMCheckSuccess(false, error, 3,
                               "Received empty measurement bundle metadata for getting dictionary representation");
    }
    return insertIfNotExistsRawEventMetadata(*bytes, apm_64LSBMD5(*bytes), error);
}

bool APMDatabase::insertIfNotExistsRawEventMetadata(const rt::Value::Bytes& metadata, std::int64_t fingerprint,
                                                    APMError* error) {
    if (metadata.empty()) {
        return APMCheckSuccess(false, error, 3,
                               "Received empty measurement bundle metadata for getting dictionary representation");
    }
    auto existing = store_->rowCountForTableWithName(kRawEventsMetadataTable, "metadata_fingerprint",
                                                     number(fingerprint), error);
    if (!existing) return false;
    // A fingerprint already stored counts as success without writing. Many events can share one
    // metadata row this way.
    if (*existing > 0) return true;
    // The key is known to be new: only the table's limit is left to check.
    auto all = store_->rowCountForTableWithName(kRawEventsMetadataTable, error);
    if (!all) return false;
    if (*all >= kRawEventsMetadataLimit) {
        return APMCheckSuccess(false, error, 2, "Failed to insert data type. Table is full");
    }
    const APMRecord record = {{"metadata_fingerprint", number(fingerprint)}, {"metadata", rt::Value(metadata)}};
    // Stores the raw bytes under their fingerprint. queryRawEventsMetadataWithFingerprint later
    // parses them back into a bundle.
    return store_->upsertRecord(record, kRawEventsMetadataTable, error);
}

std::unique_ptr<APMPBMeasurementBundle> APMDatabase::queryRawEventsMetadataWithFingerprint(std::int64_t fingerprint,
                                                                                            APMError* error) {
    auto rows = store_->recordsForQuery("SELECT rowid, * FROM raw_events_metadata WHERE metadata_fingerprint = ?",
                                        rt::Value::Array{number(fingerprint)}, error);
    if (!rows || rows->empty()) return nullptr;
    const APMRecord& row = rows->front();
    if (row.empty()) {
        APMSetError(error, 3, "Received empty dictionary for getting measurement bundle");
        return nullptr;
    }
    const rt::Value* metadata = column(row, "metadata");
    // A row whose metadata is missing or empty is an error (code 3), unlike a missing row, which
    // returns null silently.
    if (!metadata || !metadata->asBytes() || metadata->asBytes()->empty()) {
        APMSetError(error, 3, "Event metadata should not be empty for getting measurement bundle");
        return nullptr;
    }
    return APMPBMeasurementBundle::initWithBuffer(*metadata->asBytes());
}

bool APMDatabase::deleteRawEventMetadataWithMetadataFingerprint(std::int64_t fingerprint, APMError* error) {
    // Succeeds whether or not a row matched; only a failed delete returns false.
    return store_
        ->deleteRecordsFromTableWithName(kRawEventsMetadataTable, "metadata_fingerprint == ?",
                                         rt::Value::Array{number(fingerprint)}, error)
        .has_value();
}

bool APMDatabase::deleteUnusedRawEventsMetadata(APMError* error) {
    return store_
        ->deleteRecordsFromTableWithName(
            kRawEventsMetadataTable, "metadata_fingerprint NOT IN (SELECT DISTINCT metadata_fingerprint FROM raw_events)",
            {}, error)
        .has_value();
}

// MARK: - Raw events

bool APMDatabase::insertRawEvent(const APMEventRecord* event, std::int64_t metadataFingerprint, bool isRealtime,
                                 APMError* error) {
    if (!event) return APMCheckSuccess(false, error, 1, "Received empty event for inserting in the database");
    auto proto = event->protoEvent();
    if (!proto) return APMCheckSuccess(false, error, 3, "Failed to create event data for inserting in the database");
    // The name has a column of its own.
    APMPBClearField(proto.get(), APMEventSlot::kName);
    auto data = bytesOf(proto->protoBuffer());
    if (!data) return APMCheckSuccess(false, error, 3, "Failed to create event data for inserting in the database");
    // is_realtime is stored as 1 or 0 so the realtime queries can match it with "= 1".
    const APMRecord record = {
        {"name", rt::Value(event->name())},
        {"timestamp", rt::Value(event->timestamp())},
        {"metadata_fingerprint", number(metadataFingerprint)},
        {"data", rt::Value(std::move(*data))},
        {"is_realtime", number(isRealtime ? 1 : 0)},
    };
    // The insert's outcome passes through forgetRawEventsTallyUnless, and its return is what the
    // caller receives. The other writes to raw_events do the same.
    return forgetRawEventsTallyUnless(insertDataType(record, kRawEventsTable, error));
}

std::optional<rt::Value> APMDatabase::isRawEventsTableEmpty(APMError* error) {
    // Yields 1 when raw_events has no rows and 0 otherwise. The inner LIMIT 1 stops at the first
    // row found.
    return store_->numberForQuery("SELECT NOT EXISTS (SELECT 1 FROM raw_events LIMIT 1)", {}, error);
}

std::optional<rt::Value> APMDatabase::queryLatestRawEventTime(APMError* error) {
    // When the tally can supply figures, the table is not scanned. Figures without a latest
    // timestamp give no value and no error.
    if (rawEventsTally_) {
        APMError tallyError;
        if (auto figures = rawEventsTally_->figures(*store_, &tallyError)) {
            if (!figures->latestTimestamp) return std::nullopt;
            return rt::Value(*figures->latestTimestamp);
        }
        // Figures that fail with an error pass that error on. Figures missing without an error
        // fall through to the SQL query below.
        if (hasError(tallyError)) {
            if (error) *error = tallyError;
            return std::nullopt;
        }
    }
    return store_->numberForQuery("SELECT MAX(timestamp) FROM raw_events", {}, error);
}

std::optional<rt::Value> APMDatabase::containsRawEventWithMetadataFingerprint(std::int64_t fingerprint,
                                                                              APMError* error) {
    // Yields 1 if any raw event still refers to the fingerprint, else 0.
    return store_->numberForQuery("SELECT EXISTS (SELECT 1 FROM raw_events WHERE metadata_fingerprint = ? LIMIT 1)",
                                  rt::Value::Array{number(fingerprint)}, error);
}

std::optional<rt::Value> APMDatabase::containsRealtimeRawEventsWithError(APMError* error) {
    if (rawEventsTally_) {
        APMError tallyError;
        if (auto figures = rawEventsTally_->figures(*store_, &tallyError)) {
            // The tally's realtime count is reduced to the same 1 or 0 that the EXISTS query below
            // would give.
            return rt::Value(static_cast<long long>(figures->realtimeCount > 0 ? 1 : 0));
        }
        if (hasError(tallyError)) {
            if (error) *error = tallyError;
            return std::nullopt;
        }
    }
    return store_->numberForQuery("SELECT EXISTS (SELECT 1 FROM raw_events WHERE is_realtime = 1 LIMIT 1)", {}, error);
}

std::optional<rt::Value> APMDatabase::nextMetadataFingerprintToProcess(APMError* error) {
    // An aggregate without GROUP BY returns one row. SQLite takes the bare fingerprint column from
    // the row holding MIN(rowid), which is the oldest event.
    auto rows = store_->recordsForQuery("SELECT metadata_fingerprint, MIN(rowid) FROM raw_events", {}, error);
    if (!rows) return std::nullopt;
    // Any other number of rows is treated as an error with code 2.
    if (rows->size() != 1) {
        APMSetError(error, 2, "Only one event metadata should be processed");
        return std::nullopt;
    }
    const rt::Value* fingerprint = column(rows->front(), "metadata_fingerprint");
    // On an empty table the fingerprint comes back NULL. The call then yields nothing without
    // setting an error.
    if (!fingerprint) return std::nullopt;
    return *fingerprint;
}

std::optional<std::vector<APMRawEventRecord>> APMDatabase::rawEventsWithMetadataFingerprint(
    std::int64_t fingerprint, APMError* error, const APMRecordFilter& eventFilter) {
    // Reads the oldest events for the fingerprint first, at most kRawEventsReadLimit per call.
    // With no filter, every row is accepted.
    auto rows = store_->recordsForQuery(
        "SELECT rowid, * FROM raw_events WHERE metadata_fingerprint = ? ORDER BY rowid ASC LIMIT ?",
        rt::Value::Array{number(fingerprint), number(kRawEventsReadLimit)}, error,
        eventFilter ? eventFilter : [](std::size_t, const APMRecord&) { return true; });
    if (!rows) return std::nullopt;
    std::vector<APMRawEventRecord> events;
    for (const auto& row : *rows) {
        // Rows that cannot be turned into events are skipped. Their conversion errors are not
        // reported.
        if (auto event = rawEventRecordFromDictionary(row, nullptr)) events.push_back(std::move(*event));
    }
    // Only when every row fails is the whole read an error. A partly readable batch still returns
    // its good events.
    if (!rows->empty() && events.empty()) {
        APMSetError(error, 2, "Failed to initialize data types from dictionaries");
        return std::nullopt;
    }
    return events;
}

bool APMDatabase::deleteRawEventsWithMaxRowID(std::int64_t maxRowID, APMError* error) {
    // Deletes every raw event up to and including the given row ID. A caller that has read a batch
    // can drop exactly that batch.
    return forgetRawEventsTallyUnless(
        store_->deleteRecordsFromTableWithName(kRawEventsTable, "rowid <= ?", rt::Value::Array{number(maxRowID)}, error)
            .has_value());
}

std::optional<std::int64_t> APMDatabase::deleteRawEventsOverAbsoluteLimit(const APMDatabaseLimits& limits,
                                                                         APMError* error) {
    // Room is kept for the one event about to be written.
    const std::int64_t keep = std::max<std::int64_t>(0, static_cast<std::int64_t>(limits.maxEventsStored()) - 1);
    if (rawEventsTally_) {
        APMError tallyError;
        if (auto figures = rawEventsTally_->figures(*store_, &tallyError)) {
            // Example: 1005 rows with keep 999 give excess 6. The subquery picks the sixth-lowest
            // row ID (OFFSET 5), and rows up to it are deleted, removing exactly 6.
            const std::int64_t excess = figures->count - keep;
            // When the table is within the limit, nothing is deleted and 0 is returned.
            if (excess <= 0) return 0;
            // The oldest rows go: everything up to the excess-th lowest row
            // ID, found by walking only the rows that go.
            return forgetRawEventsTallyUnless(store_->deleteRecordsFromTableWithName(
                kRawEventsTable, "rowid <= (SELECT rowid FROM raw_events ORDER BY rowid ASC LIMIT 1 OFFSET ?)",
                rt::Value::Array{number(excess - 1)}, error));
        }
        if (hasError(tallyError)) {
            if (error) *error = tallyError;
            return std::nullopt;
        }
    }
    // Without tally figures, the newest keep rows are skipped by row ID. Everything after them
    // (LIMIT -1 means no limit) is deleted.
    return forgetRawEventsTallyUnless(store_->deleteRecordsFromTableWithName(
        kRawEventsTable, "rowid IN (SELECT rowid FROM raw_events ORDER BY rowid DESC LIMIT -1 OFFSET ?)",
        rt::Value::Array{number(keep)}, error));
}

bool APMDatabase::deleteStaleRawEventsDataOlderThanMaxAge(double maxAge, APMError* error) {
    // A negative age would make every row stale, so it is refused with code 1.
    if (maxAge < 0) return APMCheckSuccess(false, error, 1, "Cannot delete stale raw events given negative time period");
    // abs() makes events too far ahead of the clock stale as well. Example: now 10000 and maxAge
    // 3600 remove timestamps 5000 and 15000 but keep 8000.
    auto deleted = forgetRawEventsTallyUnless(store_->deleteRecordsFromTableWithName(
        kRawEventsTable, "abs(timestamp - cast(? as REAL)) > cast(? as REAL)",
        rt::Value::Array{rt::Value(now()), rt::Value(maxAge)}, error));
    if (!deleted) return false;
    // Metadata cleanup runs only when events were actually removed. Only then can a fingerprint
    // have lost its last event.
    if (*deleted > 0) return deleteUnusedRawEventsMetadata(error);
    return true;
}

std::optional<APMParameters> APMDatabase::parametersFromEventParam(const APMPBEventParam* param, bool topLevel,
                                                                   APMError* error) {
    if (!param) {
        APMSetError(error, 1, "Failed to parse empty event params data");
        return std::nullopt;
    }
    // The name is read only when the field is present, so an absent name stays distinct from an
    // empty one.
    const std::optional<std::string> name =
        APMPBHasField(param, APMEventParamSlot::kName) ? APMPBGetString(param, APMEventParamSlot::kName) : std::nullopt;
    // A top-level parameter must be named because its name becomes the key. Nested items may be
    // unnamed and use an empty key.
    if (topLevel && !name) {
        APMSetError(error, 1, "Event parameter name is empty");
        return std::nullopt;
    }
    const std::string key = name.value_or("");
    // A string value wins over the int and double fields when more than one is set. The checks run
    // in that order.
    if (APMPBHasField(param, APMEventParamSlot::kStringValue)) {
        auto text = APMPBGetString(param, APMEventParamSlot::kStringValue);
        return APMParameters{{key, APMValue(APMValueType::String, rt::Value(text.value_or("")))}};
    }
    if (APMPBHasField(param, APMEventParamSlot::kIntValue)) return APMParameters{{key, APMValue::initWithInt64(APMPBGetInt64(param, APMEventParamSlot::kIntValue))}};
    if (APMPBHasField(param, APMEventParamSlot::kDoubleValue)) {
        return APMParameters{{key, APMValue::initWithDouble(APMPBGetDouble(param, APMEventParamSlot::kDoubleValue))}};
    }
    // A parameter with no scalar value must have nested children. Otherwise it is invalid and
    // reported with code 2.
    const auto nested = eventParams(param, APMEventParamSlot::kNestedParams);
    if (nested.empty()) {
        APMSetError(error, 2, "Failed to parse invalid event params data");
        return std::nullopt;
    }
    if (topLevel) {
        // An array of items, each a dictionary of its own parameters.
        rt::Value::Array items;
        for (const auto& child : nested) {
            // Children are converted with no error out-parameter. A child that fails is dropped
            // silently instead of failing the array.
            auto item = parametersFromEventParam(static_cast<const APMPBEventParam*>(child.get()), false, nullptr);
            if (!item) continue;
            rt::Value::Dictionary dictionary;
            // Each child's parameters become a plain dictionary of runtime values. This forms one
            // element of the array.
            for (const auto& [childName, value] : *item) dictionary[childName] = value.value();
            items.push_back(rt::Value(std::move(dictionary)));
        }
        return APMParameters{{key, APMValue(APMValueType::Array, rt::Value(std::move(items)))}};
    }
    // An item: its children's names and values.
    APMParameters item;
    for (const auto& child : nested) {
        // An item keeps each child under the child's own name. A child without a name, or whose
        // conversion has no entry under that name, is left out.
        auto childName = APMPBGetString(child.get(), APMEventParamSlot::kName);
        auto converted = parametersFromEventParam(static_cast<const APMPBEventParam*>(child.get()), false, nullptr);
        if (!childName || !converted) continue;
        auto it = converted->find(*childName);
        // Later children with the same name replace earlier ones.
        if (it != converted->end()) item.insert_or_assign(*childName, it->second);
    }
    return item;
}

std::optional<APMRawEventRecord> APMDatabase::rawEventRecordFromDictionary(const APMRecord& row, APMError* error) {
    if (row.empty()) {
        APMSetError(error, 1, "Received empty dictionary for getting raw event data");
        return std::nullopt;
    }
    const rt::Value* rowID = column(row, "rowid");
    // Row ID, data and fingerprint are all required. A missing one fails the row with code 1
    // before the event data is parsed.
    if (!rowID || !rowID->asInt()) {
        APMSetError(error, 1, "Unable to find row ID in the database dictionary");
        return std::nullopt;
    }
    const rt::Value* data = column(row, "data");
    if (!data || !data->asBytes()) {
        APMSetError(error, 1, "Unable to find event data in the database dictionary");
        return std::nullopt;
    }
    const rt::Value* fingerprint = column(row, "metadata_fingerprint");
    if (!fingerprint || !fingerprint->asInt()) {
        APMSetError(error, 1, "Unable to find event metadata in the database dictionary");
        return std::nullopt;
    }
    auto proto = APMPBEvent::initWithBuffer(*data->asBytes());
    if (!proto) {
        APMSetError(error, 3, "Failed to parse event from data");
        return std::nullopt;
    }
    const rt::Value* nameColumn = column(row, "name");
    // Name and timestamp come from their own columns. They default to empty and 0 when absent.
    const std::string name = nameColumn ? nameColumn->asString().value_or("") : std::string();
    const rt::Value* timeColumn = column(row, "timestamp");
    const double timestamp = timeColumn ? timeColumn->asDouble().value_or(0) : 0;
    // The previous timestamp is stored in milliseconds and turned into seconds; for example, 1500
    // becomes 1.5.
    const double previousTimestamp = static_cast<double>(APMPBGetInt64(proto.get(), APMEventSlot::kPreviousTimestamp)) / 1000.0;

    std::string origin;
    APMParameters parameters;
    for (const auto& param : eventParams(proto.get(), APMEventSlot::kParams)) {
        const auto paramName = APMPBGetString(param.get(), APMEventParamSlot::kName);
        // The origin parameter is taken out of the parameter list and kept apart. It must hold a
        // string value.
        if (paramName && *paramName == kOriginParameter) {
            if (!APMPBHasField(param.get(), APMEventParamSlot::kStringValue)) {
                APMSetError(error, 2, "Cannot create an event from database. Origin parameter is not a string");
                return std::nullopt;
            }
            origin = APMPBGetString(param.get(), APMEventParamSlot::kStringValue).value_or("");
            continue;
        }
        // Each remaining parameter is converted as top level and must have a name. Its result must
        // also contain that name, or the whole event fails with code 2.
        auto converted = parametersFromEventParam(static_cast<const APMPBEventParam*>(param.get()), true, nullptr);
        auto value = converted && paramName ? converted->find(*paramName) : APMParameters::iterator();
        if (!converted || !paramName || value == converted->end()) {
            APMSetError(error, 2, "Failed to parse event params from data");
            return std::nullopt;
        }
        // A repeated parameter name keeps the last value seen.
        parameters.insert_or_assign(*paramName, value->second);
    }
    // An event without an origin is rejected, even when everything else parsed.
    if (origin.empty()) {
        APMSetError(error, 2, "Cannot create an event from database. Missing origin parameter");
        return std::nullopt;
    }
    return APMRawEventRecord{std::move(origin),    name,           timestamp, previousTimestamp,
                             std::move(parameters), *rowID->asInt(), *fingerprint->asInt()};
}

// MARK: - Bundle queue

std::optional<rt::Value> APMDatabase::isQueuedBundleTableEmpty(APMError* error) {
    // Yields 1 when the queue has no rows and 0 otherwise.
    return store_->numberForQuery("SELECT NOT EXISTS (SELECT 1 FROM queue LIMIT 1)", {}, error);
}

bool APMDatabase::insertBundle(const APMPBMeasurementBundle& bundle, bool isRealtime, const APMDatabaseLimits& limits,
                               APMError* error) {
    auto bytes = bytesOf(bundle.protoBuffer());
    // A bundle with no serialized bytes, no app ID or an end timestamp below 1 ms is refused with
    // code 1 before anything is written.
    if (!bytes || bytes->empty()) return APMCheckSuccess(false, error, 1, "Failed to insert nil bundle");
    if (APMPBGetString(&bundle, APMBundleSlot::kAppID).value_or("").empty()) {
        return APMCheckSuccess(false, error, 1, "Failed to insert bundle without App ID");
    }
    const std::int64_t endMilliseconds = APMPBGetInt64(&bundle, APMBundleSlot::kEndTimestamp);
    if (endMilliseconds < 1) return APMCheckSuccess(false, error, 1, "Failed to insert bundle without valid timestamp");
    // Only a failed deletion stops the bundle; "not due" is no failure.
    if (!maybeDeleteStaleData(limits, error)) return false;

    auto monitor = APMCurrentMonitor();
    const double endTimestamp = static_cast<double>(endMilliseconds) / 1000.0;
    // A bundle whose end lies more than maxQueueTime from now, in either direction, is still
    // stored, with a warning logged. The next stale sweep may remove it.
    if (std::fabs(now() - endTimestamp) > limits.maxQueueTime()) {
        monitor->logWithLevel(kLevelWarningHigh, 12016, "Storing bundle outside of the max uploading time span");
    }
    std::string gzipError;
    // The serialized bundle is gzipped before storage. queuedBundlesForQuery inflates it again on
    // read.
    auto compressed = rul_dataByGzippingData(*bytes, &gzipError);
    if (!compressed || compressed->empty()) return APMCheckSuccess(false, error, 2, "Failed to compress bundle");
    monitor->logWithLevel(kLevelDebug, 12018, "Saving bundle. size (bytes)", std::to_string(compressed->size()));
    const APMRecord record = {
        {"bundle_end_timestamp", rt::Value(endTimestamp)},
        {"data", rt::Value(std::move(*compressed))},
        {"is_realtime", number(isRealtime ? 1 : 0)},
        {"retry_count", number(APMPBGetInt32(&bundle, APMBundleSlot::kRetryCount))},
    };
    return insertDataType(record, kQueueTable, error);
}

std::optional<std::vector<APMQueuedBundle>> APMDatabase::queuedBundlesForQuery(const std::string& query,
                                                                               const rt::Value::Array& parameters,
                                                                               std::optional<std::int64_t> sizeLimit,
                                                                               APMError* error) {
    std::vector<APMQueuedBundle> bundles;
    // Running total of the uncompressed sizes accepted so far, compared against sizeLimit.
    std::int64_t total = 0;
    // Rows are turned into bundles while they are read, so the reading can
    // stop at the first bundle that does not fit.
    bool full = false;
    auto read = [&](std::size_t, const APMRecord& row) {
        // A full batch reads no further row.
        if (full) return false;
        // A row that cannot be read is skipped (it stays in the queue until
        // it is stale); the reading goes on.
        if (row.empty()) return true;
        const rt::Value* data = column(row, "data");
        // A row with no usable data, no inflatable payload or no parsable bundle is passed over
        // without error.
        if (!data || !data->asBytes() || data->asBytes()->empty()) return true;
        auto inflated = rul_dataByInflatingGzippedData(*data->asBytes(), nullptr);
        if (!inflated || inflated->empty()) return true;
        std::shared_ptr<APMPBMeasurementBundle> bundle = APMPBMeasurementBundle::initWithBuffer(*inflated);
        if (!bundle) return true;
        if (const rt::Value* retries = column(row, "retry_count")) {
            const std::int64_t count = retries->asInt().value_or(0);
            // Only a positive stored count is written into the bundle. A count of 0 leaves the
            // bundle's field as it was decoded.
            if (count >= 1) APMPBSetInt32Field(bundle.get(), APMBundleSlot::kRetryCount, static_cast<std::int32_t>(count));
        }
        // The size is the bundle's encoded length, uncompressed.
        const std::int64_t size = static_cast<std::int64_t>(inflated->size());
        // The first bundle is always taken, even if it alone exceeds the limit. Example: limit
        // 1000 with sizes 600, 300, 200 takes the first two (900); the third would reach 1100 and
        // stops the read.
        if (sizeLimit && !bundles.empty() && total + size > *sizeLimit) {
            full = true;
            return false;
        }
        total += size;
        bundles.push_back({std::move(bundle), column(row, "rowid") ? column(row, "rowid")->asInt().value_or(0) : 0});
        // Reaching the limit exactly also marks the batch full. The next row then ends the read
        // without being parsed.
        full = sizeLimit && total >= *sizeLimit;
        return true;
    };
    // A failed query discards any bundles already collected and yields nothing.
    if (!store_->recordsForQuery(query, parameters, error, read)) return std::nullopt;
    return bundles;
}

std::optional<std::vector<APMQueuedBundle>> APMDatabase::queryBundlesWithCountLimit(std::int64_t countLimit,
                                                                                   std::int64_t sizeLimit,
                                                                                   APMError* error) {
    // Oldest bundles first, at most countLimit rows. The size limit can end the batch earlier.
    return queuedBundlesForQuery("SELECT rowid, data, retry_count FROM queue ORDER BY rowid ASC LIMIT ?",
                                 rt::Value::Array{number(countLimit)}, sizeLimit, error);
}

std::optional<std::vector<APMQueuedBundle>> APMDatabase::queryBundlesWithRowIDs(const rt::Value::Array& rowIDs,
                                                                               APMError* error) {
    auto condition = rowIDCondition(rowIDs, error);
    if (!condition) return std::nullopt;
    // The row IDs are bound in order to the placeholders built by rowIDCondition. This read has no
    // size limit.
    return queuedBundlesForQuery("SELECT rowid, data, retry_count FROM queue WHERE " + *condition, rowIDs,
                                 std::nullopt, error);
}

bool APMDatabase::deleteBundlesWithRowIDs(const rt::Value::Array& rowIDs, APMError* error) {
    auto condition = rowIDCondition(rowIDs, error);
    if (!condition) return false;
    // The same row ID array serves as both the condition's placeholders and its parameters.
    return store_->deleteRecordsFromTableWithName(kQueueTable, *condition, rowIDs, error).has_value();
}

bool APMDatabase::incrementRetryCounterForBundlesWithIDs(const rt::Value::Array& rowIDs, APMError* error) {
    // An empty list fails here with code 1, before rowIDCondition would report code 3.
    if (rowIDs.empty()) return APMCheckSuccess(false, error, 1, "Failed to increment retry counter");
    auto condition = rowIDCondition(rowIDs, error);
    if (!condition) return false;
    // The check looks at the whole queue, not only the given rows. Any bundle at the cap triggers
    // the log, but the increment below still runs.
    auto atLimit = store_->numberForQuery("SELECT EXISTS (SELECT 1 FROM queue WHERE retry_count = ? LIMIT 1)",
                                          rt::Value::Array{number(kMaxRetryCount)}, error);
    if (!atLimit) return false;
    if (atLimit->asInt().value_or(0) != 0) {
        APMCurrentMonitor()->logWithLevel(kLevelCritical, 12054,
                                          "The number of upload retries exceeds the limit. Will remain unchanged.");
    }
    // The cap is appended after the row IDs so it binds to the final "retry_count < ?". Rows
    // already at the cap are left unchanged.
    rt::Value::Array parameters = rowIDs;
    parameters.push_back(number(kMaxRetryCount));
    return store_->increaseColumn("retry_count", 1, kQueueTable, *condition + " AND retry_count < ?", parameters,
                                  error);
}

std::optional<bool> APMDatabase::maybeDeleteStaleData(const APMDatabaseLimits& limits, APMError* error) {
    // Without bookkeeping, the last sweep counts as time 0 and is never recorded. A sweep then
    // happens on every call once the clock exceeds the interval.
    const double last = bookkeeping_ ? bookkeeping_->lastDeleteStaleBundlesTimestamp() : 0;
    const double current = now();
    // abs() lets a clock set backwards by more than the interval also trigger a sweep. Returning
    // false means "not due" and is not an error.
    if (!(std::fabs(current - last) > limits.databaseDeleteStaleBundlesInterval())) return false;
    const double maxAge = limits.maxQueueTime();
    // Raw events are swept first, then bundles. Either failure yields nothing and leaves the sweep
    // time unrecorded, so it is retried next call.
    if (!deleteStaleRawEventsDataOlderThanMaxAge(maxAge, error)) return std::nullopt;
    if (!deleteStaleBundlesOlderThanMaxAge(maxAge, error)) return std::nullopt;
    // The sweep time is taken from before the deletions ran.
    if (bookkeeping_) bookkeeping_->setLastDeleteStaleBundlesTimestamp(current);
    return true;
}

bool APMDatabase::deleteStaleBundlesOlderThanMaxAge(double maxAge, APMError* error) {
    // As with raw events, a negative age is refused, and abs() removes bundles too far from now in
    // either direction.
    if (maxAge < 0) return APMCheckSuccess(false, error, 1, "Cannot delete stale bundles after negative time period");
    return store_
        ->deleteRecordsFromTableWithName(kQueueTable, "abs(bundle_end_timestamp - cast(? as REAL)) > cast(? as REAL)",
                                         rt::Value::Array{rt::Value(now()), rt::Value(maxAge)}, error)
        .has_value();
}

std::optional<rt::Value> APMDatabase::queryLatestBundleTime(APMError* error) {
    // Yields the newest bundle end time in the queue; on an empty queue MAX gives NULL.
    return store_->numberForQuery("SELECT MAX(bundle_end_timestamp) FROM queue", {}, error);
}

std::optional<rt::Value> APMDatabase::containsRealtimeBundlesWithError(APMError* error) {
    // The flag is bound, not written into the text: the store keeps a
    // statement only for texts whose conditions are bound, and the upload
    // schedule asks this after every stored event.
    return store_->numberForQuery("SELECT EXISTS (SELECT 1 FROM queue WHERE is_realtime = ? LIMIT 1)",
                                  rt::Value::Array{number(1)}, error);
}
