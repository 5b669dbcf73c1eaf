// The database operations of the event path on a real file: generic rows,
// app metadata and daily counts, bundle metadata, raw events and the queue.

#include <cstdio>
#include <fstream>

#include "DatabaseFixture.h"
#include "analytics/foundation/APMDataMD5.h"
#include "analytics/foundation/APMGzip.h"

namespace {

using storagetest::DatabaseTest;
using storagetest::TestEvent;

// Fixture for the event-path tests; its helpers build bundles of a chosen encoded size, timestamps
// in milliseconds and events with fixed origin and previous-timestamp values.
class APMDatabaseEventsTest : public DatabaseTest {
protected:
    // A bundle whose encoded form has exactly `size` bytes.
    static std::unique_ptr<APMPBMeasurementBundle> bundleOfSize(std::size_t size, std::int64_t endMilliseconds) {
        // Tries paddings 1 through size-1 and returns the first bundle whose encoded bytes number
        // exactly `size`. If no padding hits that size, it records a non-fatal failure and returns
        // nullptr.
        for (std::size_t padding = 1; padding < size; ++padding) {
            auto candidate = bundle(endMilliseconds, kAppID, padding);
            if (candidate->protoBuffer()->size() == size) return candidate;
        }
        ADD_FAILURE() << "no padding gives " << size << " bytes";
        return nullptr;
    }
    // now() counts seconds, as the day arithmetic in the metadata test shows; 1000.5 becomes
    // 1000500 ms, with any fraction of a millisecond truncated.
    std::int64_t nowMilliseconds() { return static_cast<std::int64_t>(now() * 1000); }

