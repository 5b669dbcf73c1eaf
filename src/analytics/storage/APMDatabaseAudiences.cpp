// The database operations of event counters, user properties, audiences,
// purchases, conditional user properties and complex events.

#include <cmath>
#include <set>

#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "analytics/foundation/APMNameTables.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/storage/APMDatabase.h"
#include "analytics/storage/APMRecordRules.h"
#include "analytics/storage/APMStoredEvent.h"

namespace {

// Table names used in calls to the store's helpers. Several SQL strings below spell the same table
// names out literally, so renaming a table means changing both places.
constexpr const char* kEventsTable = "events";
constexpr const char* kUserAttributesTable = "user_attributes";
constexpr const char* kEventFiltersTable = "event_filters";
constexpr const char* kPropertyFiltersTable = "property_filters";
constexpr const char* kFilterValuesTable = "audience_filter_values";
constexpr const char* kPurchasesTable = "purchase_transactions";
constexpr const char* kSubscriptionsTable = "subscriptions";
constexpr const char* kConditionalPropertiesTable = "conditional_properties";
constexpr const char* kComplexEventsTable = "main_event_params";
// Used as the row cap passed to upsertDataType and as the OFFSET in the trimming deletes. Those
// deletes keep the newest 1000 rows by rowid.
constexpr std::int64_t kRowLimit = 1000;
// The name prefix that allLifetimeValueUserAttributes matches on.
constexpr const char* kLifetimeValuePrefix = "_ltv_";

// Flag slots of the filter messages: dynamic, sequence, session scoped.
constexpr int kEventFilterFlags[3] = {5, 6, 7};
// Slot numbers read from an APMPBPropertyFilter blob, in the same order as the event filter slots
// above.
constexpr int kPropertyFilterFlags[3] = {3, 4, 5};

// Converts to long long before wrapping, so every integer column value goes through the same
// rt::Value constructor whatever std::int64_t aliases on the platform.
rt::Value number(std::int64_t value) { return rt::Value(static_cast<long long>(value)); }

// A column that is present but holds SQL NULL is treated the same as a missing column. That lets
// every accessor below fall back to its default in both cases.
const rt::Value* column(const APMRecord& row, const std::string& name) {
    auto it = row.find(name);
    return it == row.end() || it->second.isNull() ? nullptr : &it->second;
}

// Integers are returned as stored. A double is truncated toward zero by the cast, so 2.9 becomes 2
// and -2.9 becomes -2. Missing, NULL and non-numeric values give the fallback.
std::int64_t intOf(const APMRecord& row, const std::string& name, std::int64_t fallback = 0) {
    const rt::Value* value = column(row, name);
    if (!value) return fallback;
    if (auto i = value->asInt()) return *i;
    if (auto d = value->asDouble()) return static_cast<std::int64_t>(*d);
    return fallback;
}

// Only asDouble is consulted, so whatever that accessor rejects yields the fallback.
double doubleOf(const APMRecord& row, const std::string& name, double fallback = 0) {
    const rt::Value* value = column(row, name);
    return value ? value->asDouble().value_or(fallback) : fallback;
}

// A missing column, a NULL column and a non-text value all give nullopt, so callers supply their
// own default with value_or.
std::optional<std::string> stringOf(const APMRecord& row, const std::string& name) {
    const rt::Value* value = column(row, name);
    return value ? value->asString() : std::nullopt;
}

// A value stored as something other than bytes, such as text, gives nullopt rather than a
// conversion.
std::optional<std::vector<std::uint8_t>> bytesOf(const APMRecord& row, const std::string& name) {
    const rt::Value* value = column(row, name);
    if (!value || !value->asBytes()) return std::nullopt;
    return *value->asBytes();
}

// The three flags as the filter message itself carries them; all NO when
// the data does not parse.
template <class Message>
std::array<bool, 3> filterFlags(const std::vector<std::uint8_t>& data, const int (&slots)[3]) {
    // If the blob fails to parse, all three flags are false instead of failing the row. A filter
    // with unreadable data still loads, just without any of these flags set.
    auto message = Message::initWithBuffer(data);
    if (!message) return {false, false, false};
    return {APMPBGetBool(message.get(), slots[0]), APMPBGetBool(message.get(), slots[1]),
            APMPBGetBool(message.get(), slots[2])};
}

// Missing counters become 0 and missing timestamps 0.0, except last_sampling_rate, which defaults
// to 1 when absent. The error pointer is unused; the only failure is initWithName returning
// nothing.
std::optional<APMEventAggregates> eventAggregatesFromRow(const APMRecord& row, APMError*) {
    auto aggregates = APMEventAggregates::initWithName(
        stringOf(row, "name").value_or(""), static_cast<std::int32_t>(intOf(row, "lifetime_count")),
        static_cast<std::int32_t>(intOf(row, "current_bundle_count")),
        static_cast<std::int32_t>(intOf(row, "current_session_count")), doubleOf(row, "last_fire_timestamp"));
    if (!aggregates) return std::nullopt;
    aggregates->setLastBundledTimestamp(doubleOf(row, "last_bundled_timestamp"));
    // The complex event ID is set only when the column holds a value, so "never sampled" stays
    // unset rather than reading as ID 0.
    if (column(row, "last_sampled_complex_event_id")) {
        aggregates->setLastSampledComplexEventID(intOf(row, "last_sampled_complex_event_id"));
    }
    aggregates->setLastSamplingRate(static_cast<std::int32_t>(intOf(row, "last_sampling_rate", 1)));
    // Any non-zero stored value counts as exempt.
    aggregates->setLastExemptFromSampling(intOf(row, "last_exempt_from_sampling") != 0);
    aggregates->setLastBundledDay(static_cast<std::int32_t>(intOf(row, "last_bundled_day")));
    return aggregates;
}

// An empty row sets error code 3. A row whose value column is missing or cannot be converted by
// valueFromColumnValue returns nullopt without touching error.
std::optional<APMUserAttribute> userAttributeFromRow(const APMRecord& row, APMError* error) {
    if (row.empty()) {
        APMSetError(error, 3, "Received empty dictionary for getting user property");
        return std::nullopt;
    }
    const rt::Value* stored = column(row, "value");
    auto value = stored ? APMDatabase::valueFromColumnValue(*stored) : std::nullopt;
    if (!value) return std::nullopt;
    return APMUserAttribute::initWithOrigin(stringOf(row, "origin").value_or(""), stringOf(row, "name").value_or(""),
                                            *value, doubleOf(row, "set_timestamp"));
}

std::optional<APMEventFilter> eventFilterFromRow(const APMRecord& row, APMError* error) {
    if (row.empty()) {
        APMSetError(error, 3, "Received empty dictionary for getting event filter");
        return std::nullopt;
    }
    // A missing blob becomes an empty vector, which still goes through filterFlags and is kept on
    // the filter as is.
    auto data = bytesOf(row, "data").value_or(std::vector<std::uint8_t>{});
    // The flags come from parsing the stored blob, not from the table's session_scoped column. The
    // column is only written by updateEventFilters and read by allSessionScopedFilters.
    const auto flags = filterFlags<APMPBEventFilter>(data, kEventFilterFlags);
    return APMEventFilter(static_cast<std::int32_t>(intOf(row, "audience_id")),
                          static_cast<std::int32_t>(intOf(row, "filter_id")), stringOf(row, "event_name").value_or(""),
                          std::move(data), flags[2], flags[0], flags[1]);
}

std::optional<APMPropertyFilter> propertyFilterFromRow(const APMRecord& row, APMError* error) {
    if (row.empty()) {
        APMSetError(error, 3, "Received empty dictionary for getting property filter");
        return std::nullopt;
    }
    auto data = bytesOf(row, "data").value_or(std::vector<std::uint8_t>{});
    const auto flags = filterFlags<APMPBPropertyFilter>(data, kPropertyFilterFlags);
    return APMPropertyFilter(static_cast<std::int32_t>(intOf(row, "audience_id")),
                             static_cast<std::int32_t>(intOf(row, "filter_id")),
                             stringOf(row, "property_name").value_or(""), std::move(data), flags[2], flags[0],
                             flags[1]);
}

std::optional<APMFilterResult> filterResultFromRow(const APMRecord& row, APMError* error) {
    if (row.empty()) {
        APMSetError(error, 3, "Received empty dictionary for getting filter result");
        return std::nullopt;
    }
    // Both result blobs stay optional. A NULL previous_results, which updateFilterResults writes
    // for empty data, reads back as nullopt.
    return APMFilterResult(static_cast<std::int32_t>(intOf(row, "audience_id")), bytesOf(row, "current_results"),
                           bytesOf(row, "previous_results"));
}


// Returns nullopt at the first missing step: no event, no proto form, or no serialized buffer.
// updateConditionalUserProperty then leaves that column out of the record.
std::optional<std::vector<std::uint8_t>> encodedEvent(const std::shared_ptr<const APMEventRecord>& event) {
    if (!event) return std::nullopt;
    auto proto = event->protoEvent();
    if (!proto) return std::nullopt;
    auto bytes = proto->protoBuffer();
    if (!bytes) return std::nullopt;
    return bytes->toVector();
}

}  // namespace

