#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "analytics/foundation/APMError.h"
#include "analytics/foundation/APMValue.h"
#include "analytics/storage/APMAppMetadata.h"
#include "analytics/storage/APMAudienceRecords.h"
#include "analytics/storage/APMDailyCounts.h"
#include "analytics/storage/APMDatabaseBookkeeping.h"
#include "analytics/storage/APMDatabaseLimits.h"
#include "analytics/storage/APMEventAggregates.h"
#include "analytics/storage/APMPropertyFilter.h"
#include "analytics/storage/APMRawEventRecord.h"
#include "analytics/storage/APMRawEventsTally.h"
#include "analytics/storage/APMSqliteStore.h"
#include "analytics/storage/APMUserAttribute.h"

class APMPBEvent;
class APMPBEventParam;
class APMPBMeasurementBundle;
class APMPBMeasurementConfig;

// A bundle read from the queue with its row ID.
struct APMQueuedBundle {
    std::shared_ptr<APMPBMeasurementBundle> bundle;
    std::int64_t rowID = 0;
};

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
                                                             std::shared_ptr<APMDatabaseBookkeeping> bookkeeping,
                                                             APMError* error);

    // The context ("Init" or "Reset") only labels the log lines.
    bool initializeDatabaseResourcesWithContext(const std::string& context, const std::string& databasePath,
                                                APMError* error);
    bool ensureAllTables();
    bool initializeAppMetadata();
    // Deletes the file and opens a new, empty database on the same path.
    bool reset(APMError* error);
    // Runs the block in one exclusive transaction: YES commits, NO rolls back.
    // Inside performTransactionsAsOne, the block's work is undone alone.
    bool performTransaction(const std::function<bool()>& block);
    // Runs the block with every transaction it performs stored as one, at
    // the cost of one disk flush (see APMSqliteStore::beginTransactionGroup);
    // when the group cannot begin, the block runs as it would alone. A
    // commit that fails is logged once for each of the `members` whose work
    // it held, as their own failed commits would have been. Answers whether
    // the group's work was stored.
    bool performTransactionsAsOne(std::size_t members, const std::function<void()>& block);

    // Generic row operations. A row becomes an object through the block
    // (row, error slot); rows for which it gives nothing are skipped.
    template <class T>
    using CreateDataTypeBlock = std::function<std::optional<T>(const APMRecord& row, APMError* error)>;
    template <class T>
    std::optional<std::vector<T>> allDataTypesFromTableWithName(const std::string& tableName, std::int64_t tableLimit,
                                                                APMError* error,
                                                                const CreateDataTypeBlock<T>& createDataTypeBlock);
    template <class T>
    std::optional<std::vector<T>> dataTypesFromTableWithName(const std::string& tableName,
                                                             const std::string& columnName,
                                                             const std::optional<rt::Value>& columnValue,
                                                             APMError* error,
                                                             const CreateDataTypeBlock<T>& createDataTypeBlock);
    bool insertDataType(const APMRecord& record, const std::string& tableName, APMError* error);
    // Writes a record keyed by one column, refusing a new key once the table
    // holds tableLimit rows.
    bool upsertDataType(const APMRecord& record, const std::string& tableName, const std::string& columnName,
                        const rt::Value& columnValue, std::int64_t tableLimit, APMError* error);
    bool updateDataType(const APMRecord& record, const std::string& tableName, const std::string& columnName,
                        const rt::Value& columnValue, APMError* error);

    // App metadata, daily counts and the stored configuration (row 1 of
    // app_metadata).
    std::optional<APMAppMetadata> queryAppMetadata(APMError* error);
    bool updateAppMetadata(const APMAppMetadata* appMetadata, APMError* error);
    std::optional<APMDailyCounts> dailyCounts(APMError* error);
    bool updateDailyCounts(const APMDailyCounts* dailyCounts, APMError* error);
    bool updateRemoteConfig(const APMPBMeasurementConfig& config, APMError* error);
    bool updateRemoteConfigSuccessfulTimestamp(double timestamp, APMError* error);
    std::unique_ptr<APMPBMeasurementConfig> queryMeasurementConfigWithError(APMError* error);
    std::optional<rt::Value> lastRemoteConfigUpdateTimestamp(APMError* error);

    // Bundle metadata shared by a run of raw events, keyed by fingerprint.
    bool insertIfNotExistsRawEventMetadata(const APMPBMeasurementBundle& metadata, APMError* error);
    // The same for metadata already encoded, with its fingerprint (the 64
    // low bits of the bytes' MD5), so that a writer encodes it once.
    bool insertIfNotExistsRawEventMetadata(const rt::Value::Bytes& metadata, std::int64_t fingerprint,
                                           APMError* error);
    std::unique_ptr<APMPBMeasurementBundle> queryRawEventsMetadataWithFingerprint(std::int64_t fingerprint,
                                                                                   APMError* error);
    bool deleteRawEventMetadataWithMetadataFingerprint(std::int64_t fingerprint, APMError* error);
    bool deleteUnusedRawEventsMetadata(APMError* error);

    // Raw events.
    bool insertRawEvent(const APMEventRecord* event, std::int64_t metadataFingerprint, bool isRealtime,
                        APMError* error);
    std::optional<rt::Value> isRawEventsTableEmpty(APMError* error);
    std::optional<rt::Value> queryLatestRawEventTime(APMError* error);
    std::optional<rt::Value> containsRawEventWithMetadataFingerprint(std::int64_t fingerprint, APMError* error);
    std::optional<rt::Value> containsRealtimeRawEventsWithError(APMError* error);
    std::optional<rt::Value> nextMetadataFingerprintToProcess(APMError* error);
    // The rows of the fingerprint the filter takes, as records; rows that
    // cannot be read are skipped. Nothing when rows came back but none could
    // be read.
    std::optional<std::vector<APMRawEventRecord>> rawEventsWithMetadataFingerprint(std::int64_t fingerprint,
                                                                                   APMError* error,
                                                                                   const APMRecordFilter& eventFilter);
    bool deleteRawEventsWithMaxRowID(std::int64_t maxRowID, APMError* error);
    std::optional<std::int64_t> deleteRawEventsOverAbsoluteLimit(const APMDatabaseLimits& limits, APMError* error);
    bool deleteStaleRawEventsDataOlderThanMaxAge(double maxAge, APMError* error);
    // What a raw_events row holds; the engine makes its event of it.
    std::optional<APMRawEventRecord> rawEventRecordFromDictionary(const APMRecord& row, APMError* error);
    // Event parameters of the wire message as values: {name: value}.
    static std::optional<APMParameters> parametersFromEventParam(const APMPBEventParam* param, bool topLevel,
                                                                 APMError* error);

    // The bundle queue.
    std::optional<rt::Value> isQueuedBundleTableEmpty(APMError* error);
    bool insertBundle(const APMPBMeasurementBundle& bundle, bool isRealtime, const APMDatabaseLimits& limits,
                      APMError* error);
    std::optional<std::vector<APMQueuedBundle>> queryBundlesWithCountLimit(std::int64_t countLimit,
                                                                           std::int64_t sizeLimit, APMError* error);
    std::optional<std::vector<APMQueuedBundle>> queryBundlesWithRowIDs(const rt::Value::Array& rowIDs,
                                                                       APMError* error);
    bool deleteBundlesWithRowIDs(const rt::Value::Array& rowIDs, APMError* error);
    bool incrementRetryCounterForBundlesWithIDs(const rt::Value::Array& rowIDs, APMError* error);
    // YES: stale rows deleted; NO: not due; nothing: the deletion failed.
    std::optional<bool> maybeDeleteStaleData(const APMDatabaseLimits& limits, APMError* error);
    bool deleteStaleBundlesOlderThanMaxAge(double maxAge, APMError* error);
    std::optional<rt::Value> queryLatestBundleTime(APMError* error);
    std::optional<rt::Value> containsRealtimeBundlesWithError(APMError* error);

    // Event aggregates.
    std::optional<rt::Value> publicEventCount(APMError* error);
    std::optional<std::vector<APMEventAggregates>> allEventAggregates(APMError* error);
    std::optional<APMEventAggregates> eventAggregatesWithName(const std::string& name, APMError* error);
    bool updateEventAggregates(const APMEventAggregates* aggregates, APMError* error);
    bool clearCurrentSessionCounts(APMError* error);

    // User attributes.
    std::optional<rt::Value> publicUserAttributeCount(APMError* error);
    std::optional<rt::Value> userAttributeCountForOrigin(const std::string& origin, APMError* error);
    std::optional<rt::Value> containsUserAttributeWithName(const std::string& name, APMError* error);
    std::optional<APMUserAttribute> userAttributeWithName(const std::string& name, APMError* error);
    std::optional<std::vector<APMUserAttribute>> allLifetimeValueUserAttributes(APMError* error);
    std::optional<std::vector<APMUserAttribute>> userAttributesIncludingInternal(bool includingInternal,
                                                                                 APMError* error);
    bool updateUserAttribute(const APMUserAttribute* attribute, APMError* error);
    bool deleteUserAttributeWithName(const std::string& name, APMError* error);
    // Changes whenever the user attributes may have changed (see
    // APMRawEventsTally); nothing when the database cannot tell.
    std::optional<std::uint64_t> userAttributesGeneration();

    // Audience filters and results. Lists hold records of any kind: the
    // checks refuse the wrong ones.
    using AudienceFilterList = std::vector<std::shared_ptr<const APMAudienceFilter>>;
    std::optional<std::vector<std::int64_t>> allAudienceIDs(APMError* error);
    std::optional<std::vector<APMEventFilter>> eventFiltersForEventName(const std::string& name, APMError* error);
    std::optional<std::vector<APMPropertyFilter>> propertyFiltersForPropertyName(const std::string& name,
                                                                                 APMError* error);
    std::optional<std::map<std::int64_t, std::vector<std::int64_t>>> allSessionScopedFilters(APMError* error);
    bool updateEventFilters(const AudienceFilterList& filters, APMError* error);
    bool updatePropertyFilters(const AudienceFilterList& filters, APMError* error);
    bool deleteEventFilters(const AudienceFilterList& filters, APMError* error);
    bool deletePropertyFilters(const AudienceFilterList& filters, APMError* error);
    bool deleteAllEventFilters(APMError* error);
    bool deleteAllPropertyFilters(APMError* error);
    std::optional<std::map<std::int64_t, APMFilterResult>> allFilterResults(APMError* error);
    std::optional<APMFilterResult> filterResultForAudienceID(std::int32_t audienceID, APMError* error);
    bool updateFilterResults(const std::vector<std::shared_ptr<const APMFilterResult>>& results, APMError* error);
    bool deleteFilterResults(const std::vector<std::shared_ptr<const APMFilterResult>>& results, APMError* error);

    // Purchases and subscriptions.
    std::optional<bool> insertIfNotDuplicatePurchaseFingerprint(const std::string& fingerprint, APMError* error);
    std::optional<bool> insertIfNotDuplicateSubscriptionID(const std::string& subscriptionID, APMError* error);
    std::optional<std::int64_t> deleteSubscriptionsOverLimit(APMError* error);

    // Conditional user properties.
    std::optional<APMConditionalUserProperty> conditionalUserPropertyWithName(const std::string& name,
                                                                              APMError* error);
    bool updateConditionalUserProperty(const APMConditionalUserProperty* property, APMError* error);
    bool deleteConditionalUserPropertyWithName(const std::string& name, APMError* error);
    std::optional<std::vector<APMConditionalUserProperty>> conditionalUserPropertiesWithCondition(
        const std::string& condition, const rt::Value::Array& parameterValues, APMError* error);
    std::optional<std::vector<APMConditionalUserProperty>> timedOutConditionalUserPropertiesWithError(APMError* error);
    std::optional<std::vector<APMConditionalUserProperty>> expiredConditionalUserPropertiesWithError(APMError* error);
    std::optional<std::vector<APMConditionalUserProperty>> triggeredConditionalUserPropertiesWithEventName(
        const std::string& eventName, APMError* error);
    // Names that begin with the prefix and origins equal to the one given
    // (matched literally: "_" and "%" are plain characters here).
    std::optional<std::vector<APMConditionalUserProperty>> conditionalUserPropertiesWithPrefix(
        const std::optional<std::string>& prefix, const std::optional<std::string>& origin, APMError* error);

    // Complex events.
    bool updateComplexEventForAudienceEvaluationWithEventID(std::int64_t eventID, std::int64_t childEventCount,
                                                            const APMEventRecord* mainEvent, APMError* error);
    // The stored main event's wire message and its children count.
    std::optional<std::pair<std::unique_ptr<APMPBEvent>, std::int64_t>> mainEventAndChildCountPairWithEventID(
        std::int64_t eventID, APMError* error);
    bool deleteComplexEventForAudienceEvaluationWithEventID(std::int64_t eventID, APMError* error);

    // The value columns (user_attributes.value, conditional_properties.value)
    // are declared BLOB but keep a value in SQLite's own storage class: a
    // string as TEXT, a double as REAL, anything else as the INTEGER of its
    // int64 value. Reading back, TEXT, REAL and INTEGER give the matching
    // value; other column contents give nothing (logged).
    static rt::Value columnValueFromValue(const APMValue& value);
    static std::optional<APMValue> valueFromColumnValue(const rt::Value& columnValue);

    APMSqliteStore* store() const { return store_.get(); }
    const std::shared_ptr<APMDatabaseBookkeeping>& bookkeeping() const { return bookkeeping_; }
    const std::string& databasePath() const { return databasePath_; }