    std::shared_ptr<TestEvent> event(const std::string& name, double timestamp, APMParameters parameters = {}) {
        // Every event has origin "app" and a previous timestamp 5 seconds before its own;
        // event("e", 30) gets 25. The raw-event round trip checks both values.
        return std::make_shared<TestEvent>("app", name, timestamp, timestamp - 5, std::move(parameters));
    }
    // Member rather than local so that the rolled-back-transaction step of the generation test can
    // overwrite it from inside its lambda, between the loop's two reads.
    std::optional<std::uint64_t> before_;
};

// One bad-argument case: a label for failure messages, the call to make, and the code and
// description the call must leave in the error.
struct Refusal {
    const char* what;
    std::function<bool(APMDatabase&, APMError*)> call;
    std::int64_t code;
    const char* message;
};

TEST_F(APMDatabaseEventsTest, GenericRowOperationsRefuseBadArguments) {
    // Every call here must return false and set exactly the listed code and description; most
    // argument refusals use code 1, while missing rows and failed conversions use 2 or 3.
    const std::vector<Refusal> cases = {
        {"insert without table", [](APMDatabase& d, APMError* e) { return d.insertDataType({{"a", 1}}, "", e); }, 1,
         "Received empty table name for inserting"},
        {"insert empty record", [](APMDatabase& d, APMError* e) { return d.insertDataType({}, "queue", e); }, 2,
         "Failed to insert empty record"},
        {"upsert empty record",
         [](APMDatabase& d, APMError* e) { return d.upsertDataType({}, "events", "name", rt::Value("x"), 10, e); }, 1,
         "Received empty data type to upsert"},
        {"upsert without table",
         [](APMDatabase& d, APMError* e) { return d.upsertDataType({{"a", 1}}, "", "name", rt::Value("x"), 10, e); }, 1,
         "Received empty table name for checking upsert"},
        {"update empty record",
         [](APMDatabase& d, APMError* e) { return d.updateDataType({}, "events", "name", rt::Value("x"), e); }, 1,
         "Received empty data type to update"},
        {"update without table",
         [](APMDatabase& d, APMError* e) { return d.updateDataType({{"a", 1}}, "", "name", rt::Value("x"), e); }, 1,
         "Received empty table name for updating"},
        {"update missing row",
         [](APMDatabase& d, APMError* e) {
             // No row named "none" exists in events, so all the arguments are valid but the update
             // finds nothing and fails with code 2.
             return d.updateDataType({{"lifetime_count", 1}}, "events", "name", rt::Value("none"), e);
         },
         2, "Failed to update record. Item doesn't exist"},
        {"app metadata nil", [](APMDatabase& d, APMError* e) { return d.updateAppMetadata(nullptr, e); }, 3,
         "Received empty app metadata for getting dictionary representation"},
        {"daily counts nil", [](APMDatabase& d, APMError* e) { return d.updateDailyCounts(nullptr, e); }, 3,
         "Received empty daily counts for getting dictionary representation"},
        {"raw event nil", [](APMDatabase& d, APMError* e) { return d.insertRawEvent(nullptr, 1, false, e); }, 1,
         "Received empty event for inserting in the database"},
        {"stale raw events negative",
         [](APMDatabase& d, APMError* e) { return d.deleteStaleRawEventsDataOlderThanMaxAge(-1, e); }, 1,
         "Cannot delete stale raw events given negative time period"},
        {"stale bundles negative", [](APMDatabase& d, APMError* e) { return d.deleteStaleBundlesOlderThanMaxAge(-1, e); },
         1, "Cannot delete stale bundles after negative time period"},
        {"bundle empty", [](APMDatabase& d, APMError* e) { return d.insertBundle(*bundle(0, ""), false, defaultLimits(), e); }, 1,
         "Failed to insert nil bundle"},
        {"bundle without app ID", [](APMDatabase& d, APMError* e) { return d.insertBundle(*bundle(5000, ""), false, defaultLimits(), e); },
         1, "Failed to insert bundle without App ID"},
        {"bundle at 0 ms", [](APMDatabase& d, APMError* e) { return d.insertBundle(*bundle(0), false, defaultLimits(), e); }, 1,
         "Failed to insert bundle without valid timestamp"},
        {"retry no IDs", [](APMDatabase& d, APMError* e) { return d.incrementRetryCounterForBundlesWithIDs({}, e); }, 1,
         "Failed to increment retry counter"},
        {"delete no IDs", [](APMDatabase& d, APMError* e) { return d.deleteBundlesWithRowIDs({}, e); }, 3,
         "Received empty row IDs to process"},
        {"delete text ID", [](APMDatabase& d, APMError* e) { return d.deleteBundlesWithRowIDs({rt::Value("1")}, e); }, 3,
         "Received invalid type for row ID to process"},
    };
    // Each case gets a fresh APMError so a code from an earlier case cannot carry over.
    for (const auto& c : cases) {
        APMError error;
        EXPECT_FALSE(c.call(*database_, &error)) << c.what;
        EXPECT_EQ(error.code, c.code) << c.what;
        EXPECT_EQ(error.description, c.message) << c.what;
    }
    // Both the refused empty insert into queue and the refused bundle inserts targeted the queue,
    // so no row may have been written there.
    EXPECT_EQ(count("queue"), 0);

    // The block-based readers.
    APMError error;
    // A null block is refused before the table is read.
    EXPECT_FALSE(database_->allDataTypesFromTableWithName<int>("events", -1, &error, nullptr));
    EXPECT_EQ(error.description, "Received nil block to get all data types");
    // Each reader case lists: table name, column name, column value (nullopt means none), whether
    // a block is passed, expected code and expected description.
    const std::vector<std::tuple<std::string, std::string, std::optional<rt::Value>, bool, std::int64_t, std::string>>
        readers = {
            {"", "name", rt::Value("x"), true, 1, "Received empty table name to create data type from table"},
            {"events", "", rt::Value("x"), true, 1, "Received empty column name to create data type from table"},
            {"events", "name", std::nullopt, true, 1, "Received nil column value to create data type from table"},
            {"events", "name", rt::Value("x"), false, 2, "Received nil block to create data type from table"},
        };
    // Only one argument is bad in each case, so each message is checked on its own.
    for (const auto& [table, columnName, value, withBlock, code, message] : readers) {
        APMError readError;
        APMDatabase::CreateDataTypeBlock<int> block;
        // The block turns every record into 1, so with a block present only the argument checks
        // can fail the call.
        if (withBlock) block = [](const APMRecord&, APMError*) { return std::optional<int>(1); };
        EXPECT_FALSE(database_->dataTypesFromTableWithName<int>(table, columnName, value, &readError, block));
        EXPECT_EQ(readError.code, code) << message;
        EXPECT_EQ(readError.description, message);
    }
    // Rows came back, but none became an object.
    raw("INSERT INTO events (name, lifetime_count, current_bundle_count, last_fire_timestamp) VALUES ('x', 1, 1, 1)");
    // The inserted row matches name 'x', but the block returns an empty optional for it. No object
    // results, so the call fails with code 2 and does not return an empty list.
    APMError noneError;
    EXPECT_FALSE(database_->dataTypesFromTableWithName<int>(
        "events", "name", rt::Value("x"), &noneError,
        [](const APMRecord&, APMError*) { return std::optional<int>(); }));
    EXPECT_EQ(noneError.code, 2);
    EXPECT_EQ(noneError.description, "Failed to initialize data types from dictionaries");
}

TEST_F(APMDatabaseEventsTest, AppMetadataDailyCountsAndStoredConfiguration) {
    // A fresh row: today's day number after the install's midnight offset,
    // and no counts.
    auto fresh = database_->dailyCounts(nullptr);
    // dailyCounts creates a row on first read and does not return nothing.
    ASSERT_TRUE(fresh);
    const double offset = persisted_->midnightOffset();
    // Day number = floor((now - midnight offset) / 86400); with now 172800 and offset 3600 it is
    // floor(169200 / 86400) = 1.
    EXPECT_EQ(fresh->day(), static_cast<std::int32_t>(std::floor((now() - offset) / 86400)));
    EXPECT_EQ(fresh->allEventsCount(), 0);
    EXPECT_EQ(fresh->dcuRealtimeCount(), 0);

    // Day 19000 followed by six counts. The reads below show the second argument is the
    // conversions count, the fifth the error-events count and the last the real-time count.
    APMDailyCounts counts(19000, 1, 2, 3, 4, 5, 6);
    ASSERT_TRUE(database_->updateDailyCounts(&counts, nullptr));
    auto read = database_->dailyCounts(nullptr);
    EXPECT_EQ(read->day(), 19000);
    EXPECT_EQ(read->conversionsCount(), 1);
    EXPECT_EQ(read->errorEventsCount(), 4);
    EXPECT_EQ(read->dcuRealtimeCount(), 6);

    // Last bundle index 7, start 10.5 and end 20.5 must come back unchanged from the same table.
    auto metadata = APMAppMetadata::initWithLastBundleIndex(7, 10.5, 20.5);
    ASSERT_TRUE(database_->updateAppMetadata(&*metadata, nullptr));
    auto again = database_->queryAppMetadata(nullptr);
    EXPECT_EQ(again->lastBundleIndex(), 7);
    EXPECT_EQ(again->lastBundleStartTimestamp(), 10.5);
    EXPECT_EQ(again->lastBundleEndTimestamp(), 20.5);

    // The configuration.
    EXPECT_FALSE(database_->queryMeasurementConfigWithError(nullptr));
    EXPECT_FALSE(database_->lastRemoteConfigUpdateTimestamp(nullptr));
    APMError error;
    // A config with no fields at all is refused as invalid before any app ID check.
    EXPECT_FALSE(database_->updateRemoteConfig(*APMPBMeasurementConfig::initWithBuffer({}), &error));
    EXPECT_EQ(error.description, "Invalid measurement config data");
    auto withoutAppID = APMPBMeasurementConfig::initWithBuffer({});
    // Field 0 is set but field 1, the app ID, is missing, so this is refused with code 1.
    APMPBSetInt64Field(withoutAppID.get(), 0, 3);
    EXPECT_FALSE(database_->updateRemoteConfig(*withoutAppID, &error));
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.description, "Missing Rureri app ID in measurement configuration");

