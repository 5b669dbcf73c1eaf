/*
 * Runs APMDatabase against a real SQLite file named by kName. Each test opens the file through
 * initWithDatabaseName and checks one area: the full schema, the single app_metadata row, upkeep
 * of older or foreign layouts, reset, the row cap, transaction reporting or value storage classes.
 * Older layouts are planted first with raw(). raw() writes through its own sqlite3 connection and
 * closes it, so the database under test opens a file it did not create. The resulting schema is
 * read back by a separate Python process, apart from the store's own column readers.
 */
#include <sqlite3.h>

#include <cstdio>
#include <fstream>

#include "StorageTestSupport.h"
#include "analytics/storage/APMDatabase.h"
#include "analytics/foundation/APMFileUtil.h"

namespace {

using storagetest::StorageTest;

// A single file name used by every test. path() resolves it through APMMeasurementDataPath, so the
// code under test and the raw helpers work on the same file.
constexpr const char* kName = "measurement.sql";

// Adds helpers that reach the database file without going through APMDatabase. They are used to
// plant layouts before an open and to read the schema after it.
class APMDatabaseTest : public StorageTest {
protected:
    // The optional from APMMeasurementDataPath is dereferenced directly, so the tests need that
    // path to resolve.
    std::string path() const { return *APMMeasurementDataPath(kName); }

    void raw(const std::string& sql) {
        // sqlite3_open creates the file but not its folders, so the parent directories are made
        // first.
        std::filesystem::create_directories(std::filesystem::path(path()).parent_path());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
        char* message = nullptr;
        // sqlite3_exec runs every semicolon-separated statement in the text, so one call plants a
        // whole layout. On failure, the SQLite message is appended to the assertion output.
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
        // The planting connection is closed before the code under test opens the file, so no
        // second handle stays on it.
        sqlite3_close(db);
    }

    // Reads the file's schema with Python's own sqlite3 module: one line per
    // column, "table|column|type|notnull|pk", tables and columns in order.
    std::string schemaByPython() const {
        // The script goes to the fixture's temporary area so it does not land beside the database.
        const std::string script = tempPath("schema.py").string();
        {
            // The inner scope closes the stream, flushing the script to disk before python3 reads
            // it.
            std::ofstream out(script);
            out << "import sqlite3, sys\n"
                   "db = sqlite3.connect(sys.argv[1])\n"
                   "tables = [r[0] for r in db.execute(\"SELECT name FROM sqlite_master WHERE type='table' ORDER BY name\")]\n"
                   "for t in tables:\n"
                   "    for c in db.execute('PRAGMA table_info(%s)' % t):\n"
                   "        print('%s|%s|%s|%d|%d' % (t, c[1], c[2], c[3], c[5]))\n";
        }
        // Both the script path and the database path are single-quoted for the shell that popen
        // starts.
        const std::string command = "python3 '" + script + "' '" + path() + "'";
        std::string output;
        // If popen fails, output stays empty and the schema comparison fails instead of the test
        // crashing.
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[512];
            while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
            pclose(pipe);
        }
        // The output is every printed line concatenated, each ending in a newline, in the format
        // the expected text uses.
        return output;
    }
};