// MARK: - Event aggregates

std::optional<rt::Value> APMDatabase::publicEventCount(APMError* error) {
    // The ESCAPE '!' makes the "_" in the pattern a literal underscore. Only names starting with
    // an actual "_" are excluded; without the escape every non-empty name would match.
    return store_->numberForQuery("SELECT count(1) FROM events WHERE name NOT LIKE '!_%' ESCAPE '!'", {}, error);
}

std::optional<std::vector<APMEventAggregates>> APMDatabase::allEventAggregates(APMError* error) {
    // Row parsing goes through eventAggregatesFromRow, with kRowLimit passed as the table helper's
    // bound.
    return allDataTypesFromTableWithName<APMEventAggregates>(kEventsTable, kRowLimit, error, eventAggregatesFromRow);
}

std::optional<APMEventAggregates> APMDatabase::eventAggregatesWithName(const std::string& name, APMError* error) {
    // An absent name and a failed query both yield nullopt. If more than one row matches, only the
    // first is returned.
    auto rows = dataTypesFromTableWithName<APMEventAggregates>(kEventsTable, "name", rt::Value(name), error,
                                                               eventAggregatesFromRow);
    if (!rows || rows->empty()) return std::nullopt;
    return rows->front();
}

bool APMDatabase::updateEventAggregates(const APMEventAggregates* aggregates, APMError* error) {
    if (!aggregates) {
        return APMCheckSuccess(false, error, 3,
                               "Received empty event aggregates object for getting dictionary representation");
    }
    // Name is the upsert key, so an empty name is refused before any record is built.
    if (aggregates->name().empty()) {
        return APMCheckSuccess(false, error, 1,
                               "Received event aggregates object with empty name for getting dictionary representation");
    }
    APMRecord record = {
        {"name", rt::Value(aggregates->name())},
        {"lifetime_count", number(aggregates->lifetimeCount())},
        {"current_bundle_count", number(aggregates->currentBundleCount())},
        {"last_fire_timestamp", rt::Value(aggregates->lastFireTimestamp())},
        {"last_bundled_timestamp", rt::Value(aggregates->lastBundledTimestamp())},
        {"last_sampling_rate", number(aggregates->lastSamplingRate())},
        {"last_exempt_from_sampling", number(aggregates->lastExemptFromSampling() ? 1 : 0)},
        {"last_bundled_day", number(aggregates->lastBundledDay())},
        {"current_session_count", number(aggregates->currentSessionCount())},
    };
    // The column is written only when an ID is set, so aggregates without one produce a record
    // without that key.
    if (auto id = aggregates->lastSampledComplexEventID()) record["last_sampled_complex_event_id"] = number(*id);
    // Keyed by name: writing aggregates for an existing name updates that row, not a second one.
    return upsertDataType(record, kEventsTable, "name", rt::Value(aggregates->name()), kRowLimit, error);
}