    // Field 1 carries the app ID and field 0 the value 42 that the read checks.
    auto config = APMPBMeasurementConfig::initWithBuffer({});
    APMPBSetStringField(config.get(), 1, kAppID);
    APMPBSetInt64Field(config.get(), 0, 42);
    // Moving the clock makes the stored update timestamp distinguishable from the fixture's start
    // time.
    advance(30);
    ASSERT_TRUE(database_->updateRemoteConfig(*config, nullptr));
    auto stored = database_->queryMeasurementConfigWithError(nullptr);
    ASSERT_TRUE(stored);
    EXPECT_EQ(APMPBGetInt64(stored.get(), 0), 42);
    // The update timestamp is the clock at the moment of the write, now() after the 30-second
    // advance.
    EXPECT_EQ(database_->lastRemoteConfigUpdateTimestamp(nullptr)->asDouble(), now());
    // The explicit success timestamp overwrites the one set by the config write.
    ASSERT_TRUE(database_->updateRemoteConfigSuccessfulTimestamp(12.5, nullptr));
    EXPECT_EQ(database_->lastRemoteConfigUpdateTimestamp(nullptr)->asDouble(), 12.5);
    // The other columns of the row are untouched by each of these.
    EXPECT_EQ(database_->queryAppMetadata(nullptr)->lastBundleIndex(), 7);
    EXPECT_EQ(database_->dailyCounts(nullptr)->day(), 19000);

    // The stored config blob is replaced with bytes that do not parse as a config, so reading
    // fails with code 2 and returns nothing.
    raw("UPDATE app_metadata SET remote_config_data = x'ffffffff'");
    APMError corrupt;
    EXPECT_FALSE(database_->queryMeasurementConfigWithError(&corrupt));
    EXPECT_EQ(corrupt.code, 2);
    EXPECT_EQ(corrupt.description, "Remote config data is corrupted");
}

// Metadata is keyed by a fingerprint of its encoded bytes; a repeated insert is a no-op, the table
// has a row cap, and metadata still referenced by raw events survives the unused-row cleanup.
TEST_F(APMDatabaseEventsTest, BundleMetadataIsStoredOnceUnderItsFingerprintUpToTheLimit) {
    auto metadata = bundle(0, kAppID);
    // Setting field 9 gives the metadata content; an entirely empty bundle is refused below with
    // code 3.
    APMPBSetStringField(metadata.get(), 9, "device");
    const auto bytes = metadata->protoBuffer()->toVector();
    // apm_64LSBMD5 over the encoded bytes yields the key that the lookups and raw events refer to.
    const std::int64_t fingerprint = apm_64LSBMD5(bytes);
    ASSERT_TRUE(database_->insertIfNotExistsRawEventMetadata(*metadata, nullptr));
    // The second insert of identical bytes succeeds without adding a row, as the count of 1 shows.
    ASSERT_TRUE(database_->insertIfNotExistsRawEventMetadata(*metadata, nullptr));
    EXPECT_EQ(count("raw_events_metadata"), 1);
    auto read = database_->queryRawEventsMetadataWithFingerprint(fingerprint, nullptr);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->protoBuffer()->toVector(), bytes);
    // A fingerprint one off finds nothing.
    EXPECT_FALSE(database_->queryRawEventsMetadataWithFingerprint(fingerprint + 1, nullptr));

    APMError error;
    // A bundle with no fields is refused with code 3.
    EXPECT_FALSE(database_->insertIfNotExistsRawEventMetadata(*APMPBMeasurementBundle::initWithBuffer({}), &error));
    EXPECT_EQ(error.code, 3);
    EXPECT_EQ(error.description, "Received empty measurement bundle metadata for getting dictionary representation");

    // Fill the table to its 100000 rows: a new fingerprint is refused, the
    // stored one still answers YES.
    raw("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
        "INSERT INTO raw_events_metadata (metadata_fingerprint, metadata) SELECT i, x'01' FROM n WHERE i != " +
        std::to_string(fingerprint));
    // The WHERE clause keeps the generated fingerprints from clashing with the stored one; the
    // assertion confirms the table reached 100000 rows.
    ASSERT_EQ(count("raw_events_metadata"), 100000);
    // Different field 9 contents give different bytes and so a new fingerprint, which the full
    // table refuses with code 2.
    APMPBSetStringField(metadata.get(), 9, "other device");
    APMError full;
    EXPECT_FALSE(database_->insertIfNotExistsRawEventMetadata(*metadata, &full));
    EXPECT_EQ(full.code, 2);
    EXPECT_EQ(full.description, "Failed to insert data type. Table is full");
    // Restoring "device" gives back the stored fingerprint; insert-if-not-exists succeeds even on
    // a full table because no row has to be added.
    APMPBSetStringField(metadata.get(), 9, "device");
    EXPECT_TRUE(database_->insertIfNotExistsRawEventMetadata(*metadata, nullptr));

    // Metadata without events goes; the one a raw event uses stays.
    ASSERT_TRUE(database_->insertRawEvent(event("_e", now()).get(), fingerprint, false, nullptr));
    ASSERT_TRUE(database_->deleteUnusedRawEventsMetadata(nullptr));
    EXPECT_EQ(count("raw_events_metadata"), 1);
    // Deleting by fingerprint removes the row even though a raw event still refers to it.
    ASSERT_TRUE(database_->deleteRawEventMetadataWithMetadataFingerprint(fingerprint, nullptr));
    EXPECT_EQ(count("raw_events_metadata"), 0);
}