private:
    double now() const;
    std::optional<std::vector<APMUserAttribute>> userAttributesForQuery(const std::string& query,
                                                                        const rt::Value::Array& parameters,
                                                                        bool allMustRead, APMError* error);
    std::optional<APMConditionalUserProperty> conditionalUserPropertyFromRow(const APMRecord& row, APMError* error);
    std::optional<std::vector<APMQueuedBundle>> queuedBundlesForQuery(const std::string& query,
                                                                      const rt::Value::Array& parameters,
                                                                      std::optional<std::int64_t> sizeLimit,
                                                                      APMError* error);

    explicit APMDatabase(std::shared_ptr<APMDatabaseBookkeeping> bookkeeping) : bookkeeping_(std::move(bookkeeping)) {}

    // A raw-events write failed: the tally may count a row SQLite undid.
    template <class T>
    T forgetRawEventsTallyUnless(T result) {
        if (!result && rawEventsTally_) rawEventsTally_->forget();
        return result;
    }
    void closeRawEventsTally() { rawEventsTally_.reset(); }

    std::unique_ptr<APMSqliteStore> store_;
    // Counts the stores opened: a group whose store went (a reset) has
    // nothing left to commit.
    std::uint64_t storeGeneration_ = 0;
    // Hooked on store_'s connection: declared after it, so that it goes first.
    std::unique_ptr<APMRawEventsTally> rawEventsTally_;
    std::shared_ptr<APMDatabaseBookkeeping> bookkeeping_;
    std::string databasePath_;
    APMError lastTableError_;
    bool lastTableErrorMeansUnfit_ = false;
};