bool APMDatabase::clearCurrentSessionCounts(APMError* error) {
    // Resets the per-session counter on every row of the events table at once; the lifetime and
    // bundle counts are untouched.
    return store_->updateAllRecordsInTableWithName(kEventsTable, "current_session_count", number(0), error);
}

// MARK: - User attributes

std::optional<rt::Value> APMDatabase::publicUserAttributeCount(APMError* error) {
    // Same literal-underscore exclusion as publicEventCount, applied to user property names.
    return store_->numberForQuery("SELECT count(1) FROM user_attributes WHERE name NOT LIKE '!_%' ESCAPE '!'", {},
                                  error);
}

std::optional<rt::Value> APMDatabase::userAttributeCountForOrigin(const std::string& origin, APMError* error) {
    if (origin.empty()) {
        APMSetError(error, 1, "Received empty user property origin for count query");
        return std::nullopt;
    }
    // The result is the count wrapped in a Value; an empty origin fails before any query is run.
    return store_->numberForQuery("SELECT count(1) FROM user_attributes WHERE origin = ?",
                                  rt::Value::Array{rt::Value(origin)}, error);
}

std::optional<rt::Value> APMDatabase::containsUserAttributeWithName(const std::string& name, APMError* error) {
    if (name.empty()) {
        APMSetError(error, 1, "Received empty user property name for exists query");
        return std::nullopt;
    }
    // The EXISTS query yields 1 or 0 as a Value rather than a bool, so callers read it through
    // asInt.
    return store_->numberForQuery("SELECT EXISTS (SELECT 1 FROM user_attributes WHERE name = ? LIMIT 1)",
                                  rt::Value::Array{rt::Value(name)}, error);
}

std::optional<APMUserAttribute> APMDatabase::userAttributeWithName(const std::string& name, APMError* error) {
    // Returns only the first row; a missing property and a failed query both give nullopt.
    auto rows = dataTypesFromTableWithName<APMUserAttribute>(kUserAttributesTable, "name", rt::Value(name), error,
                                                             userAttributeFromRow);
    if (!rows || rows->empty()) return std::nullopt;
    return rows->front();
}

std::optional<std::vector<APMUserAttribute>> APMDatabase::userAttributesForQuery(const std::string& query,
                                                                                const rt::Value::Array& parameters,
                                                                                bool allMustRead, APMError* error) {
    // When allMustRead is true, one unreadable row discards the whole result. When false, such
    // rows are skipped. An error set by userAttributeFromRow for a skipped empty row stays in
    // error even though a list is returned.
    auto rows = store_->recordsForQuery(query, parameters, error);
    if (!rows) return std::nullopt;
    std::vector<APMUserAttribute> attributes;
    for (const auto& row : *rows) {
        auto attribute = userAttributeFromRow(row, error);
        if (!attribute) {
            if (allMustRead) return std::nullopt;
            continue;
        }
        attributes.push_back(std::move(*attribute));
    }
    return attributes;
}

std::optional<std::vector<APMUserAttribute>> APMDatabase::allLifetimeValueUserAttributes(APMError* error) {
    // The names that begin with "_ltv_", compared as text: in a LIKE pattern
    // the "_" would match any character.
    return userAttributesForQuery(
        "SELECT * FROM user_attributes WHERE substr(name, 1, length(?1)) = ?1 ORDER BY set_timestamp DESC",
        rt::Value::Array{rt::Value(kLifetimeValuePrefix)}, true, error);
}

std::optional<std::vector<APMUserAttribute>> APMDatabase::userAttributesIncludingInternal(bool includingInternal,
                                                                                         APMError* error) {
    auto attributes = allDataTypesFromTableWithName<APMUserAttribute>(kUserAttributesTable, kRowLimit, error,
                                                                      userAttributeFromRow);
    // With includingInternal set, or on failure, the loaded list is returned unfiltered.
    if (!attributes || includingInternal) return attributes;
    auto engine = APMRecordRules::current();
    const auto& aliases = APMPublicToInternalUserPropertyNames();
    std::vector<APMUserAttribute> visible;
    for (auto& attribute : *attributes) {
        const std::string& name = attribute.name();
        // Hidden: names starting with "_", names the current record rules report as having
        // reserved prefixes, and names found as keys of the APMPublicToInternalUserPropertyNames
        // table. Kept attributes are moved out of the loaded list.
        if (!name.empty() && name.front() == '_') continue;
        if (engine->hasReservedPrefixes(name) || aliases.count(name)) continue;
        visible.push_back(std::move(attribute));
    }
    return visible;
}