TEST_F(APMDatabaseEventsTest, RawEventsRoundTripWithTheirParameters) {
    // On an empty table the emptiness flag reads 1, and neither a next fingerprint nor a latest
    // time exists.
    EXPECT_EQ(database_->isRawEventsTableEmpty(nullptr)->asInt(), 1);
    EXPECT_FALSE(database_->nextMetadataFingerprintToProcess(nullptr));
    EXPECT_FALSE(database_->queryLatestRawEventTime(nullptr));

    // An array of two dictionaries stored as an Array parameter must read back equal to this
    // value.
    const rt::Value items(rt::Value::Array{rt::Value(rt::Value::Dictionary{{"item_id", "a"}, {"price", 2.5}}),
                                           rt::Value(rt::Value::Dictionary{{"item_id", "b"}, {"quantity", 3}})});
    const APMParameters parameters = {{"text", APMValue(APMValueType::String, rt::Value("t"))},
                                      {"count", APMValue::initWithInt64(-7)},
                                      {"ratio", APMValue::initWithDouble(0.25)},
                                      {"items", APMValue(APMValueType::Array, items)}};
    // Rows 1 to 3 are: purchase (fingerprint 11, real-time, at now), _e (22, at now+1) and _s (11,
    // at now+2). Reading fingerprint 11 therefore yields rows 1 and 3.
    ASSERT_TRUE(database_->insertRawEvent(event("purchase", now(), parameters).get(), 11, true, nullptr));
    ASSERT_TRUE(database_->insertRawEvent(event("_e", now() + 1).get(), 22, false, nullptr));
    ASSERT_TRUE(database_->insertRawEvent(event("_s", now() + 2).get(), 11, false, nullptr));

    EXPECT_EQ(database_->isRawEventsTableEmpty(nullptr)->asInt(), 0);
    EXPECT_EQ(database_->containsRawEventWithMetadataFingerprint(22, nullptr)->asInt(), 1);
    EXPECT_EQ(database_->containsRawEventWithMetadataFingerprint(33, nullptr)->asInt(), 0);
    // Only the purchase event was inserted as real-time, and that one is enough for the flag to
    // read 1.
    EXPECT_EQ(database_->containsRealtimeRawEventsWithError(nullptr)->asInt(), 1);
    EXPECT_EQ(database_->queryLatestRawEventTime(nullptr)->asDouble(), now() + 2);
    // The oldest stored event decides which metadata comes next.
    EXPECT_EQ(database_->nextMetadataFingerprintToProcess(nullptr)->asInt(), 11);

    // The name lives in its own column, not in the stored message.
    auto rows = database_->store()->recordsForQuery("SELECT data FROM raw_events WHERE name = 'purchase'", {}, nullptr);
    // The name column holds "purchase", and field 1 of the stored event message is absent.
    auto stored = APMPBEvent::initWithBuffer(*rows->front().at("data").asBytes());
    EXPECT_FALSE(APMPBHasField(stored.get(), 1));

    // The second argument is the error and the third the filter; both are null, so every row for
    // fingerprint 11 is read.
    auto events = database_->rawEventsWithMetadataFingerprint(11, nullptr, nullptr);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 2u);
    const APMRawEventRecord& first = events->at(0);
    EXPECT_EQ(first.name, "purchase");
    EXPECT_EQ(first.origin, "app");
    EXPECT_EQ(first.timestamp, now());
    EXPECT_EQ(first.previousTimestamp, now() - 5);
    EXPECT_EQ(first.metadataFingerprint, 11);
    EXPECT_EQ(events->at(1).rowID, 3);
    ASSERT_EQ(first.parameters.size(), 4u);
    EXPECT_EQ(first.parameters.at("text").stringValue(), "t");
    EXPECT_EQ(first.parameters.at("count").int64Value(), -7);
    EXPECT_TRUE(first.parameters.at("ratio").isDouble());
    EXPECT_EQ(first.parameters.at("items").value(), items);

    // The caller's filter can stop the reading.
    auto one = database_->rawEventsWithMetadataFingerprint(11, nullptr,
                                                           [](std::size_t index, const APMRecord&) { return index < 1; });
    // The filter accepts only index 0, so one event comes back.
    EXPECT_EQ(one->size(), 1u);

    // Deleting up to row ID 2 removes rows 1 and 2 and leaves row 3.
    ASSERT_TRUE(database_->deleteRawEventsWithMaxRowID(2, nullptr));
    EXPECT_EQ(count("raw_events"), 1);
}

TEST_F(APMDatabaseEventsTest, RawEventRowsThatCannotBeReadAreSkippedWithTheirCodes) {
    // The event has field 2 set and one int parameter "p", but no "_o" origin parameter, which the
    // last case below depends on.
    auto withoutOrigin = APMPBEvent::initWithBuffer({});
    APMPBSetInt64Field(withoutOrigin.get(), 2, 1000);
    std::shared_ptr<NANOMessageBase> param = APMPBEventParam::initWithBuffer({});
    APMPBSetStringField(param.get(), 0, "p");
    APMPBSetInt64Field(param.get(), 2, 1);
    std::vector<APMPBObject> params{param};
    APMPBSetRepeated(withoutOrigin.get(), 0, &params);
    const auto bytes = withoutOrigin->protoBuffer()->toVector();

    // A complete record (row ID 9, fingerprint 4) around the given data, so only the data can make
    // these cases fail.
    auto row = [&](const std::vector<std::uint8_t>& data) {
        return APMRecord{{"rowid", 9}, {"name", "e"}, {"timestamp", 1.0}, {"metadata_fingerprint", 4},
                         {"data", rt::Value(data)}};
    };
    // A missing row ID, data or fingerprint, or an empty record, gives code 1. Unparseable data
    // gives code 3. A parsed event without an origin gives code 2.
    const std::vector<std::tuple<APMRecord, std::int64_t, std::string>> cases = {
        {APMRecord{}, 1, "Received empty dictionary for getting raw event data"},
        {APMRecord{{"data", rt::Value(bytes)}, {"metadata_fingerprint", 4}}, 1,
         "Unable to find row ID in the database dictionary"},
        {APMRecord{{"rowid", 1}, {"metadata_fingerprint", 4}}, 1, "Unable to find event data in the database dictionary"},
        {APMRecord{{"rowid", 1}, {"data", rt::Value(bytes)}, {"metadata_fingerprint", rt::Value()}}, 1,
         "Unable to find event metadata in the database dictionary"},
        {row({0xff, 0xff, 0xff}), 3, "Failed to parse event from data"},
        {row(bytes), 2, "Cannot create an event from database. Missing origin parameter"},
    };
    for (const auto& [input, code, message] : cases) {
        APMError error;
        EXPECT_FALSE(database_->rawEventRecordFromDictionary(input, &error)) << message;
        EXPECT_EQ(error.code, code) << message;
        EXPECT_EQ(error.description, message);
    }
    // Origin of another kind, and a parameter without a value.
    auto badOrigin = APMPBEvent::initWithMessageInfo(withoutOrigin->messageInfo());
    std::shared_ptr<NANOMessageBase> origin = APMPBEventParam::initWithBuffer({});
    APMPBSetStringField(origin.get(), 0, "_o");
    // "_o" holds an integer, so the origin parameter exists but is not a string.
    APMPBSetInt64Field(origin.get(), 2, 5);
    std::vector<APMPBObject> withBadOrigin{origin};
    APMPBSetRepeated(badOrigin.get(), 0, &withBadOrigin);
    APMError error;
    EXPECT_FALSE(database_->rawEventRecordFromDictionary(row(badOrigin->protoBuffer()->toVector()), &error));
    EXPECT_EQ(error.description, "Cannot create an event from database. Origin parameter is not a string");
    // Here the origin becomes the string "app" with its integer cleared, so it is valid. The added
    // "nothing" parameter has a name but no value, and parsing the parameters fails with code 2.
    std::shared_ptr<NANOMessageBase> empty = APMPBEventParam::initWithBuffer({});
    APMPBSetStringField(empty.get(), 0, "nothing");
    APMPBSetStringField(origin.get(), 1, "app");
    APMPBClearField(origin.get(), 2);
    std::vector<APMPBObject> withEmpty{origin, empty};
    APMPBSetRepeated(badOrigin.get(), 0, &withEmpty);
    EXPECT_FALSE(database_->rawEventRecordFromDictionary(row(badOrigin->protoBuffer()->toVector()), &error));
    EXPECT_EQ(error.code, 2);
    EXPECT_EQ(error.description, "Failed to parse event params from data");

    // A stored event lacking "_o" is skipped beside a readable one; alone it
    // makes the reading fail with code 2.
    ASSERT_TRUE(database_->store()->upsertRecord({{"name", "x"}, {"timestamp", 1.0}, {"metadata_fingerprint", 4},
                                                  {"data", rt::Value(bytes)}, {"is_realtime", 0}},
                                                 "raw_events", nullptr));
    // The row lacking "_o" is the only one under fingerprint 4, so the reading fails as a whole
    // with code 2.
    APMError alone;
    EXPECT_FALSE(database_->rawEventsWithMetadataFingerprint(4, &alone, nullptr));
    EXPECT_EQ(alone.code, 2);
    // With a readable row beside it, the unreadable row is skipped and the reading succeeds with
    // just "_e".
    ASSERT_TRUE(database_->insertRawEvent(event("_e", 2).get(), 4, false, nullptr));
    auto events = database_->rawEventsWithMetadataFingerprint(4, nullptr, nullptr);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ(events->front().name, "_e");
    // A fingerprint with no rows gives an empty list, not a failure.
    EXPECT_EQ(database_->rawEventsWithMetadataFingerprint(5, nullptr, nullptr)->size(), 0u);
}