template <class T>
std::optional<std::vector<T>> APMDatabase::allDataTypesFromTableWithName(
    const std::string& tableName, std::int64_t tableLimit, APMError* error,
    const CreateDataTypeBlock<T>& createDataTypeBlock) {
    if (!createDataTypeBlock) {
        APMSetError(error, 1, "Received nil block to get all data types");
        return std::nullopt;
    }
    auto rows = store_->recordsForQuery(
        "SELECT rowid, * FROM " + tableName + " ORDER BY rowid LIMIT " + std::to_string(tableLimit), {}, error);
    if (!rows) return std::nullopt;
    std::vector<T> objects;
    for (const auto& row : *rows) {
        if (auto object = createDataTypeBlock(row, error)) objects.push_back(std::move(*object));
    }
    return objects;
}

template <class T>
std::optional<std::vector<T>> APMDatabase::dataTypesFromTableWithName(
    const std::string& tableName, const std::string& columnName, const std::optional<rt::Value>& columnValue,
    APMError* error, const CreateDataTypeBlock<T>& createDataTypeBlock) {
    if (tableName.empty()) {
        APMSetError(error, 1, "Received empty table name to create data type from table");
        return std::nullopt;
    }
    if (columnName.empty()) {
        APMSetError(error, 1, "Received empty column name to create data type from table");
        return std::nullopt;
    }
    if (!columnValue) {
        APMSetError(error, 1, "Received nil column value to create data type from table");
        return std::nullopt;
    }
    if (!createDataTypeBlock) {
        APMSetError(error, 2, "Received nil block to create data type from table");
        return std::nullopt;
    }
    auto rows = store_->recordsForQuery("SELECT rowid, * FROM " + tableName + " WHERE " + columnName + " = ?",
                                        rt::Value::Array{*columnValue}, error);
    if (!rows) return std::nullopt;
    std::vector<T> objects;
    for (const auto& row : *rows) {
        if (auto object = createDataTypeBlock(row, error)) objects.push_back(std::move(*object));
    }
    if (!rows->empty() && objects.empty()) {
        APMSetError(error, 2, "Failed to initialize data types from dictionaries");
        return std::nullopt;
    }
    return objects;
}