// A fresh file must get each table with exact types, NOT NULL flags and key positions, plus one
// metadata row with zeroed bundle fields.
TEST_F(APMDatabaseTest, NewDatabaseHasTheSchemaAndTheMetadataRow) {
    APMError error;
    auto database = APMDatabase::initWithDatabaseName(kName, nullptr, &error);
    ASSERT_TRUE(database) << error.description;
    // Tables are in name order and columns in declaration order. For example, event_filters and
    // property_filters show audience_id at key position 1 and filter_id at 2, a composite key.
    // queue and raw_events show no key column at all.
    EXPECT_EQ(schemaByPython(),
              "app_metadata|last_bundle_index|INTEGER|1|0\n"
              "app_metadata|last_bundle_end_timestamp|REAL|1|0\n"
              "app_metadata|last_bundle_start_timestamp|REAL|0|0\n"
              "app_metadata|day|INTEGER|0|0\n"
              "app_metadata|daily_conversions_count|INTEGER|0|0\n"
              "app_metadata|daily_events_count|INTEGER|0|0\n"
              "app_metadata|daily_public_events_count|INTEGER|0|0\n"
              "app_metadata|daily_error_events_count|INTEGER|0|0\n"
              "app_metadata|remote_config_data|BLOB|0|0\n"
              "app_metadata|remote_config_timestamp|REAL|0|0\n"
              "app_metadata|daily_real_time_conversion_events_count|INTEGER|0|0\n"
              "app_metadata|daily_real_time_dcu_events_count|INTEGER|0|0\n"
              "audience_filter_values|audience_id|INTEGER|1|1\n"
              "audience_filter_values|current_results|BLOB|0|0\n"
              "audience_filter_values|previous_results|BLOB|0|0\n"
              "conditional_properties|name|TEXT|1|1\n"
              "conditional_properties|origin|TEXT|1|0\n"
              "conditional_properties|value|BLOB|1|0\n"
              "conditional_properties|creation_timestamp|REAL|1|0\n"
              "conditional_properties|active|INTEGER|1|0\n"
              "conditional_properties|trigger_timeout|REAL|1|0\n"
              "conditional_properties|triggered_timestamp|REAL|1|0\n"
              "conditional_properties|time_to_live|REAL|1|0\n"
              "conditional_properties|trigger_event_name|TEXT|0|0\n"
              "conditional_properties|timed_out_event|BLOB|0|0\n"
              "conditional_properties|triggered_event|BLOB|0|0\n"
              "conditional_properties|expired_event|BLOB|0|0\n"
              "event_filters|audience_id|INTEGER|1|1\n"
              "event_filters|filter_id|INTEGER|1|2\n"
              "event_filters|event_name|TEXT|1|0\n"
              "event_filters|data|BLOB|1|0\n"
              "event_filters|session_scoped|INTEGER|0|0\n"
              "events|name|TEXT|1|1\n"
              "events|lifetime_count|INTEGER|1|0\n"
              "events|current_bundle_count|INTEGER|1|0\n"
              "events|last_fire_timestamp|REAL|1|0\n"
              "events|last_bundled_timestamp|REAL|0|0\n"
              "events|last_sampled_complex_event_id|INTEGER|0|0\n"
              "events|last_sampling_rate|INTEGER|0|0\n"
              "events|last_exempt_from_sampling|INTEGER|0|0\n"
              "events|last_bundled_day|INTEGER|0|0\n"
              "events|current_session_count|INTEGER|0|0\n"
              "main_event_params|event_id|INTEGER|1|1\n"
              "main_event_params|children_to_process|INTEGER|1|0\n"
              "main_event_params|main_event|BLOB|1|0\n"
              "property_filters|audience_id|INTEGER|1|1\n"
              "property_filters|filter_id|INTEGER|1|2\n"
              "property_filters|property_name|TEXT|1|0\n"
              "property_filters|data|BLOB|1|0\n"
              "property_filters|session_scoped|INTEGER|0|0\n"
              "purchase_transactions|fingerprint|TEXT|1|1\n"
              "queue|data|BLOB|1|0\n"
              "queue|bundle_end_timestamp|REAL|1|0\n"
              "queue|is_realtime|INTEGER|0|0\n"
              "queue|retry_count|INTEGER|0|0\n"
              "raw_events|name|TEXT|1|0\n"
              "raw_events|timestamp|REAL|1|0\n"
              "raw_events|metadata_fingerprint|INTEGER|1|0\n"
              "raw_events|data|BLOB|1|0\n"
              "raw_events|is_realtime|INTEGER|0|0\n"
              "raw_events_metadata|metadata_fingerprint|INTEGER|1|1\n"
              "raw_events_metadata|metadata|BLOB|1|0\n"
              "subscriptions|subscription_id|TEXT|1|1\n"
              "user_attributes|name|TEXT|1|1\n"
              "user_attributes|set_timestamp|REAL|1|0\n"
              "user_attributes|value|BLOB|1|0\n"
              "user_attributes|origin|TEXT|0|0\n");

    // queryAppMetadata must find the row that opening inserted; its bundle index and both
    // timestamps start at zero.
    auto metadata = database->queryAppMetadata(&error);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->lastBundleIndex(), 0);
    EXPECT_EQ(metadata->lastBundleStartTimestamp(), 0.0);
    EXPECT_EQ(metadata->lastBundleEndTimestamp(), 0.0);
    // The metadata row sits at rowid 1. ResetLeavesAnEmptyDatabaseWithAFreshMetadataRow and
    // MetadataTableTakesOneRow both address it by that rowid.
    EXPECT_EQ(database->store()->numberForQuery("SELECT rowid FROM app_metadata", {}, nullptr), rt::Value(1));
}