TEST_F(APMDatabaseEventsTest, RawEventsAreTrimmedToTheStoredLimitAndByAge) {
    // A limit of 1000 against 1500 rows: the trim keeps limit - 1 = 999, so 1500 - 999 = 501 go,
    // and row IDs 1 to 501 are the oldest.
    deliverSettings({{"measurement.store.max_stored_events_per_app", "1000"}});
    raw("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
        "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data) SELECT 'e', 0, 1, x'00' FROM n");
    auto deleted = database_->deleteRawEventsOverAbsoluteLimit(limits(), nullptr);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(*deleted, 501);
    auto oldest = database_->store()->numberForQuery("SELECT MIN(rowid) FROM raw_events", {}, nullptr);
    EXPECT_EQ(oldest->asInt(), 502);

    // Stale: older than the age, or as far in the future.
    raw("DELETE FROM raw_events");
    // Fingerprint 1 is used only by the two stale events; fingerprint 2 is used by the one that
    // stays.
    raw("INSERT INTO raw_events_metadata VALUES (1, x'01'), (2, x'02')");
    const double t = now();
    // With a maximum age of 50, t-100 is too old and t+100 is as far ahead; only t-5 lies within
    // the window.
    for (const auto& [timestamp, fingerprint] : std::vector<std::pair<double, int>>{{t - 100, 1}, {t + 100, 1}, {t - 5, 2}}) {
        ASSERT_TRUE(database_->insertRawEvent(event("e", timestamp).get(), fingerprint, false, nullptr));
    }
    ASSERT_TRUE(database_->deleteStaleRawEventsDataOlderThanMaxAge(50, nullptr));
    EXPECT_EQ(count("raw_events"), 1);
    // The metadata only the stale events used went with them.
    EXPECT_EQ(count("raw_events_metadata"), 1);
}