bool APMDatabase::updateUserAttribute(const APMUserAttribute* attribute, APMError* error) {
    if (!attribute) {
        return APMCheckSuccess(false, error, 3, "Received empty user property for getting dictionary representation");
    }
    if (attribute->origin().empty()) {
        return APMCheckSuccess(false, error, 3,
                               "Received user property with empty origin for getting dictionary representation");
    }
    if (attribute->name().empty()) {
        return APMCheckSuccess(false, error, 1,
                               "Received user property with empty name for getting dictionary representation");
    }
    // Only string values are checked for emptiness; numeric values pass regardless of their value.
    // A string whose text cannot be read is refused like an empty one.
    if (auto text = attribute->value().stringValue(); attribute->value().isString() && (!text || text->empty())) {
        return APMCheckSuccess(false, error, 1, "Received empty string value for user property");
    }
    const APMRecord record = {
        {"origin", rt::Value(attribute->origin())},
        {"name", rt::Value(attribute->name())},
        {"value", columnValueFromValue(attribute->value())},
        {"set_timestamp", rt::Value(attribute->lastSetTimestamp())},
    };
    // Keyed by name, so writing a property with an existing name replaces its origin, value and
    // timestamp.
    return upsertDataType(record, kUserAttributesTable, "name", rt::Value(attribute->name()), kRowLimit, error);
}

std::optional<std::uint64_t> APMDatabase::userAttributesGeneration() {
    // Without both the tally object and the store there is no generation to report, so nullopt is
    // returned instead of a number.
    if (!rawEventsTally_ || !store_) return std::nullopt;
    return rawEventsTally_->userAttributesGeneration(*store_);
}

bool APMDatabase::deleteUserAttributeWithName(const std::string& name, APMError* error) {
    // No empty-name check here; the delete runs with whatever name is given.
    return store_->deleteRecordFromTableWithName(kUserAttributesTable, "name", rt::Value(name), error);
}

// MARK: - Audience filters and results

std::optional<std::vector<std::int64_t>> APMDatabase::allAudienceIDs(APMError* error) {
    // UNION removes duplicates, so an audience with both event and property filters appears once.
    auto rows = store_->recordsForQuery(
        "SELECT audience_id FROM event_filters UNION SELECT audience_id FROM property_filters", {}, error);
    if (!rows) return std::nullopt;
    std::vector<std::int64_t> ids;
    for (const auto& row : *rows) {
        const rt::Value* id = column(row, "audience_id");
        // One NULL or non-integer ID fails the whole call instead of being skipped.
        if (!id || !id->asInt()) {
            APMSetError(error, 1, "Received nil audience ID for querying all audience IDs");
            return std::nullopt;
        }
        ids.push_back(*id->asInt());
    }
    return ids;
}

std::optional<std::vector<APMEventFilter>> APMDatabase::eventFiltersForEventName(const std::string& name,
                                                                                 APMError* error) {
    // An empty name is refused before querying; every filter row for the name is returned, each
    // parsed by eventFilterFromRow.
    if (name.empty()) {
        APMSetError(error, 1, "Received empty event name for getting event filters");
        return std::nullopt;
    }
    return dataTypesFromTableWithName<APMEventFilter>(kEventFiltersTable, "event_name", rt::Value(name), error,
                                                      eventFilterFromRow);
}

std::optional<std::vector<APMPropertyFilter>> APMDatabase::propertyFiltersForPropertyName(const std::string& name,
                                                                                          APMError* error) {
    if (name.empty()) {
        APMSetError(error, 1, "Received empty property name for getting property filters");
        return std::nullopt;
    }
    return dataTypesFromTableWithName<APMPropertyFilter>(kPropertyFiltersTable, "property_name", rt::Value(name),
                                                         error, propertyFilterFromRow);
}

std::optional<std::map<std::int64_t, std::vector<std::int64_t>>> APMDatabase::allSessionScopedFilters(
    APMError* error) {
    // This reads the session_scoped column, not the flag inside each blob. UNION drops duplicate
    // (audience, filter) pairs across the two tables.
    auto rows = store_->recordsForQuery(
        "SELECT audience_id, filter_id FROM event_filters WHERE session_scoped = 1 UNION SELECT audience_id, "
        "filter_id FROM property_filters WHERE session_scoped = 1",
        {}, error);
    if (!rows) return std::nullopt;
    std::map<std::int64_t, std::vector<std::int64_t>> filters;
    // Groups filter IDs under their audience. Rows (7,1), (7,2) and (9,1) give {7: [1, 2], 9:
    // [1]}. A missing column falls back to 0 through intOf.
    for (const auto& row : *rows) filters[intOf(row, "audience_id")].push_back(intOf(row, "filter_id"));
    return filters;
}

bool APMDatabase::updateEventFilters(const AudienceFilterList& filters, APMError* error) {
    if (filters.empty()) return APMCheckSuccess(false, error, 1, "Received empty event filters to update");
    // Elements are checked and written one at a time. A bad element stops the loop, but rows
    // written for earlier elements stay in the table.
    for (const auto& element : filters) {
        if (!element) {
            return APMCheckSuccess(false, error, 3, "Received empty event filter for getting dictionary representation");
        }
        // The list holds a shared base type; anything that is not an APMEventFilter is refused
        // with code 1.
        auto filter = std::dynamic_pointer_cast<const APMEventFilter>(element);
        if (!filter) return APMCheckSuccess(false, error, 1, "Received unknown data type to update event filter");
        if (filter->eventName().empty()) {
            return APMCheckSuccess(false, error, 3,
                                   "Received event filter with empty event name for getting dictionary representation");
        }
        if (filter->data().empty()) {
            return APMCheckSuccess(false, error, 3,
                                   "Received event filter with empty data for getting dictionary representation");
        }
        // session_scoped is copied out as a column so allSessionScopedFilters can select on it
        // without parsing blobs.
        const APMRecord record = {{"audience_id", number(filter->audienceID())},
                                  {"filter_id", number(filter->filterID())},
                                  {"event_name", rt::Value(filter->eventName())},
                                  {"data", rt::Value(filter->data())},
                                  {"session_scoped", number(filter->isSessionScoped() ? 1 : 0)}};
        if (!store_->upsertRecord(record, kEventFiltersTable, error)) return false;
    }
    return true;
}