// raw_events is planted with an INTEGER timestamp and no is_realtime column. Opening must rebuild
// it with a REAL timestamp, carry both rows across by column name, and add the missing nullable
// column.
TEST_F(APMDatabaseTest, OlderRawEventsLayoutIsRebuiltKeepingRows) {
    raw("CREATE TABLE raw_events (name TEXT NOT NULL, timestamp INTEGER NOT NULL, metadata_fingerprint INTEGER NOT "
        "NULL, data BLOB NOT NULL);"
        "INSERT INTO raw_events VALUES ('_e', 1700000000, 42, x'0a01');"
        "INSERT INTO raw_events VALUES ('purchase', 1700000001, 43, x'0b02');"
        "CREATE TABLE events (name TEXT NOT NULL PRIMARY KEY, lifetime_count INTEGER NOT NULL, current_bundle_count "
        "INTEGER NOT NULL, last_fire_timestamp REAL NOT NULL);"
        "INSERT INTO events VALUES ('_e', 5, 1, 1700000000.5);");
    auto database = APMDatabase::initWithDatabaseName(kName, nullptr, nullptr);
    ASSERT_TRUE(database);
    auto* store = database->store();
    // columnInfoForTableWithName maps each column name to its declared type. REAL here shows that
    // the rebuild took place.
    EXPECT_EQ(store->columnInfoForTableWithName("raw_events", nullptr)->at("timestamp"), "REAL");
    auto rows = store->recordsForQuery(
        "SELECT rowid, name, timestamp, metadata_fingerprint, data, is_realtime FROM raw_events ORDER BY rowid", {}, nullptr);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(rows->at(0).at("name"), rt::Value("_e"));
    // The planted integer 1700000000 now reads as the double 1700000000.0 under the rebuilt REAL
    // column.
    EXPECT_EQ(rows->at(0).at("timestamp"), rt::Value(1700000000.0));
    EXPECT_EQ(rows->at(0).at("metadata_fingerprint"), rt::Value(42));
    EXPECT_EQ(rows->at(0).at("data"), rt::Value(rt::Value::Bytes{0x0a, 0x01}));
    // is_realtime did not exist in the planted layout, so the carried rows hold NULL there.
    EXPECT_TRUE(rows->at(0).at("is_realtime").isNull());
    EXPECT_EQ(rows->at(1).at("name"), rt::Value("purchase"));

    // A missing add-on column reads as NULL in the old rows.
    auto events = store->recordsForQuery("SELECT lifetime_count, current_session_count FROM events", {}, nullptr);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    // The events row keeps its lifetime count of 5 through the open.
    EXPECT_EQ(events->front().at("lifetime_count"), rt::Value(5));
    EXPECT_TRUE(events->front().at("current_session_count").isNull());
}

