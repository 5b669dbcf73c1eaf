/*
 * The front-end fixture: the engine running for real in a fresh virtual runtime inside a temporary
 * home. The constructor builds the runtime first, then installs the recording monitor, the engine
 * services, the bundle path and the recording screen-view reporter, and registers the interface
 * class. The readers reopen the controller's SQLite file and the plist files separately from the
 * engine, so tests see what was actually written. The destructor lets queued work run before the
 * runtime goes away.
 */
#include "FrontEndTestSupport.h"

#include <sqlite3.h>

#include <fstream>
#include <iterator>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/engine/APMMeasurement.h"
#include "analytics/engine/APMMeasurementEngineServices.h"
#include "analytics/foundation/APMMainBundle.h"
#include "analytics/interface/APMAnalytics.h"
#include "analytics/interface/APMClassRegistry.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/storage/APMDatabase.h"

namespace fs = std::filesystem;

namespace frontendtest {

namespace {

// A missing file, bytes that are not a plist, and a plist whose root is not a dictionary all give
// an empty dictionary.
rt::Value::Dictionary readPlistAt(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    // The extra parentheses around the first iterator keep this from parsing as a function
    // declaration.
    rt::Value::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto value = rt::Value::fromPlist(bytes);
    if (!value || !value->asDictionary()) return {};
    return *value->asDictionary();
}

// Integers, reals and text map onto values of the same kind. NULL and blobs both give an empty
// Value.
rt::Value columnValue(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER: return rt::Value(static_cast<long long>(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT: return rt::Value(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: return rt::Value(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)));
    default: return rt::Value();
    }
}

}  // namespace

// runtime_ is built in the initialiser list from home_'s path, which works because home_ is
// declared before it and so already exists.
FrontEndTest::FrontEndTest()
    : runtime_(rt::Runtime::createVirtual({.defaultsDirectory = home_.path() / "defaults"})) {
    monitor_ = analyticstest::RecordingMonitor::install(analyticstest::RecordingMonitor::silentLogger());
    // Stored events are read back as the engine's events.
    APMMeasurementEngineServices::installIfNeeded();
    APMMainBundle::current().setBundlePath(home_.path() / "bundle");
    screens_ = std::make_shared<RecordingScreenViewReporter>();
    APMScreenViewReporter::install(screens_);
    APMClassRegistry::registerClassName("RIDAzeruredu");
}

FrontEndTest::~FrontEndTest() {
    // Queued work runs first, while the runtime it was queued on still exists.
    drain();
    runtime_.reset();
}

void FrontEndTest::start(const rt::Value::Dictionary& options) {
    APMAnalytics::startWithAppID(kAppID, "fa", options);
    drain();
}

rt::Value::Dictionary FrontEndTest::readPlistFile(const fs::path& path) { return readPlistAt(path); }

// Empty when there is no shared measurement or it has no database yet, and every reader below then
// returns nothing.
fs::path FrontEndTest::databasePath() {
    auto measurement = APMMeasurement::sharedInstance();
    if (!measurement || !measurement->database()) return {};
    return measurement->database()->databasePath();
}

std::vector<StoredEvent> FrontEndTest::storedEvents() {
    std::vector<StoredEvent> out;
    const auto path = databasePath();
    if (path.empty()) return out;
    sqlite3* db = nullptr;
    // A failed open is recorded as a test failure, and reading still goes on.
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT name, timestamp, data FROM raw_events ORDER BY rowid", -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        StoredEvent row;
        row.name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        row.timestamp = sqlite3_column_double(statement, 1);
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, 2));
        auto proto = APMPBEvent::initWithBuffer(std::vector<std::uint8_t>(bytes, bytes + sqlite3_column_bytes(statement, 2)));
        // The name column is copied into field 1 of the decoded message, so the event built from
        // it carries the row's name.
        APMPBSetStringField(proto.get(), 1, row.name);
        row.event = APMEvent::initWithEventProto(*proto);
        out.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return out;
}

std::vector<std::string> FrontEndTest::storedNames() {
    std::vector<std::string> names;
    for (const auto& row : storedEvents()) {
        // For example, "UsageMinutes" and "_err" are kept, and "_cmp" is dropped. An empty name is
        // kept too.
        if (row.name.empty() || row.name[0] != '_' || row.name == "_err") names.push_back(row.name);
    }
    return names;
}

std::vector<std::int64_t> FrontEndTest::storedErrorCodes() {
    std::vector<std::int64_t> codes;
    for (const auto& row : storedEvents()) {
        if (row.name != "_err" || !row.event) continue;
        auto code = row.event->parameters().find("_err");
        // An "_err" event with no "_err" parameter adds -1, so the list keeps one entry per error
        // row.
        codes.push_back(code == row.event->parameters().end() ? -1 : code->second.int64Value());
    }
    return codes;
}

// Rows are keyed by name, and emplace keeps the first row if a name repeats. A NULL or non-text
// origin becomes an empty string.
std::map<std::string, StoredProperty> FrontEndTest::storedProperties() {
    std::map<std::string, StoredProperty> out;
    const auto path = databasePath();
    if (path.empty()) return out;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT name, origin, value, set_timestamp FROM user_attributes", -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        StoredProperty property;
        const auto origin = columnValue(statement, 1);
        property.origin = origin.asString().value_or("");
        property.value = columnValue(statement, 2);
        property.setTimestamp = sqlite3_column_double(statement, 3);
        out.emplace(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), std::move(property));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return out;
}

rt::Value::Dictionary FrontEndTest::suiteFile() {
    // The suite lives in the defaults folder as its suite name plus ".plist".
    return readPlistAt(home_.path() / "defaults" / (std::string(APMAnalytics::kSuiteName) + ".plist"));
}

// Empty when there is no shared measurement. Otherwise the plist is read from the file path of the
// persisted configuration's store.
rt::Value::Dictionary FrontEndTest::persistedConfigFile() {
    auto measurement = APMMeasurement::sharedInstance();
    if (!measurement) return {};
    return readPlistAt(measurement->persistedConfig()->store()->filePath());
}

}  // namespace frontendtest