bool APMDatabase::updatePropertyFilters(const AudienceFilterList& filters, APMError* error) {
    if (filters.empty()) return APMCheckSuccess(false, error, 1, "Received empty property filters to update");
    // Same one-at-a-time validate-then-write order as updateEventFilters: earlier rows stay if a
    // later element is refused.
    for (const auto& element : filters) {
        if (!element) {
            return APMCheckSuccess(false, error, 3,
                                   "Received empty property filter for getting dictionary representation");
        }
        auto filter = std::dynamic_pointer_cast<const APMPropertyFilter>(element);
        if (!filter) return APMCheckSuccess(false, error, 1, "Received unknown data type to update property filter");
        if (filter->propertyName().empty()) {
            return APMCheckSuccess(
                false, error, 3, "Received property filter with empty property name for getting dictionary representation");
        }
        if (filter->data().empty()) {
            return APMCheckSuccess(false, error, 3,
                                   "Received property filter with empty data for getting dictionary representation");
        }
        // Mirrors the event filter record with property_name in place of event_name.
        const APMRecord record = {{"audience_id", number(filter->audienceID())},
                                  {"filter_id", number(filter->filterID())},
                                  {"property_name", rt::Value(filter->propertyName())},
                                  {"data", rt::Value(filter->data())},
                                  {"session_scoped", number(filter->isSessionScoped() ? 1 : 0)}};
        if (!store_->upsertRecord(record, kPropertyFiltersTable, error)) return false;
    }
    return true;
}

namespace {

// Builds a WHERE clause from the filters' integer IDs, so no bound parameters are needed. Filters
// (3,10) and (3,11) give "(audience_id=3 AND filter_id=10) OR (audience_id=3 AND filter_id=11)".
template <class Filter>
std::optional<std::string> filterCondition(const APMDatabase::AudienceFilterList& filters, const char* emptyMessage,
                                           const char* wrongTypeMessage, APMError* error) {
    if (filters.empty()) {
        APMSetError(error, 1, emptyMessage);
        return std::nullopt;
    }
    std::string condition;
    for (const auto& element : filters) {
        // A null element also fails this cast and is reported with the wrong-type message.
        if (!std::dynamic_pointer_cast<const Filter>(element)) {
            APMSetError(error, 1, wrongTypeMessage);
            return std::nullopt;
        }
        // The separator is added before every term but the first, so the clause never starts or
        // ends with OR.
        if (!condition.empty()) condition += " OR ";
        condition += "(audience_id=" + std::to_string(element->audienceID()) +
                     " AND filter_id=" + std::to_string(element->filterID()) + ")";
    }
    return condition;
}

}  // namespace

bool APMDatabase::deleteEventFilters(const AudienceFilterList& filters, APMError* error) {
    auto condition = filterCondition<APMEventFilter>(filters, "Received empty event filters to delete",
                                                     "Received unknown type to delete event filter", error);
    // If the condition cannot be built, nothing is deleted. Otherwise the result is true whenever
    // the delete returns a value, even if no rows matched.
    return condition && store_->deleteRecordsFromTableWithName(kEventFiltersTable, *condition, {}, error);
}

bool APMDatabase::deletePropertyFilters(const AudienceFilterList& filters, APMError* error) {
    auto condition = filterCondition<APMPropertyFilter>(filters, "Received empty property filters to delete",
                                                        "Received unknown type to delete property filter", error);
    return condition && store_->deleteRecordsFromTableWithName(kPropertyFiltersTable, *condition, {}, error);
}

bool APMDatabase::deleteAllEventFilters(APMError* error) {
    // Unlike deleteEventFilters, this takes no list and needs no condition; the whole event filter
    // table is cleared.
    return store_->deleteAllRecordsFromTableWithName(kEventFiltersTable, error);
}

bool APMDatabase::deleteAllPropertyFilters(APMError* error) {
    return store_->deleteAllRecordsFromTableWithName(kPropertyFiltersTable, error);
}

std::optional<std::map<std::int64_t, APMFilterResult>> APMDatabase::allFilterResults(APMError* error) {
    // Passes -1 to the table helper in place of kRowLimit.
    auto results = allDataTypesFromTableWithName<APMFilterResult>(kFilterValuesTable, -1, error, filterResultFromRow);
    if (!results) return std::nullopt;
    std::map<std::int64_t, APMFilterResult> byAudience;
    // insert_or_assign means that if two rows share an audience ID, the later one in the list
    // wins.
    for (auto& result : *results) byAudience.insert_or_assign(result.audienceID(), std::move(result));
    return byAudience;
}

std::optional<APMFilterResult> APMDatabase::filterResultForAudienceID(std::int32_t audienceID, APMError* error) {
    // Returns the first row for the audience; none found and a failed query both give nullopt.
    auto rows = dataTypesFromTableWithName<APMFilterResult>(kFilterValuesTable, "audience_id", number(audienceID),
                                                            error, filterResultFromRow);
    if (!rows || rows->empty()) return std::nullopt;
    return rows->front();
}