// An unknown NOT NULL column makes the open fail with the same description ensureTableWithName
// gives. The file is then deleted and monitor codes 12047 and 12002 are reported, so the next open
// starts over with an empty user_attributes.
TEST_F(APMDatabaseTest, UnknownNotNullColumnFailsTheOpenAndDeletesTheFile) {
    raw("CREATE TABLE user_attributes (name TEXT NOT NULL PRIMARY KEY, set_timestamp REAL NOT NULL, value BLOB NOT "
        "NULL, future TEXT NOT NULL);"
        "INSERT INTO user_attributes VALUES ('_fot', 1.0, 3, 'x');");
    APMError error;
    EXPECT_FALSE(APMDatabase::initWithDatabaseName(kName, nullptr, &error));
    EXPECT_EQ(error.description, "Table contains unknown non-optional columns");
    EXPECT_FALSE(std::filesystem::exists(path()));
    // Only the presence of each code is checked, not their order or count.
    for (std::int64_t code : {12047, 12002}) EXPECT_TRUE(monitor_->hasCode(code)) << code;

    // The second open succeeds because the failed one removed the file it could not accept.
    auto database = APMDatabase::initWithDatabaseName(kName, nullptr, nullptr);
    ASSERT_TRUE(database);
    EXPECT_EQ(database->store()->rowCountForTableWithName("user_attributes", nullptr), 0);
}

// Unknown columns that allow NULL do not fail the open. The user_attributes row survives, and the
// planted raw_events, already in the current layout plus a nullable extra, keeps the extra
// column's value 9.
TEST_F(APMDatabaseTest, UnknownNullableColumnKeepsTheFile) {
    raw("CREATE TABLE user_attributes (name TEXT NOT NULL PRIMARY KEY, set_timestamp REAL NOT NULL, value BLOB NOT "
        "NULL, future TEXT);"
        "INSERT INTO user_attributes VALUES ('_fot', 1.0, 3, 'x');"
        "CREATE TABLE raw_events (name TEXT NOT NULL, timestamp REAL NOT NULL, metadata_fingerprint INTEGER NOT NULL, "
        "data BLOB NOT NULL, is_realtime INTEGER, future INTEGER);"
        "INSERT INTO raw_events VALUES ('_e', 1.5, 1, x'00', 0, 9);");
    auto database = APMDatabase::initWithDatabaseName(kName, nullptr, nullptr);
    ASSERT_TRUE(database);
    EXPECT_EQ(database->store()->rowCountForTableWithName("user_attributes", nullptr), 1);
    EXPECT_EQ(database->store()->numberForQuery("SELECT future FROM raw_events", {}, nullptr), rt::Value(9));
}

// reset must leave the metadata row back at bundle index 0 and remove the purchase row written
// here.
TEST_F(APMDatabaseTest, ResetLeavesAnEmptyDatabaseWithAFreshMetadataRow) {
    auto database = APMDatabase::initWithDatabaseName(kName, nullptr, nullptr);
    ASSERT_TRUE(database);
    // Updates the metadata row by rowid 1, the row a fresh database holds, so the index reads 7
    // before the reset.
    ASSERT_TRUE(database->store()->updateRecord({{"last_bundle_index", rt::Value(7)}}, "app_metadata", "rowid",
                                                rt::Value(1), nullptr));
    ASSERT_TRUE(database->store()->upsertRecord({{"fingerprint", rt::Value("f")}}, "purchase_transactions", nullptr));
    EXPECT_EQ(database->queryAppMetadata(nullptr)->lastBundleIndex(), 7);
    // After reset the same APMDatabase object is queried again, so reset leaves its connection
    // usable.
    ASSERT_TRUE(database->reset(nullptr));
    EXPECT_EQ(database->queryAppMetadata(nullptr)->lastBundleIndex(), 0);
    EXPECT_EQ(database->store()->rowCountForTableWithName("purchase_transactions", nullptr), 0);
}