// The row count, the latest raw-event time and the real-time indicator are
// kept in memory between writes; after every kind of write they answer as
// SQL does.
TEST_F(APMDatabaseEventsTest, RawEventFiguresAnswerAsSQLAfterEveryKindOfWrite) {
    // The database keeps these figures in memory, so each step is followed by a comparison with
    // direct SQL over the same table.
    APMSqliteStore& store = *database_->store();
    // Each step inserts with fingerprint 1 and its own timestamp and real-time flag; the outer
    // lambda builds the step, and the inner one runs it later.
    auto insert = [&](double timestamp, bool realtime) {
        return [this, timestamp, realtime] {
            ASSERT_TRUE(database_->insertRawEvent(event("e", timestamp).get(), 1, realtime, nullptr));
        };
    };
    // Runs SQL on the database's own store connection, in contrast to the raw() steps, which the
    // labels call another connection.
    auto sql = [&](const char* text) { return [&store, text] { ASSERT_TRUE(store.executeSQL(text, nullptr)); }; };
    struct Step {
        const char* what;
        std::function<void()> run;
    };
    // Trace: inserts at 10 (real-time), 30, 30 and 20 take rows 1 to 4. Deleting row 1 clears the
    // real-time flag. Deleting row 2 leaves 30 from row 3, and deleting row 3 drops the latest
    // time to 20.
    const std::vector<Step> steps = {
        {"nothing stored yet", [] {}},
        {"a real-time event", insert(10, true)},
        {"a later event", insert(30, false)},
        {"a second event at the latest time", insert(30, false)},
        {"an earlier event", insert(20, false)},
        {"the bundler takes the first row", [&] { ASSERT_TRUE(database_->deleteRawEventsWithMaxRowID(1, nullptr)); }},
        {"one of the two latest rows deleted on the connection", sql("DELETE FROM raw_events WHERE rowid = 2")},
        {"the other one too", sql("DELETE FROM raw_events WHERE rowid = 3")},
        {"a transaction rolled back",
         [&] {
             // The block returns false, so the real-time row at 99 is rolled back and must show in
             // neither figure.
             database_->performTransaction([&] {
                 insert(99, true)();
                 return false;
             });
         }},
        {"a group whose second member is rolled back to its savepoint",
         [&] {
             // Of the two transactions grouped as one, the first keeps its row at 40; the second
             // returns false and undoes only its own row at 99.
             database_->performTransactionsAsOne(2, [&] {
                 database_->performTransaction([&] {
                     insert(40, false)();
                     return true;
                 });
                 database_->performTransaction([&] {
                     insert(99, true)();
                     return false;
                 });
             });
         }},
        {"another connection adds a real-time row",
         [&] {
             // A write outside the database's own calls, which the in-memory figures must still
             // reflect.
             raw("INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) "
                 "VALUES ('x', 50, 1, x'00', 1)");
         }},
        {"an update on the connection", sql("UPDATE raw_events SET timestamp = 60, is_realtime = 0")},
        {"another connection empties the table", [&] { raw("DELETE FROM raw_events"); }},
        {"a row after that", insert(5, false)},
        {"the connection empties the table", sql("DELETE FROM raw_events")},
    };
    // The row count is what the trim over the absolute limit goes by, and
    // the trim keeps room for the event about to be written: at a limit of
    // one more than the rows nothing goes, at a limit of exactly the rows
    // the oldest one does. The trim changes the table, so it runs in a
    // transaction that is rolled back, at the end of a replay of the steps
    // up to there on an emptied table (a fresh row ID sequence): the count
    // it goes by is the one those steps kept, never one read afresh.
    auto trimAtLimit = [&](std::int64_t limit) {
        deliverSettings({{"measurement.store.max_stored_events_per_app", std::to_string(limit)}});
        return database_->deleteRawEventsOverAbsoluteLimit(limits(), nullptr).value_or(-1);
    };
    // For each prefix of the steps: empty the table, replay the steps from the first, and check
    // the figures after every step.
    for (std::size_t last = 0; last < steps.size(); ++last) {
        SCOPED_TRACE(std::string("the steps up to: ") + steps[last].what);
        raw("DELETE FROM raw_events");
        // Reads the figures once on the emptied table, so the replay starts from figures already
        // held in memory.
        database_->queryLatestRawEventTime(nullptr);
        for (std::size_t at = 0; at <= last; ++at) {
            SCOPED_TRACE(steps[at].what);
            steps[at].run();
            EXPECT_EQ(database_->queryLatestRawEventTime(nullptr),
                      store.numberForQuery("SELECT MAX(timestamp) FROM raw_events", {}, nullptr));
            EXPECT_EQ(database_->containsRealtimeRawEventsWithError(nullptr),
                      store.numberForQuery("SELECT EXISTS (SELECT 1 FROM raw_events WHERE is_realtime = 1 LIMIT 1)",
                                           {}, nullptr));
        }
        // Example: with 3 rows, a limit of 4 keeps 3 and deletes nothing, while a limit of 3 keeps
        // 2 and deletes the oldest.
        const std::int64_t rows = count("raw_events");
        // Returning false rolls back whatever the trims deleted, so the table stays as the steps
        // left it.
        database_->performTransaction([&] {
            EXPECT_EQ(trimAtLimit(rows + 1), 0) << rows << " rows";
            if (rows > 0) {
                EXPECT_EQ(trimAtLimit(rows), 1) << rows << " rows";
            }
            return false;
        });
    }
}

// Whoever remembers what it built from the user properties asks the
// generation: it must move with every way the table can change, and only
// then.
TEST_F(APMDatabaseEventsTest, UserAttributesGenerationMovesWithEveryChangeOfTheTable) {
    // Each attribute has origin "app", an int64 value and set timestamp 10.
    auto attribute = [](const char* name, std::int64_t value) {
        return *APMUserAttribute::initWithOrigin("app", name, APMValue::initWithInt64(value), 10);
    };
    struct Step {
        const char* what;
        std::function<void()> run;
        bool moves;
    };
    // `moves` says whether the generation must differ after the step; a raw-event insert or no
    // change at all must leave it as it was.
    const std::vector<Step> steps = {
        {"a property set", [&] { auto a = attribute("tier", 1); ASSERT_TRUE(database_->updateUserAttribute(&a, nullptr)); },
         true},
        {"nothing", [] {}, false},
        {"a raw event stored",
         [&] { ASSERT_TRUE(database_->insertRawEvent(event("e", 10).get(), 1, false, nullptr)); }, false},
        {"the property changed",
         [&] { auto a = attribute("tier", 2); ASSERT_TRUE(database_->updateUserAttribute(&a, nullptr)); }, true},
        {"the property deleted", [&] { ASSERT_TRUE(database_->deleteUserAttributeWithName("tier", nullptr)); }, true},
        {"a transaction rolled back after reading",
         [&] {
             // before_ is overwritten with the value read after the write inside the transaction,
             // so the rollback itself must move the generation again.
             database_->performTransaction([&] {
                 auto a = attribute("ghost", 1);
                 EXPECT_TRUE(database_->updateUserAttribute(&a, nullptr));
                 before_ = database_->userAttributesGeneration();
                 return false;
             });
         },
         true},
        {"another connection sets a property",
         [&] { raw("INSERT INTO user_attributes (name, set_timestamp, value, origin) VALUES ('rank', 10, 7, 'app')"); },
         true},
        {"the table emptied on the connection",
         [&] { ASSERT_TRUE(database_->store()->executeSQL("DELETE FROM user_attributes", nullptr)); }, true},
    };
    // Each step is judged only by whether the generation changed, not by how much.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        before_ = database_->userAttributesGeneration();
        ASSERT_TRUE(before_);
        step.run();
        const auto after = database_->userAttributesGeneration();
        ASSERT_TRUE(after);
        EXPECT_EQ(*after != *before_, step.moves);
    }
    // A database opened afresh never hands out a generation already seen.
    const auto last = database_->userAttributesGeneration();
    APMError error;
    ASSERT_TRUE(database_->reset(&error));
    EXPECT_NE(database_->userAttributesGeneration(), last);
}