bool APMDatabase::updateFilterResults(const std::vector<std::shared_ptr<const APMFilterResult>>& results,
                                      APMError* error) {
    if (results.empty()) return APMCheckSuccess(false, error, 1, "Received empty filter results to update");
    for (const auto& result : results) {
        if (!result) {
            return APMCheckSuccess(false, error, 3, "Received empty filter result for getting dictionary representation");
        }
        // Current results are required. Previous results are optional and stored as NULL when
        // absent or empty, so they read back as nullopt.
        if (!result->currentResults() || result->currentResults()->empty()) {
            return APMCheckSuccess(false, error, 3,
                                   "Received filter result with empty data for getting dictionary representation");
        }
        const auto& previous = result->previousResults();
        const APMRecord record = {
            {"audience_id", number(result->audienceID())},
            {"current_results", rt::Value(*result->currentResults())},
            {"previous_results", previous && !previous->empty() ? rt::Value(*previous) : rt::Value()}};
        if (!store_->upsertRecord(record, kFilterValuesTable, error)) return false;
    }
    return true;
}

bool APMDatabase::deleteFilterResults(const std::vector<std::shared_ptr<const APMFilterResult>>& results,
                                      APMError* error) {
    if (results.empty()) return APMCheckSuccess(false, error, 1, "Received empty filter results to delete");
    // The set removes duplicates and sorts, so IDs 5, 2, 5 produce "audience_id IN (2,5)".
    std::set<std::int64_t> ids;
    for (const auto& result : results) {
        // A null entry refuses the whole call before anything is deleted.
        if (!result) return APMCheckSuccess(false, error, 1, "Received unknown type to delete filter result");
        ids.insert(result->audienceID());
    }
    std::string list;
    for (std::int64_t id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
    // Succeeds whenever the delete returns a value, regardless of how many rows went.
    return store_->deleteRecordsFromTableWithName(kFilterValuesTable, "audience_id IN (" + list + ")", {}, error)
        .has_value();
}

// MARK: - Purchases and subscriptions

std::optional<bool> APMDatabase::insertIfNotDuplicatePurchaseFingerprint(const std::string& fingerprint,
                                                                         APMError* error) {
    // Returns true when newly inserted, false for a duplicate or an empty fingerprint, and nullopt
    // when a store call fails.
    if (fingerprint.empty()) return false;
    auto exists = store_->numberForQuery("SELECT EXISTS (SELECT 1 FROM purchase_transactions WHERE fingerprint = ? LIMIT 1)",
                                         rt::Value::Array{rt::Value(fingerprint)}, error);
    if (!exists) return std::nullopt;
    // A non-zero EXISTS result means the fingerprint is already stored, so nothing is written.
    if (exists->asInt().value_or(0) != 0) return false;
    if (!store_->upsertRecord({{"fingerprint", rt::Value(fingerprint)}}, kPurchasesTable, error)) return std::nullopt;
    // Keeps only the newest kRowLimit rows: ordered newest first, it skips 1000 rows and deletes
    // the rest. With 1003 rows, the three lowest rowids go. If this trim fails the result is
    // nullopt, although the new row was already written.
    if (!store_->deleteRecordsFromTableWithName(
            kPurchasesTable, "rowid IN (SELECT rowid FROM purchase_transactions ORDER BY rowid DESC LIMIT -1 OFFSET ?)",
            rt::Value::Array{number(kRowLimit)}, error)) {
        return std::nullopt;
    }
    return true;
}

std::optional<bool> APMDatabase::insertIfNotDuplicateSubscriptionID(const std::string& subscriptionID,
                                                                    APMError* error) {
    // Same tri-state result as the purchase variant. No trim is done here;
    // deleteSubscriptionsOverLimit does that separately.
    if (subscriptionID.empty()) return false;
    auto exists = store_->numberForQuery("SELECT EXISTS (SELECT 1 FROM subscriptions WHERE subscription_id = ? LIMIT 1)",
                                         rt::Value::Array{rt::Value(subscriptionID)}, error);
    if (!exists) return std::nullopt;
    if (exists->asInt().value_or(0) != 0) return false;
    if (!store_->upsertRecord({{"subscription_id", rt::Value(subscriptionID)}}, kSubscriptionsTable, error)) {
        return std::nullopt;
    }
    return true;
}

std::optional<std::int64_t> APMDatabase::deleteSubscriptionsOverLimit(APMError* error) {
    // The same newest-1000 trim as for purchases. It returns what the store's delete returns, and
    // nullopt on failure.
    return store_->deleteRecordsFromTableWithName(
        kSubscriptionsTable, "rowid IN (SELECT rowid FROM subscriptions ORDER BY rowid DESC LIMIT -1 OFFSET ?)",
        rt::Value::Array{number(kRowLimit)}, error);
}

// MARK: - Conditional user properties

std::optional<APMConditionalUserProperty> APMDatabase::conditionalUserPropertyFromRow(const APMRecord& row,
                                                                                      APMError* error) {
    // Fields missing from the row keep the defaults of a fresh APMConditionalUserProperty, except
    // those read through doubleOf and intOf, which become 0.
    APMConditionalUserProperty property;
    property.name = stringOf(row, "name").value_or("");
    property.origin = stringOf(row, "origin").value_or("");
    if (const rt::Value* value = column(row, "value")) property.value = valueFromColumnValue(*value);
    property.triggerTimeout = doubleOf(row, "trigger_timeout");
    property.timeToLive = doubleOf(row, "time_to_live");
    property.triggerEventName = stringOf(row, "trigger_event_name");
    // Pairs each blob column with the member it fills, so one loop decodes all three events.
    const std::pair<const char*, std::shared_ptr<const APMEventRecord>*> events[] = {
        {"triggered_event", &property.triggeredEvent},
        {"timed_out_event", &property.timedOutEvent},
        {"expired_event", &property.expiredEvent}};
    for (const auto& [name, slot] : events) {
        auto data = bytesOf(row, name);
        // A missing event blob leaves that member untouched. A blob that is present but fails to
        // parse fails the whole row with code 2.
        if (!data) continue;
        auto event = APMStoredEvent::initWithData(std::move(*data));
        if (!event) {
            APMSetError(error, 2, "Failed to parse event from data");
            return std::nullopt;
        }
        *slot = std::move(event);
    }
    property.active = intOf(row, "active") != 0;
    property.creationTimestamp = doubleOf(row, "creation_timestamp");
    property.triggeredTimestamp = doubleOf(row, "triggered_timestamp");
    return property;
}

std::optional<APMConditionalUserProperty> APMDatabase::conditionalUserPropertyWithName(const std::string& name,
                                                                                       APMError* error) {
    auto rows = dataTypesFromTableWithName<APMConditionalUserProperty>(
        kConditionalPropertiesTable, "name", rt::Value(name), error,
        [this](const APMRecord& row, APMError* rowError) { return conditionalUserPropertyFromRow(row, rowError); });
    if (!rows || rows->empty()) return std::nullopt;
    return rows->front();
}

bool APMDatabase::updateConditionalUserProperty(const APMConditionalUserProperty* property, APMError* error) {
    if (!property) {
        return APMCheckSuccess(false, error, 3,
                               "Received empty conditional user property for getting dictionary representation");
    }
    if (property->name.empty()) {
        return APMCheckSuccess(false, error, 3,
                               "Received conditional user property with empty name for getting dictionary representation");
    }
    if (property->origin.empty()) {
        return APMCheckSuccess(
            false, error, 3, "Received conditional user property with empty origin for getting dictionary representation");
    }
    // The value is required here even though conditionalUserPropertyFromRow tolerates a missing
    // one on reading.
    if (!property->value) {
        return APMCheckSuccess(false, error, 3,
                               "Received conditional user property with nil value for getting dictionary representation");
    }
    APMRecord record = {
        {"name", rt::Value(property->name)},
        {"origin", rt::Value(property->origin)},
        {"value", columnValueFromValue(*property->value)},
        {"creation_timestamp", rt::Value(property->creationTimestamp)},
        {"active", number(property->active ? 1 : 0)},
        {"trigger_timeout", rt::Value(property->triggerTimeout)},
        {"triggered_timestamp", rt::Value(property->triggeredTimestamp)},
        {"time_to_live", rt::Value(property->timeToLive)},
    };
    // The trigger event name is written only when set.
    if (property->triggerEventName) record["trigger_event_name"] = rt::Value(*property->triggerEventName);
    const std::pair<const char*, const std::shared_ptr<const APMEventRecord>*> events[] = {
        {"triggered_event", &property->triggeredEvent},
        {"timed_out_event", &property->timedOutEvent},
        {"expired_event", &property->expiredEvent}};
    for (const auto& [name, event] : events) {
        // An event is written only when encodedEvent produces bytes; a missing or unencodable
        // event leaves its column out of the record.
        if (auto data = encodedEvent(*event)) record[name] = rt::Value(std::move(*data));
    }
    // Keyed by name, like user attributes, so an existing property with the same name is updated.
    return upsertDataType(record, kConditionalPropertiesTable, "name", rt::Value(property->name), kRowLimit, error);
}

bool APMDatabase::deleteConditionalUserPropertyWithName(const std::string& name, APMError* error) {
    return store_->deleteRecordFromTableWithName(kConditionalPropertiesTable, "name", rt::Value(name), error);
}

std::optional<std::vector<APMConditionalUserProperty>> APMDatabase::conditionalUserPropertiesWithCondition(
    const std::string& condition, const rt::Value::Array& parameterValues, APMError* error) {
    // Callers that want every row pass an always-true condition, as
    // conditionalUserPropertiesWithPrefix does, because an empty one is refused.
    if (condition.empty()) {
        APMSetError(error, 1, "Received empty condition for querying a conditional user property");
        return std::nullopt;
    }
    // The condition text is pasted into the SQL, so callers must pass values through
    // parameterValues. The extra rowid column rides along in each row map.
    auto rows = store_->recordsForQuery(
        std::string("SELECT rowid, * FROM ") + kConditionalPropertiesTable + " WHERE " + condition, parameterValues,
        error);
    if (!rows) return std::nullopt;
    std::vector<APMConditionalUserProperty> properties;
    for (const auto& row : *rows) {
        auto property = conditionalUserPropertyFromRow(row, error);
        // Unlike userAttributesForQuery there is no lenient mode: one unreadable row fails the
        // whole list.
        if (!property) return std::nullopt;
        properties.push_back(std::move(*property));
    }
    return properties;
}

std::optional<std::vector<APMConditionalUserProperty>> APMDatabase::timedOutConditionalUserPropertiesWithError(
    APMError* error) {
    // Inactive properties whose age since creation exceeds trigger_timeout. Created at 100 with
    // timeout 50 and now 160: |160 - 100| = 60 > 50, so it is returned. abs also counts a clock
    // that moved backward.
    return conditionalUserPropertiesWithCondition("active=0 and abs(? - creation_timestamp) > trigger_timeout",
                                                  rt::Value::Array{rt::Value(now())}, error);
}

std::optional<std::vector<APMConditionalUserProperty>> APMDatabase::expiredConditionalUserPropertiesWithError(
    APMError* error) {
    // Active properties whose time since triggering exceeds time_to_live, measured with the same
    // abs difference against now().
    return conditionalUserPropertiesWithCondition("active=1 and abs(? - triggered_timestamp) > time_to_live",
                                                  rt::Value::Array{rt::Value(now())}, error);
}

std::optional<std::vector<APMConditionalUserProperty>> APMDatabase::triggeredConditionalUserPropertiesWithEventName(
    const std::string& eventName, APMError* error) {
    if (eventName.empty()) {
        APMSetError(error, 1, "Received nil/empty event name for querying triggered conditional user properties");
        return std::nullopt;
    }
    // The complement of the timed-out window for one event name: created at 100, timeout 50, now
    // 140 gives 40 <= 50, so it still matches. Placeholders bind in order: name first, then now().
    return conditionalUserPropertiesWithCondition(
        "active=0 and trigger_event_name=? and abs(? - creation_timestamp) <= trigger_timeout",
        rt::Value::Array{rt::Value(eventName), rt::Value(now())}, error);
}

std::optional<std::vector<APMConditionalUserProperty>> APMDatabase::conditionalUserPropertiesWithPrefix(
    const std::optional<std::string>& prefix, const std::optional<std::string>& origin, APMError* error) {
    // Compared as text, not as LIKE patterns: the caller's "_" and "%" are
    // plain characters, and case counts.
    std::string condition;
    rt::Value::Array parameters;
    // Origin comes first in both the condition and the parameter list, so the positional
    // placeholders line up.
    if (origin) {
        condition = "origin = ?";
        parameters.push_back(rt::Value(*origin));
    }
    if (prefix) {
        if (!condition.empty()) condition += " AND ";
        // The prefix is bound twice because the two unnumbered placeholders each take their own
        // value. An empty prefix gives substr of length 0, which equals "", so every name matches.
        condition += "substr(name, 1, length(?)) = ?";
        parameters.push_back(rt::Value(*prefix));
        parameters.push_back(rt::Value(*prefix));
    }
    // With neither filter given, this always-true condition returns every row.
    if (condition.empty()) condition = "1 == 1";
    return conditionalUserPropertiesWithCondition(condition, parameters, error);
}

// MARK: - Complex events

bool APMDatabase::updateComplexEventForAudienceEvaluationWithEventID(std::int64_t eventID,
                                                                     std::int64_t childEventCount,
                                                                     const APMEventRecord* mainEvent,
                                                                     APMError* error) {
    if (!mainEvent) return APMCheckSuccess(false, error, 1, "Received nil main event");
    auto proto = mainEvent->protoEvent();
    auto bytes = proto ? proto->protoBuffer() : std::nullopt;
    // The event must serialize; a missing proto and a failed buffer both end here with code 1.
    if (!bytes) return APMCheckSuccess(false, error, 1, "Cannot create the main event blob");
    const APMRecord record = {{"main_event", rt::Value(bytes->toVector())},
                              {"event_id", number(eventID)},
                              {"children_to_process", number(childEventCount)}};
    // Stores the serialized main event with the number of child events still to process, for
    // mainEventAndChildCountPairWithEventID to read back.
    return store_->upsertRecord(record, kComplexEventsTable, error);
}

std::optional<std::pair<std::unique_ptr<APMPBEvent>, std::int64_t>>
APMDatabase::mainEventAndChildCountPairWithEventID(std::int64_t eventID, APMError* error) {
    auto rows = store_->recordsForQuery(std::string("SELECT * FROM ") + kComplexEventsTable + " WHERE event_id=? LIMIT 1",
                                        rt::Value::Array{number(eventID)}, error);
    // No matching row gives nullopt without setting error; the checks below set codes 3 or 2 for
    // damaged rows.
    if (!rows || rows->empty()) return std::nullopt;
    const APMRecord& row = rows->front();
    const rt::Value* blob = column(row, "main_event");
    if (!blob) {
        APMSetError(error, 3, "Main event blob is nil in database");
        return std::nullopt;
    }
    if (!blob->asBytes()) {
        APMSetError(error, 2, "Failed to convert data to an event. Data must be a NSData instance");
        return std::nullopt;
    }
    // The stored blob must be bytes and must parse as an APMPBEvent; text or corrupt data fails
    // with code 2.
    auto proto = APMPBEvent::initWithBuffer(*blob->asBytes());
    if (!proto) {
        APMSetError(error, 2, "Failed to parse event from data");
        return std::nullopt;
    }
    const rt::Value* count = column(row, "children_to_process");
    // A missing or non-integer count is an error rather than a default of 0.
    if (!count || !count->asInt()) {
        APMSetError(error, 3, "Complex event does not have children count in database");
        return std::nullopt;
    }
    return std::make_pair(std::move(proto), *count->asInt());
}

bool APMDatabase::deleteComplexEventForAudienceEvaluationWithEventID(std::int64_t eventID, APMError* error) {
    // Removes every row with this event ID and succeeds whenever the delete returns a value.
    return store_
        ->deleteRecordsFromTableWithName(kComplexEventsTable, "event_id=?", rt::Value::Array{number(eventID)}, error)
        .has_value();
}