// With 1 as the fifth argument, writing a second metadata row (rowid 2) fails with "Table is
// full". Writing rowid 1 again succeeds and replaces its index with 3.
TEST_F(APMDatabaseTest, MetadataTableTakesOneRow) {
    auto database = APMDatabase::initWithDatabaseName(kName, nullptr, nullptr);
    ASSERT_TRUE(database);
    APMError error;
    EXPECT_FALSE(database->upsertDataType({{"rowid", rt::Value(2)}, {"last_bundle_index", rt::Value(1)},
                                           {"last_bundle_end_timestamp", rt::Value(0.0)}},
                                          "app_metadata", "rowid", rt::Value(2), 1, &error));
    EXPECT_EQ(error.description, "Failed to insert data type. Table is full");
    EXPECT_TRUE(database->upsertDataType({{"rowid", rt::Value(1)}, {"last_bundle_index", rt::Value(3)},
                                          {"last_bundle_end_timestamp", rt::Value(0.0)}},
                                         "app_metadata", "rowid", rt::Value(1), 1, nullptr));
    EXPECT_EQ(database->queryAppMetadata(nullptr)->lastBundleIndex(), 3);
}

// When the callback answers false, performTransaction returns false and reports monitor code
// 12056. The transaction after it still commits.
TEST_F(APMDatabaseTest, TransactionFailureIsLogged) {
    auto database = APMDatabase::initWithDatabaseName(kName, nullptr, nullptr);
    ASSERT_TRUE(database);
    EXPECT_FALSE(database->performTransaction([] { return false; }));
    ASSERT_TRUE(monitor_->hasCode(12056));
    // The report joins the prefix "Transaction failed." to the store's own error description
    // "Transaction failed", which APMSqliteStore gives when a callback answers false.
    EXPECT_EQ(monitor_->reports.back().message, "Transaction failed. Transaction failed");
    EXPECT_TRUE(database->performTransaction([] { return true; }));
}

// columnValueFromValue must give SQLite a value whose storage class, read back with typeof(),
// matches the APMValue type. valueFromColumnValue must then turn the stored value back into the
// original.
TEST_F(APMDatabaseTest, ValueColumnsKeepTheStorageClassOfTheValue) {
    auto database = APMDatabase::initWithDatabaseName(kName, nullptr, nullptr);
    ASSERT_TRUE(database);
    auto* store = database->store();
    // Each pair holds a value and the typeof() result expected for it. The array case expects
    // "integer".
    const std::vector<std::pair<APMValue, std::string>> cases = {
        {*APMValue::initWithString(rt::Value("blue")), "text"},
        {APMValue::initWithDouble(2.5), "real"},
        {APMValue::initWithInt64(-7), "integer"},
        {*APMValue::initWithArray(rt::Value(rt::Value::Array{rt::Value(1)})), "integer"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A distinct attribute name per case (p0, p1, and so on), so each query finds exactly its
        // own row.
        const std::string name = "p" + std::to_string(i);
        ASSERT_TRUE(store->upsertRecord({{"name", rt::Value(name)},
                                         {"set_timestamp", rt::Value(1.0)},
                                         {"value", APMDatabase::columnValueFromValue(cases[i].first)}},
                                        "user_attributes", nullptr));
        auto rows = store->recordsForQuery("SELECT typeof(value) AS kind, value FROM user_attributes WHERE name = ?",
                                           {rt::Value(name)}, nullptr);
        ASSERT_TRUE(rows && rows->size() == 1);
        EXPECT_EQ(rows->front().at("kind"), rt::Value(cases[i].second)) << i;
        auto back = APMDatabase::valueFromColumnValue(rows->front().at("value"));
        ASSERT_TRUE(back);
        // An array does not survive the round trip: it is stored as an integer and reads back as
        // Int64 0.
        if (cases[i].first.isArray()) {
            EXPECT_EQ(*back, APMValue::initWithInt64(0));
        } else {
            EXPECT_EQ(*back, cases[i].first) << i;
        }
    }
}

// An empty name is refused with its own description.
TEST_F(APMDatabaseTest, EmptyNameIsRefused) {
    APMError error;
    EXPECT_FALSE(APMDatabase::initWithDatabaseName("", nullptr, &error));
    EXPECT_EQ(error.description, "Received empty database name in init");
}

}  // namespace