// Trimming keeps the newest rows, one short of the limit, whatever the
// figures in memory were when the rows came.
TEST_F(APMDatabaseEventsTest, RawEventsOverTheLimitGoOldestFirst) {
    // One trimming case: the limit as a setting string, rows stored, rows the trim must delete,
    // and the oldest row ID left (0 when none is left).
    struct Case {
        const char* limit;
        int stored;
        std::int64_t deleted;
        std::int64_t oldestKept;
    };
    // Trace for limit 3 with 7 rows: keep 3 - 1 = 2, delete 5, oldest kept is 6. Limits 1 and 0
    // keep nothing, so all 4 rows go.
    for (const Case& c : std::vector<Case>{{"3", 2, 0, 1}, {"3", 3, 1, 2}, {"3", 7, 5, 6}, {"1", 4, 4, 0}, {"0", 4, 4, 0}}) {
        SCOPED_TRACE(std::string("limit ") + c.limit + ", stored " + std::to_string(c.stored));
        raw("DELETE FROM raw_events");
        deliverSettings({{"measurement.store.max_stored_events_per_app", c.limit}});
        // The figures are read before the rows come: half of them through
        // the database, half behind its back.
        database_->queryLatestRawEventTime(nullptr);
        for (int i = 0; i < c.stored; ++i) {
            // Odd i inserts directly with explicit row ID i+1, and even i goes through the
            // database, so the row IDs run 1 to `stored` in both kinds of insert.
            if (i % 2) {
                raw("INSERT INTO raw_events (rowid, name, timestamp, metadata_fingerprint, data) VALUES (" +
                    std::to_string(i + 1) + ", 'e', 1, 1, x'00')");
            } else {
                ASSERT_TRUE(database_->insertRawEvent(event("e", 1).get(), 1, false, nullptr));
            }
        }
        auto deleted = database_->deleteRawEventsOverAbsoluteLimit(limits(), nullptr);
        ASSERT_TRUE(deleted);
        EXPECT_EQ(*deleted, c.deleted);
        EXPECT_EQ(count("raw_events"), c.stored - c.deleted);
        auto oldest = database_->store()->numberForQuery("SELECT MIN(rowid) FROM raw_events", {}, nullptr);
        // With no row left, MIN(rowid) yields no number, and the result is compared as 0.
        EXPECT_EQ(oldest ? *oldest->asInt() : 0, c.oldestKept);
    }
}

TEST_F(APMDatabaseEventsTest, QueuedBundlesAreGzippedAndReadBackLikeTheUploader) {
    // Padding 40 gives the bundle some bulk; field 35 set to 3 is what ends up in the queue's
    // retry_count column.
    auto stored = bundle(nowMilliseconds(), kAppID, 40);
    APMPBSetInt32Field(stored.get(), 35, 3);
    ASSERT_TRUE(database_->insertBundle(*stored, true, limits(), nullptr));
    // Codes 12018 and 12016 are checked as recorded or absent; 12016 is the code the out-of-window
    // test below expects.
    EXPECT_TRUE(monitor_->hasCode(12018));
    EXPECT_FALSE(monitor_->hasCode(12016));
    EXPECT_EQ(database_->containsRealtimeBundlesWithError(nullptr)->asInt(), 1);
    EXPECT_EQ(database_->isQueuedBundleTableEmpty(nullptr)->asInt(), 0);
    // The bundle's end time in milliseconds is stored and reported in seconds.
    EXPECT_EQ(database_->queryLatestBundleTime(nullptr)->asDouble(), static_cast<double>(nowMilliseconds()) / 1000);

    // The stored blob is a standard gzip stream: Python's zlib inflates it to
    // the bundle's bytes.
    auto rows = database_->store()->recordsForQuery("SELECT data, retry_count FROM queue", {}, nullptr);
    EXPECT_EQ(rows->front().at("retry_count").asInt(), 3);
    const auto blob = *rows->front().at("data").asBytes();
    // The blob goes to a file so an external process can inflate it independently of the code
    // under test.
    const auto blobPath = tempPath("bundle.gz");
    {
        std::ofstream out(blobPath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
    }
    // zlib's wbits of 31 accepts only gzip framing, so this passes only if the blob is a gzip
    // stream and not raw deflate or zlib. The output is the hex of the inflated bytes.
    const std::string command = "python3 -c \"import sys, zlib; d = zlib.decompress(open(sys.argv[1], 'rb').read(), "
                                "31); sys.stdout.write(d.hex())\" '" + blobPath.string() + "'";
    std::string hex;
    // Output is gathered 4095 characters at a time. If the command cannot run, hex stays empty and
    // the comparison below fails.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (fgets(buffer, sizeof buffer, pipe)) hex += buffer;
        pclose(pipe);
    }
    std::string expected;
    // Builds the expected lowercase hex, two characters per byte; snprintf needs the third slot
    // for its terminator.
    for (std::uint8_t byte : stored->protoBuffer()->toVector()) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", byte);
        expected += two;
    }
    EXPECT_EQ(hex, expected);

    // Reading by row ID: inflated, parsed, retry count copied back.
    auto read = database_->queryBundlesWithRowIDs({rt::Value(1)}, nullptr);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ(read->front().rowID, 1);
    EXPECT_EQ(APMPBGetInt32(read->front().bundle.get(), 35), 3);
    EXPECT_EQ(APMPBGetString(read->front().bundle.get(), 14), kAppID);

    // Rows that cannot be inflated or parsed are skipped by both readers and
    // stay in the queue.
    const auto notABundle = *rul_dataByGzippingData({0xff, 0xff, 0xff}, nullptr);
    // Row 2 holds plain bytes that cannot be inflated, and row 3 holds the gzip stream that cannot
    // be parsed.
    ASSERT_TRUE(database_->store()->upsertRecord(
        {{"data", rt::Value(rt::Value::Bytes{1, 2, 3})}, {"bundle_end_timestamp", now()}}, "queue", nullptr));
    ASSERT_TRUE(database_->store()->upsertRecord(
        {{"data", rt::Value(notABundle)}, {"bundle_end_timestamp", now()}}, "queue", nullptr));
    // Both rows are skipped without failing the call, and they are not removed; the queue still
    // counts 3.
    auto both = database_->queryBundlesWithRowIDs({rt::Value(1), rt::Value(2), rt::Value(3)}, nullptr);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->size(), 1u);
    EXPECT_EQ(database_->queryBundlesWithCountLimit(10, 100000, nullptr)->size(), 1u);
    EXPECT_EQ(count("queue"), 3);

    // Only an explicit delete by row ID clears the unreadable rows.
    ASSERT_TRUE(database_->deleteBundlesWithRowIDs({rt::Value(2), rt::Value(3)}, nullptr));
    EXPECT_EQ(count("queue"), 1);
}

TEST_F(APMDatabaseEventsTest, UploadReadingKeepsWholeBundlesUnderTheSizeLimit) {
    // Rows 1, 2 and 3 hold bundles of exactly 300, 500 and 100 encoded bytes, in that order.
    for (std::size_t size : {300, 500, 100}) ASSERT_TRUE(database_->insertBundle(*bundleOfSize(size, nowMilliseconds()), false, limits(), nullptr));
    // Expected rows for a count limit and a size limit.
    struct Case {
        std::int64_t countLimit;
        std::int64_t sizeLimit;
        std::vector<std::int64_t> rowIDs;
    };
    // 300 + 500 exceeds 700 and the 100-byte bundle is not tried; the first
    // bundle is always taken.
    const std::vector<Case> cases = {{10, 700, {1}}, {10, 200, {1}}, {10, 900, {1, 2, 3}}, {2, 900, {1, 2}},
                                     {10, 800, {1, 2}}};
    // Trace for 800: 300 + 500 = 800 fits, and adding 100 would make 900, so rows 1 and 2. For 900
    // all three fit exactly, and a count limit of 2 stops at two rows.
    for (const auto& c : cases) {
        auto bundles = database_->queryBundlesWithCountLimit(c.countLimit, c.sizeLimit, nullptr);
        ASSERT_TRUE(bundles);
        std::vector<std::int64_t> ids;
        for (const auto& b : *bundles) ids.push_back(b.rowID);
        EXPECT_EQ(ids, c.rowIDs) << c.countLimit << " " << c.sizeLimit;
    }
    // Code 34005 must not have been recorded by these reads.
    EXPECT_FALSE(monitor_->hasCode(34005));
}

TEST_F(APMDatabaseEventsTest, BundlesOutsideTheQueueTimeAreStoredWithAWarning) {
    // 30 days = 30 × 86400 × 1000 = 2,592,000,000 ms before now.
    const std::int64_t thirtyDaysAgo = nowMilliseconds() - 30LL * 86400 * 1000;
    // The bundle is still stored, with code 12016 recorded and one row in the queue.
    ASSERT_TRUE(database_->insertBundle(*bundle(thirtyDaysAgo), false, limits(), nullptr));
    EXPECT_TRUE(monitor_->hasCode(12016));
    EXPECT_EQ(count("queue"), 1);
}

TEST_F(APMDatabaseEventsTest, RetryCounterStopsAtTheLargestCount) {
    ASSERT_TRUE(database_->insertBundle(*bundle(nowMilliseconds()), false, limits(), nullptr));
    ASSERT_TRUE(database_->insertBundle(*bundle(nowMilliseconds()), false, limits(), nullptr));
    // Row 1 starts at 5 and row 2 at 2147483647, the largest 32-bit signed value.
    raw("UPDATE queue SET retry_count = 5 WHERE rowid = 1");
    raw("UPDATE queue SET retry_count = 2147483647 WHERE rowid = 2");
    // Row 1 goes to 6, row 2 stays at 2147483647, and code 12054 is recorded for it.
    ASSERT_TRUE(database_->incrementRetryCounterForBundlesWithIDs({rt::Value(1), rt::Value(2)}, nullptr));
    auto rows = database_->store()->recordsForQuery("SELECT retry_count FROM queue ORDER BY rowid", {}, nullptr);
    EXPECT_EQ(rows->at(0).at("retry_count").asInt(), 6);
    EXPECT_EQ(rows->at(1).at("retry_count").asInt(), 2147483647);
    EXPECT_TRUE(monitor_->hasCode(12054));
    auto read = database_->queryBundlesWithCountLimit(10, 1 << 20, nullptr);
    // Row 2's retry count, read back into field 35, is still the largest value.
    EXPECT_EQ(APMPBGetInt32(read->at(1).bundle.get(), 35), 2147483647);
}

TEST_F(APMDatabaseEventsTest, StaleDataDeletionKeepsItsThreeAnswersApart) {
    const double t = now();
    // One queue row is 40 days old and one is current, so a stale deletion removes exactly one.
    raw("INSERT INTO queue (data, bundle_end_timestamp) VALUES (x'00', " + std::to_string(t - 40 * 86400) + "), (x'00', " +
        std::to_string(t) + ")");
    // Due (never done before): deletes and answers YES; within the
    // interval: NO.
    APMError error;
    // No deletion has happened before, so it is due: the old row goes, the answer is true, and the
    // time of the run is recorded.
    EXPECT_EQ(database_->maybeDeleteStaleData(limits(), &error), std::optional<bool>(true));
    EXPECT_EQ(count("queue"), 1);
    EXPECT_EQ(persisted_->lastDeleteStaleBundlesTimestamp(), t);
    // Within the interval the answer is false, and the error is left at code 0.
    EXPECT_EQ(database_->maybeDeleteStaleData(limits(), &error), std::optional<bool>(false));
    EXPECT_EQ(error.code, 0);
    // "Not due" does not stop a bundle.
    ASSERT_TRUE(database_->insertBundle(*bundle(nowMilliseconds()), false, limits(), nullptr));

    // A deletion that fails answers nothing with its error, keeps the
    // timestamp, and stops the bundle.
    advance(86401);
    // The clock is already past the interval (86401 seconds is one day and a second), so the
    // deletion runs. Dropping raw_events makes it fail: no answer, code 3 and the old timestamp
    // kept.
    raw("DROP TABLE raw_events");
    APMError failed;
    EXPECT_EQ(database_->maybeDeleteStaleData(limits(), &failed), std::nullopt);
    EXPECT_EQ(failed.code, 3);
    EXPECT_EQ(persisted_->lastDeleteStaleBundlesTimestamp(), t);
    APMError bundleError;
    // While the due deletion fails, bundle inserts are refused with the same code 3, so the queue
    // keeps its two rows.
    EXPECT_FALSE(database_->insertBundle(*bundle(nowMilliseconds()), false, limits(), &bundleError));
    EXPECT_EQ(bundleError.code, 3);
    EXPECT_EQ(count("queue"), 2);
}

}  // namespace
