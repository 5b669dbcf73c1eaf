// The controller's public operations and the reset of analytics data, on the
// virtual runtime, checked in the database file and the persisted
// configuration's file.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "MeasurementTestSupport.h"
#include "analytics/MeasurementConfigs.h"
#include "analytics/engine/APMConsentSettingsUtil.h"
#include "analytics/engine/APMEvent.h"
#include "analytics/engine/APMIdentity.h"
#include "analytics/engine/APMMeasurementDataWipe.h"
#include "analytics/engine/APMMeasurementEngineServices.h"
#include "analytics/engine/APMSessionReporter.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/storage/APMDatabase.h"
#include "analytics/foundation/APMFileUtil.h"
#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/foundation/APMScheduler.h"
#include "analytics/foundation/APMStringBit.h"
#include "runtime/Queue.h"
#include "runtime/Runtime.h"

using measurementtest::MeasurementTest;

namespace {

// Exercises the measurement controller's public calls (event logging with interceptors and
// listeners, default event parameters, user properties, session ID, purchase filtering, the
// previous first-open count) and its analytics-data reset. Each test acts through the controller,
// runs the queued work with drain(), then checks the outcome from outside: the SQLite database
// file read over a separate connection, the persisted configuration's plist file, the monitor's
// reported codes and the fake front end's recorded events and calls. The fixture installs a
// session-reporter factory before building the controller, so the controller's reporter is a
// FakeSessionReporter whose expiry a test can flip through a shared flag. ResetTest adds a fill()
// helper that puts data in every store a reset is expected to empty.
constexpr const char* kAppID = "1:123:ios:abc";
// Timestamp given to every logged event and every user attribute built here; the interceptor test
// checks that it reaches the interceptor unchanged.
constexpr double kEventTime = 1700000100.0;
// Long enough for the persisted configuration's delayed write to its file.
constexpr double kSettleSeconds = 5.0;

// Stands in for the session reporter: reporting-enabled is a plain flag that starts false, and
// expiry is read through a bool shared with the fixture, so a test's write to *sessionExpired_
// changes isSessionExpired() at once.
class FakeSessionReporter final : public APMSessionReporter {
public:
    FakeSessionReporter(std::shared_ptr<APMPersistedConfig> config, std::shared_ptr<bool> expired)
        : APMSessionReporter(std::move(config)), expired_(std::move(expired)) {}
    void setReportingEnabled(bool enabled) override { enabled_ = enabled; }
    bool isReportingEnabled() const override { return enabled_; }
    bool isSessionExpired() const override { return *expired_; }

private:
    // Shared ownership lets the factory, every reporter it builds and the fixture all read and
    // write the same bool.
    std::shared_ptr<bool> expired_;
    bool enabled_ = false;
};

class PublicOperationsTest : public MeasurementTest {
protected:
    // Order matters: services are installed and the reporter factory registered before
    // makeMeasurement(), so the new controller picks up the fake reporter; the drain lets start-up
    // work finish before the assertion checks that the database opened.
    void SetUp() override {
        APMMeasurementEngineServices::installIfNeeded();
        // Copies the shared pointer so the factory lambda owns the flag by value rather than
        // capturing the fixture.
        auto expired = sessionExpired_;
        APMSessionReporter::installFactory([expired](std::shared_ptr<APMPersistedConfig> config) {
            return std::make_shared<FakeSessionReporter>(std::move(config), expired);
        });
        measurement_ = makeMeasurement();
        drain();
        ASSERT_TRUE(measurement_ && measurement_->database());
        // Start-up work reports codes and calls of its own; clearing both here means hasCode() and
        // calls_ checks reflect only what the test body did.
        monitor_->reports.clear();
        calls_->clear();
    }

    // Applies a remote configuration built for kAppID from the given key/value settings; a failed
    // ASSERT in this void helper ends only the helper, not the calling test.
    void configure(const std::map<std::string, std::string>& settings) {
        ASSERT_TRUE(measurement_->remoteConfigInstance()->updateMeasurementConfig(
            analyticstest::configurationWithSettings(kAppID, settings).get()));
    }

    // Runs the block on the worker queue and drains.
    void onWorker(std::function<void(APMMeasurement&)> block) {
        // The block holds its own shared reference to the controller, so the controller stays
        // alive until the block has run on the worker queue.
        auto m = measurement_;
        measurement_->scheduler()->scheduleOnWorkerQueueBlockID("test", [m, block] { block(*m); });
        drain();
    }

    // Logs from the "app" origin as a public event with logging enabled, no ignoring of the
    // enabled state or interceptor, no interceptor and no screen parameters, then runs the queue
    // so the event is stored before returning.
    void logPublic(const std::string& name, rt::Value::Dictionary parameters = {}) {
        measurement_->logEventWithOrigin("app", true, name, parameters, kEventTime, true, false, false, nullptr, {});
        drain();
    }

    // Builds a user attribute stamped with kEventTime; a failed build is reported under the
    // property's name.
    static APMUserAttribute attribute(const std::string& origin, const std::string& name, const APMValue& value) {
        auto made = APMUserAttribute::initWithOrigin(origin, name, value, kEventTime);
        EXPECT_TRUE(made) << name;
        return *made;
    }
    void setProperty(const std::string& origin, const std::string& name, const APMValue& value) {
        measurement_->setUserAttribute(attribute(origin, name, value));
        drain();
    }

    // Straight from the file.
    std::vector<std::vector<std::string>> query(const std::string& sql) {
        // Opens a second connection on the database file, so checks see only what the controller
        // has committed; every column is read as text and a SQL NULL becomes an empty string.
        std::vector<std::vector<std::string>> out;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(measurement_->database()->databasePath().c_str(), &db), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const auto* text = sqlite3_column_text(statement, i);
                row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return out;
    }
    std::vector<std::string> storedEventNames() {
        std::vector<std::string> names;
        // Ordering by rowid gives the names in the order the rows were inserted.
        for (const auto& row : query("SELECT name FROM raw_events ORDER BY rowid")) names.push_back(row[0]);
        return names;
    }
    // Property name to origin.
    std::map<std::string, std::string> storedProperties() {
        std::map<std::string, std::string> properties;
        // Keyed by name, so each stored property appears once with the origin it was stored under.
        for (const auto& row : query("SELECT name, origin FROM user_attributes")) properties[row[0]] = row[1];
        return properties;
    }
    // The parameters of the last stored event.
    APMParameters lastStoredParameters() {
        // Rebuilds the newest raw event: the data blob is decoded to an event proto and the row's
        // name column is written into its field 1 before APMEvent is made from it; with no row, or
        // no event that can be made, the result is an empty parameter set.
        sqlite3* db = nullptr;
        sqlite3_open(measurement_->database()->databasePath().c_str(), &db);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT name, data FROM raw_events ORDER BY rowid DESC LIMIT 1", -1, &statement,
                           nullptr);
        APMParameters parameters;
        if (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, 1));
            auto proto = APMPBEvent::initWithBuffer(
                std::vector<std::uint8_t>(bytes, bytes + sqlite3_column_bytes(statement, 1)));
            APMPBSetStringField(proto.get(), 1, reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
            if (auto event = APMEvent::initWithEventProto(*proto)) parameters = event->parameters();
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return parameters;
    }
    // The persisted configuration as its file holds it, once written.
    rt::Value::Dictionary persistedFile() {
        // Advances the virtual clock first so the persisted configuration's delayed write has
        // reached the file; a missing or empty file gives an empty dictionary, otherwise the plist
        // must parse to a dictionary.
        advance(kSettleSeconds);
        std::ifstream file(measurement_->persistedConfig()->store()->filePath(), std::ios::binary);
        rt::Value::Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (bytes.empty()) return {};
        auto value = rt::Value::fromPlist(bytes);
        EXPECT_TRUE(value && value->asDictionary());
        return value && value->asDictionary() ? *value->asDictionary() : rt::Value::Dictionary{};
    }
    // Collects, in arrival order, the "_err" parameter of each "_err" event the front end
    // received; -1 marks such an event that lacks the parameter.
    std::vector<std::int64_t> errorEventCodes() {
        std::vector<std::int64_t> codes;
        for (const auto& event : frontEnd_->events) {
            if (event.name != "_err") continue;
            auto code = event.parameters.find("_err");
            codes.push_back(code == event.parameters.end() ? -1 : code->second.int64Value());
        }
        return codes;
    }
    // Reads the persisted configuration directly; an absent value and an empty dictionary are
    // different results that the tests tell apart.
    std::optional<rt::Value::Dictionary> defaults() {
        return measurement_->persistedConfig()->defaultEventParameters();
    }

    // Starts false, so sessions count as live until a test sets it.
    std::shared_ptr<bool> sessionExpired_ = std::make_shared<bool>(false);
    std::shared_ptr<APMMeasurement> measurement_;
};

// Keys under which the persisted configuration's file holds each value, compared against what
// persistedFile() parses.
const std::string kDefaultsKey = "/rureri/measurement/default_event_parameters";
const std::string kAppInstanceIDKey = "/rureri/measurement/app_instance_id";
const std::string kLoadTimestampKey = "/rureri/measurement/load_timestamp";

// Events and listeners.

TEST_F(PublicOperationsTest, InterceptorTakesPublicEventsInPlaceOfTheController) {
    // Records every argument the interceptor gets, so the test can show what it received in place
    // of storage.
    struct Intercepted {
        std::string origin, name;
        rt::Value::Dictionary parameters;
        double timestamp;
    };
    std::vector<Intercepted> intercepted;
    APMLogEventInterceptor interceptor = [&](const std::string& origin, const std::string& name,
                                             const rt::Value::Dictionary& parameters, double timestamp) {
        intercepted.push_back({origin, name, parameters, timestamp});
    };
    // Set before logging because the interceptor is handed the event's parameters already merged
    // with the defaults.
    measurement_->setDefaultEventParameters(rt::Value::Dictionary{{"level", rt::Value(3)}});
    const rt::Value::Dictionary screen{{"_sn", rt::Value("Home")}, {"_si", rt::Value(7)}};

    // Passes the screen dictionary as the last argument; its _sn and _si entries also end up in
    // what the interceptor receives.
    measurement_->logEventWithOrigin("app", true, "shop", {{"item", rt::Value("hat")}}, kEventTime, true, false,
                                     false, interceptor, screen);
    drain();
    ASSERT_EQ(intercepted.size(), 1u);
    EXPECT_EQ(intercepted[0].origin, "app");
    EXPECT_EQ(intercepted[0].name, "shop");
    EXPECT_EQ(intercepted[0].timestamp, kEventTime);
    // The merged set: item comes from the event, level from the defaults and _sn/_si from the
    // screen dictionary.
    EXPECT_EQ(intercepted[0].parameters, (rt::Value::Dictionary{{"item", rt::Value("hat")},
                                                                {"level", rt::Value(3)},
                                                                {"_sn", rt::Value("Home")},
                                                                {"_si", rt::Value(7)}}));
    // A taken event is neither written to raw_events nor passed to listeners.
    EXPECT_TRUE(storedEventNames().empty());
    EXPECT_TRUE(frontEnd_->notified.empty());

    // Not taken: an internal event, and a public one that ignores the interceptor.
    measurement_->logEventWithOrigin("app", false, "_internal", {}, kEventTime, true, false, false, interceptor, {});
    // The eighth argument set to true makes this call bypass the interceptor it is handed.
    measurement_->logEventWithOrigin("app", true, "shop", {}, kEventTime, true, false, true, interceptor, {});
    drain();
    EXPECT_EQ(intercepted.size(), 1u);
    // Both bypassing events are stored in the order logged, and the interceptor count stays at
    // one.
    EXPECT_EQ(storedEventNames(), (std::vector<std::string>{"_internal", "shop"}));
}

TEST_F(PublicOperationsTest, ListenersHearOnlyWhatTheRulesAllow) {
    struct Case {
        std::string origin, name;
        bool isPublic, enabled, ignoreEnabled, heard;
    };
    // Each row gives origin, name, isPublic, enabled, ignoreEnabled and whether a listener should
    // hear it: the table expects the "am" origin, the _xa and _xu names and a disabled call to go
    // unheard, while ignoreEnabled makes the disabled call heard again and the "auto" internal
    // event is heard.
    const Case cases[] = {
        {"app", "shop", true, true, false, true},         {"am", "shop", true, true, false, false},
        {"app", "_xa", false, true, false, false},        {"app", "_xu", false, true, false, false},
        {"app", "shop", true, false, false, false},       {"app", "shop", true, false, true, true},
        {"auto", "_internal", false, true, false, true},
    };
    for (const Case& c : cases) {
        frontEnd_->notified.clear();
        // Counted before each case so every case must add exactly one stored row, whatever earlier
        // cases left.
        const auto before = storedEventNames().size();
        measurement_->logEventWithOrigin(c.origin, c.isPublic, c.name, {}, kEventTime, c.enabled, c.ignoreEnabled,
                                         false, nullptr, {});
        drain();
        EXPECT_EQ(frontEnd_->notified.size(), c.heard ? 1u : 0u) << c.origin << " " << c.name;
        // The controller stores every one of them: it is enabled.
        EXPECT_EQ(storedEventNames().size(), before + 1) << c.origin << " " << c.name;
    }
}

TEST_F(PublicOperationsTest, NilEventAndUnmakeableEventAreLoggedAndNotStored) {
    // Logs a null event and an event with an empty name; both codes below must appear and nothing
    // may be stored.
    measurement_->logEvent(nullptr);
    measurement_->logEventWithOrigin("app", true, "", {}, kEventTime, true, false, false, nullptr, {});
    drain();
    EXPECT_TRUE(monitor_->hasCode(23048));
    EXPECT_TRUE(monitor_->hasCode(23219));
    EXPECT_TRUE(storedEventNames().empty());

    // A valid event afterwards is stored, so the two failures leave the controller logging.
    measurement_->logEvent(APMEvent::initWithOrigin("app", true, "ready", kEventTime, 0, APMParameters{}));
    drain();
    EXPECT_EQ(storedEventNames(), std::vector<std::string>{"ready"});
}

// Events logged back to back are stored in one transaction; a block queued
// between two of them (a user property) still runs between them, and what
// it sets applies to the later events only.
TEST_F(PublicOperationsTest, EventsInARowShareOneCommitAndKeepTheirPlaceAroundOtherWork) {
    // Traces the controller's own connection; with SQLITE_TRACE_STMT the callback's last argument
    // is each statement's SQL text, which is counted by exact string.
    sqlite3* handle = measurement_->database()->store()->sqliteHandle();
    std::map<std::string, int> statements;
    // The lambda captures nothing so it converts to the C function pointer the API needs; the map
    // reaches it through the context pointer.
    sqlite3_trace_v2(
        handle, SQLITE_TRACE_STMT,
        [](unsigned, void* context, void*, void* text) {
            ++(*static_cast<std::map<std::string, int>*>(context))[static_cast<const char*>(text)];
            return 0;
        },
        &statements);
    for (int i = 0; i < 5; ++i) {
        measurement_->logEventWithOrigin("app", true, "burst", {}, kEventTime, true, false, false, nullptr, {});
    }
    drain();
    EXPECT_EQ(storedEventNames().size(), 5u);
    // Five events give one BEGIN and one END, while at least five RELEASE of the group_member
    // savepoint show each event written in its own savepoint inside the shared transaction.
    EXPECT_EQ(statements["BEGIN EXCLUSIVE TRANSACTION"], 1);
    EXPECT_EQ(statements["END TRANSACTION"], 1);
    EXPECT_GE(statements["RELEASE group_member"], 5);
    // Tracing is turned off so later statements are not counted.
    sqlite3_trace_v2(handle, 0, nullptr, nullptr);

    measurement_->logEventWithOrigin("app", true, "before", {}, kEventTime, true, false, false, nullptr, {});
    // The attribute block is queued between "before" and "after", so in queue order it runs after
    // "before" and ahead of the last two events.
    measurement_->setUserAttribute(attribute("app", "level", *APMValue::initWithString(rt::Value("gold"))));
    measurement_->logEventWithOrigin("app", true, "after", {}, kEventTime, true, false, false, nullptr, {});
    measurement_->logEventWithOrigin("app", true, "later", {}, kEventTime, true, false, false, nullptr, {});
    drain();
    std::map<std::string, std::string> fingerprints;
    for (const auto& row : query("SELECT name, metadata_fingerprint FROM raw_events")) fingerprints[row[0]] = row[1];
    ASSERT_EQ(fingerprints.size(), 4u);
    // The user properties an event carries make its metadata fingerprint.
    EXPECT_EQ(fingerprints["before"], fingerprints["burst"]);
    // The level property set between the two events changes the fingerprint of "after" and
    // everything logged later, while "before" matches the burst.
    EXPECT_NE(fingerprints["after"], fingerprints["before"]);
    EXPECT_EQ(fingerprints["later"], fingerprints["after"]);
}

// An event whose write fails inside a group is undone alone: the events
// before and after it in the same transaction are stored.
TEST_F(PublicOperationsTest, AFailingEventInAGroupLosesNoOtherEvent) {
    // A second connection adds a trigger that aborts any insert into raw_events named 'refused',
    // so only that one event's write fails.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(measurement_->database()->databasePath().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other,
                           "CREATE TRIGGER refuse BEFORE INSERT ON raw_events "
                           "WHEN NEW.name = 'refused' BEGIN SELECT RAISE(ABORT, 'refused'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closed before any event is logged, so this connection holds no lock while the controller
    // writes.
    sqlite3_close(other);
    for (const char* name : {"first", "refused", "last"}) {
        measurement_->logEventWithOrigin("app", true, name, {}, kEventTime, true, false, false, nullptr, {});
    }
    drain();
    EXPECT_TRUE(monitor_->hasCode(23071));
    // The failure is reported with the expected code, and "first" and "last" from the same group
    // are both stored, in order.
    EXPECT_EQ(storedEventNames(), (std::vector<std::string>{"first", "last"}));
    // The refused event's aggregate row went with it; the others' stayed.
    EXPECT_EQ(query("SELECT name FROM events WHERE name IN ('first', 'refused', 'last') ORDER BY name"),
              (std::vector<std::vector<std::string>>{{"first"}, {"last"}}));
}

// Default event parameters.

TEST_F(PublicOperationsTest, DefaultParametersAreMergedRemovedAndCleared) {
    // Three defaults of different types: an integer, a string and a double.
    measurement_->setDefaultEventParameters(
        rt::Value::Dictionary{{"level", rt::Value(3)}, {"mode", rt::Value("easy")}, {"ratio", rt::Value(0.5)}});
    drain();
    // The event's own "mode" overrides the default, while "level" and "ratio" are added from the
    // defaults.
    logPublic("play", {{"mode", rt::Value("hard")}});
    const APMParameters stored = lastStoredParameters();
    EXPECT_EQ(stored.at("level").int64Value(), 3);
    EXPECT_EQ(stored.at("ratio").doubleValue(), 0.5);
    EXPECT_EQ(stored.at("mode").stringValue(), "hard") << "the event's own parameter wins";

    // Null removes one key; an unusable value or name leaves the old value.
    measurement_->setDefaultEventParameters(rt::Value::Dictionary{
        {"mode", rt::Value()},
        {"level", rt::Value(rt::Value::Dictionary{{"x", rt::Value(1)}})},
        {"ratio", rt::Value(std::string(200, 'r'))},
        {"_secret", rt::Value(1)},
        {"extra", rt::Value(rt::Value::Array{rt::Value(1)})}});
    // Of these, only the null "mode" takes effect by removing that key; the nested dictionary, the
    // 200-character string, the underscore name and the array all leave the stored defaults as
    // they were.
    drain();
    EXPECT_EQ(defaults(), (rt::Value::Dictionary{{"level", rt::Value(3)}, {"ratio", rt::Value(0.5)}}));
    // The file holds the same dictionary as the in-memory value under kDefaultsKey.
    EXPECT_EQ(persistedFile()[kDefaultsKey], rt::Value(*defaults()));
    EXPECT_EQ(errorEventCodes(), std::vector<std::int64_t>{27}) << "only the array sends an error event";
    // Both codes must be reported for the rejected entries.
    EXPECT_TRUE(monitor_->hasCode(23213));
    EXPECT_TRUE(monitor_->hasCode(23214));

    measurement_->setDefaultEventParameters(std::nullopt);
    drain();
    // Clearing with nullopt stores an empty dictionary rather than no value: if defaults() were
    // absent, value_or would return the one-key fallback and the comparison with an empty
    // dictionary would fail.
    EXPECT_EQ(defaults().value_or(rt::Value::Dictionary{{"x", rt::Value(1)}}), rt::Value::Dictionary{});
    logPublic("play");
    // An event logged after clearing no longer carries "level".
    EXPECT_EQ(lastStoredParameters().count("level"), 0u);
}

TEST_F(PublicOperationsTest, TooManyDefaultParametersAreTrimmedToTheLimit) {
    rt::Value::Dictionary many;
    // Thirty keys p100 through p129; the three-digit suffix makes name order match numeric order,
    // so keeping 25 means p100 to p124 stay and p125 to p129 are dropped.
    for (int i = 0; i < 30; ++i) many["p" + std::to_string(100 + i)] = rt::Value(i);
    measurement_->setDefaultEventParameters(many);
    drain();
    ASSERT_TRUE(defaults());
    EXPECT_EQ(defaults()->size(), 25u);
    EXPECT_TRUE(defaults()->count("p100"));
    EXPECT_FALSE(defaults()->count("p129")) << "the alphabetically last go first";
    // The trim sends exactly one error event, code 26, and reports its own monitor code.
    EXPECT_EQ(errorEventCodes(), std::vector<std::int64_t>{26});
    EXPECT_TRUE(monitor_->hasCode(23215));
}

TEST_F(PublicOperationsTest, DisabledControllerKeepsItsDefaultParameters) {
    // No drain between the three calls: the enable change and the clear are queued in order, so
    // the clear runs while the controller is already disabled and is refused with the code below.
    measurement_->setDefaultEventParameters(rt::Value::Dictionary{{"level", rt::Value(3)}});
    measurement_->setEnabled(false);
    measurement_->setDefaultEventParameters(std::nullopt);
    drain();
    EXPECT_EQ(defaults(), (rt::Value::Dictionary{{"level", rt::Value(3)}}));
    EXPECT_TRUE(monitor_->hasCode(23211));
}

// User properties.

TEST_F(PublicOperationsTest, NonPublicOriginHoldsAtMostTwentyFiveProperties) {
    // Twenty-five properties from the "auto" origin fill it without any error event.
    for (int i = 0; i < 25; ++i) setProperty("auto", "_p" + std::to_string(i), APMValue::initWithInt64(i));
    EXPECT_EQ(storedProperties().size(), 25u);
    EXPECT_TRUE(errorEventCodes().empty());

    // The twenty-sixth new name is not stored and sends one error event with code 9.
    setProperty("auto", "_p25", APMValue::initWithInt64(25));
    EXPECT_FALSE(storedProperties().count("_p25"));
    EXPECT_TRUE(monitor_->hasCode(23084));
    EXPECT_EQ(errorEventCodes(), std::vector<std::int64_t>{9});

    // Overwriting one of a full origin is fine, as is another origin.
    setProperty("auto", "_p3", APMValue::initWithInt64(33));
    // A new name from "other" is stored even though "auto" is full, so the count is kept per
    // origin.
    setProperty("other", "_q0", APMValue::initWithInt64(1));
    APMError error;
    // Read through the controller's database object: overwriting an existing name of a full origin
    // stored the new value 33.
    EXPECT_EQ(measurement_->database()->userAttributeWithName("_p3", &error)->value().int64Value(), 33);
    EXPECT_EQ(storedProperties().at("_q0"), "other");
    // Still a single error event: neither the overwrite nor the other origin sent one.
    EXPECT_EQ(errorEventCodes().size(), 1u);

    // The query answers 25 for any origin, on a global queue.
    std::optional<std::int64_t> answered;
    // The answer arrives through the callback only once the queues run, so it is empty until
    // drain().
    measurement_->maxUserPropertiesForOrigin("app", [&](std::int64_t n) { answered = n; });
    EXPECT_FALSE(answered) << "never on the caller's thread";
    drain();
    EXPECT_EQ(answered, 25);
}

TEST_F(PublicOperationsTest, PublicPropertiesFollowTheRemoteLimit) {
    struct Case {
        std::optional<std::string> setting;
        std::size_t stored;
    };
    // First pass uses the default limit of 25, second a remote limit of 30; with 32 properties
    // each time, the expected error events are 32 - 25 = 7 and then 32 - 30 = 2.
    for (const Case& c : {Case{std::nullopt, 25}, Case{"30", 30}}) {
        if (c.setting) configure({{"measurement.upload.max_public_user_properties", *c.setting}});
        for (int i = 0; i < 32; ++i) setProperty("app", "u" + std::to_string(i), APMValue::initWithInt64(i));
        EXPECT_EQ(storedProperties().size(), c.stored);
        EXPECT_EQ(errorEventCodes().size(), 32 - c.stored);
        // Error events and the database are cleared so the second pass counts from zero.
        frontEnd_->events.clear();
        APMError error;
        ASSERT_TRUE(measurement_->database()->reset(&error));
    }
}

TEST_F(PublicOperationsTest, ChangingTheUserIDDeletesTheLastAdvertisingIDReset) {
    // True while a "_lair" property is stored.
    auto lair = [&] { return storedProperties().count("_lair") == 1; };
    // Without a user ID the reset mark is not stored.
    onWorker([](APMMeasurement& m) { m.setLastAdvertisingIDResetUserPropertyOnWorkerQueue(); });
    EXPECT_FALSE(lair());

    setProperty("app", "_id", *APMValue::initWithString(rt::Value("alice")));
    onWorker([](APMMeasurement& m) { m.setLastAdvertisingIDResetUserPropertyOnWorkerQueue(); });
    EXPECT_TRUE(lair());
    // Stored under the "auto" origin even though the user ID came from "app".
    EXPECT_EQ(storedProperties().at("_lair"), "auto");

    // Setting the same user ID again leaves the mark; only a different ID removes it, as the next
    // lines show.
    setProperty("app", "_id", *APMValue::initWithString(rt::Value("alice")));
    EXPECT_TRUE(lair()) << "the same user ID keeps it";
    setProperty("app", "_id", *APMValue::initWithString(rt::Value("bob")));
    EXPECT_FALSE(lair());
    onWorker([](APMMeasurement& m) { m.setLastAdvertisingIDResetUserPropertyOnWorkerQueue(); });
    EXPECT_TRUE(lair());

    bool hasUserID = false;
    // Captured by reference, which holds because onWorker drains before returning.
    onWorker([&](APMMeasurement& m) { hasUserID = m.hasUserPropertyUserIDOnWorkerQueue(); });
    EXPECT_TRUE(hasUserID);
    measurement_->removeUserAttribute(attribute("app", "_id", *APMValue::initWithString(rt::Value("bob"))));
    drain();
    onWorker([&](APMMeasurement& m) { hasUserID = m.hasUserPropertyUserIDOnWorkerQueue(); });
    EXPECT_FALSE(hasUserID);
    // Removing the user ID leaves no user ID and reports this code.
    EXPECT_TRUE(monitor_->hasCode(23078));
}

TEST_F(PublicOperationsTest, NonPersonalizedAdsPropertyUpdatesTheConsent) {
    // Setting "_npa" from "auto" leads to one consent update with value 1; "npa" from "app" leads
    // to none, so calls_ holds exactly one entry.
    setProperty("auto", "_npa", APMValue::initWithInt64(1));
    setProperty("app", "npa", APMValue::initWithInt64(0));
    EXPECT_EQ(*calls_, std::vector<std::string>{"updateAdPersonalizationFromNPA:1"});
    EXPECT_TRUE(storedProperties().count("_npa"));

    // With DMA consent turned off in the remote configuration, a further "_npa" change adds no
    // call.
    configure({{"measurement.upload.dma_consent_enabled", "0"}});
    setProperty("auto", "_npa", APMValue::initWithInt64(0));
    EXPECT_EQ(calls_->size(), 1u) << "only while DMA consent is enabled";
}

TEST_F(PublicOperationsTest, DisabledControllerNeitherSetsNorRemovesProperties) {
    setProperty("app", "color", *APMValue::initWithString(rt::Value("red")));
    measurement_->setEnabled(false);
    drain();
    // Every change below is queued after the disable: a new property, a removal and a set and a
    // remove of no attribute, each refused with one of the four codes checked at the end.
    setProperty("app", "size", APMValue::initWithInt64(4));
    measurement_->removeUserAttribute(attribute("app", "color", *APMValue::initWithString(rt::Value("red"))));
    measurement_->setUserAttribute(std::nullopt);
    measurement_->removeUserAttribute(std::nullopt);
    drain();
    // Only the property set before disabling remains.
    EXPECT_EQ(storedProperties(), (std::map<std::string, std::string>{{"color", "app"}}));
    for (std::int64_t code : {23081, 23076, 23079, 23074}) EXPECT_TRUE(monitor_->hasCode(code)) << code;
}

TEST_F(PublicOperationsTest, QueriesAnswerOnAGlobalQueue) {
    setProperty("app", "color", *APMValue::initWithString(rt::Value("red")));
    setProperty("app", "ratio", APMValue::initWithDouble(0.25));
    setProperty("auto", "_n", APMValue::initWithInt64(7));

    std::optional<rt::Value::Dictionary> publicOnly, all;
    // The outer optional shows whether the callback ran; the inner one holds what it answered, so
    // "ran and found nothing" is told apart from "never ran".
    std::optional<std::optional<APMUserAttribute>> one, missing;
    measurement_->userPropertiesIncludingInternal(false, [&](rt::Value::Dictionary d) { publicOnly = d; });
    measurement_->userPropertiesIncludingInternal(true, [&](rt::Value::Dictionary d) { all = d; });
    measurement_->userAttributeWithName("color", [&](std::optional<APMUserAttribute> a) { one = a; });
    measurement_->userAttributeWithName("nothing", [&](std::optional<APMUserAttribute> a) { missing = a; });
    EXPECT_FALSE(publicOnly || all || one || missing) << "never on the caller's thread";
    drain();
    // Without internal properties the "_n" set from "auto" is left out; with them it is included.
    EXPECT_EQ(publicOnly, (rt::Value::Dictionary{{"color", rt::Value("red")}, {"ratio", rt::Value(0.25)}}));
    EXPECT_EQ(all, (rt::Value::Dictionary{
                       {"color", rt::Value("red")}, {"ratio", rt::Value(0.25)}, {"_n", rt::Value(7)}}));
    ASSERT_TRUE(one && *one);
    EXPECT_EQ((*one)->value().stringValue(), "red");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);

    // Null callbacks and an empty origin each report one of the four codes checked after the
    // drain.
    measurement_->userAttributeWithName("color", nullptr);
    measurement_->userPropertiesIncludingInternal(true, nullptr);
    measurement_->maxUserPropertiesForOrigin("", [](std::int64_t) {});
    measurement_->maxUserPropertiesForOrigin("app", nullptr);
    drain();
    for (std::int64_t code : {23088, 23090, 23093, 23094}) EXPECT_TRUE(monitor_->hasCode(code)) << code;
}

// Session ID.

TEST_F(PublicOperationsTest, SessionIDOrWhyThereIsNone) {
    struct Answer {
        // Starts at -1 so an unanswered question differs from an error answer, which carries id 0.
        std::int64_t id = -1;
        std::optional<APMError> error;
        bool onWorkerQueue = false;
    };
    auto ask = [&] {
        Answer answer;
        // The worker queue is captured so the completion can record whether it runs on that queue.
        auto* queue = &measurement_->scheduler()->workerQueue();
        // The answer is captured by reference, which holds because ask drains before it returns.
        measurement_->sessionIDWithCompletion([&answer, queue](std::int64_t id, std::optional<APMError> error) {
            answer = {id, std::move(error), queue->isCurrent()};
        });
        drain();
        return answer;
    };
    auto expectError = [](const Answer& answer, const std::string& description) {
        EXPECT_EQ(answer.id, 0);
        ASSERT_TRUE(answer.error) << description;
        EXPECT_EQ(answer.error->code, kAPMSessionIDErrorCode);
        EXPECT_EQ(answer.error->domain, kAPMErrorDomain);
        EXPECT_EQ(answer.error->description, description);
    };

    // The cases in order: no "_sid" property, a stored "_sid" answered on the worker queue, an
    // expired session, a disabled controller, and a controller released before its queued question
    // runs.
    expectError(ask(), "Session ID not found");
    setProperty("auto", "_sid", APMValue::initWithInt64(1700000042));
    Answer found = ask();
    EXPECT_EQ(found.id, 1700000042);
    EXPECT_FALSE(found.error);
    EXPECT_TRUE(found.onWorkerQueue);

    *sessionExpired_ = true;
    // The stored "_sid" is still there, yet an expired session gives an error instead of the ID.
    expectError(ask(), "Session expired");
    *sessionExpired_ = false;

    measurement_->setEnabled(false);
    drain();
    expectError(ask(), "Analytics disabled");

    // The controller goes away before its queue gets to the question.
    Answer gone;
    measurement_->sessionIDWithCompletion(
        [&gone](std::int64_t id, std::optional<APMError> error) { gone = {id, std::move(error), false}; });
    // Releases the fixture's reference after the question is queued, so the queued work finds no
    // controller and answers with the error.
    measurement_.reset();
    drain();
    expectError(gone, "Analytics deallocated");
}

// Purchases.

TEST_F(PublicOperationsTest, PurchaseFingerprintSeenBeforeIsDroppedOnce) {
    // Builds a transaction with only state, identifier and product set.
    auto transaction = [](std::int64_t state, std::optional<std::string> id, std::string product) {
        APMPaymentTransaction t;
        t.transactionState = state;
        t.transactionIdentifier = std::move(id);
        t.productIdentifier = std::move(product);
        return t;
    };
    auto products = [](const std::vector<APMPaymentTransaction>& list) {
        std::vector<std::string> out;
        for (const auto& t : list) out.push_back(t.productIdentifier);
        return out;
    };
    // Expected outcome: the first purchased T1 is kept, the failed T2 dropped, the second T1
    // dropped as a repeat within the batch, the purchase with no identifier kept, and the restored
    // T3 dropped.
    const std::vector<APMPaymentTransaction> batch = {
        transaction(APMPaymentTransaction::kStatePurchased, "T1", "gem"),
        transaction(APMPaymentTransaction::kStateFailed, "T2", "failed"),
        transaction(APMPaymentTransaction::kStatePurchased, "T1", "gem-again"),
        transaction(APMPaymentTransaction::kStatePurchased, std::nullopt, "unnamed"),
        transaction(APMPaymentTransaction::kStateRestored, "T3", "restored"),
    };
    std::optional<std::vector<APMPaymentTransaction>> kept;
    measurement_->filterPurchaseTransactions(batch, [&](std::vector<APMPaymentTransaction> list) { kept = list; });
    EXPECT_FALSE(kept) << "never on the caller's thread";
    drain();
    ASSERT_TRUE(kept);
    EXPECT_EQ(products(*kept), (std::vector<std::string>{"gem", "unnamed"}));
    EXPECT_TRUE(monitor_->hasCode(23139));
    EXPECT_TRUE(monitor_->hasCode(23141));
    // Only T1's fingerprint, the MD5 string of its identifier, is recorded; the unnamed purchase
    // leaves none.
    EXPECT_EQ(query("SELECT fingerprint FROM purchase_transactions"),
              (std::vector<std::vector<std::string>>{{*apm_MD5String("T1")}}));

    // The same batch again: T1 is now known and dropped, while the unnamed purchase, having no
    // fingerprint, is kept again.
    measurement_->filterPurchaseTransactions(batch, [&](std::vector<APMPaymentTransaction> list) { kept = list; });
    drain();
    EXPECT_EQ(products(*kept), std::vector<std::string>{"unnamed"});
}

TEST_F(PublicOperationsTest, PreviousFirstOpenCountIsADecimalString) {
    // No count is set at first.
    EXPECT_FALSE(measurement_->previousFirstOpenCount());
    struct Case {
        std::string given;
        std::string read;
    };
    // Parsing takes leading spaces and a sign and stops at the first non-digit: "7 apples" gives
    // 7, "none" gives 0, and a value past the int64 range is held at 9223372036854775807.
    for (const Case& c : {Case{"12", "12"}, Case{" -3", "-3"}, Case{"7 apples", "7"}, Case{"none", "0"},
                          Case{"99999999999999999999", "9223372036854775807"}}) {
        measurement_->setPreviousFirstOpenCount(c.given);
        EXPECT_EQ(measurement_->previousFirstOpenCount(), c.read) << c.given;
    }
    // The persisted configuration keeps the value as an int64, not as the given string.
    EXPECT_EQ(measurement_->persistedConfig()->previousFirstOpenCount(), rt::Value(9223372036854775807LL));
    measurement_->setPreviousFirstOpenCount(std::nullopt);
    EXPECT_FALSE(measurement_->persistedConfig()->previousFirstOpenCount());
}

// Reset and wipe.

class ResetTest : public PublicOperationsTest {
protected:
    void SetUp() override {
        // The controller's own wipe, not the recording one.
        PublicOperationsTest::SetUp();
        // Installed after the base SetUp, so it governs the resets the tests start later.
        APMMeasurementDataWipe::install(nullptr);
    }

    // Something in each store the reset empties.
    void fill() {
        // Puts data in each place the reset is expected to clear or keep: an event, a property,
        // default parameters, an app ID from VUV, a remote limit of 30 and ad-personalization
        // consent.
        logPublic("shop");
        setProperty("app", "color", *APMValue::initWithString(rt::Value("red")));
        measurement_->setDefaultEventParameters(rt::Value::Dictionary{{"level", rt::Value(3)}});
        drain();
        measurement_->persistedConfig()->setAppIDFromVUV("1:old:ios:vuv");
        configure({{"measurement.upload.max_public_user_properties", "30"}});
        APMConsentSettingsUtil::setConsentSettings(
            APMConsentSettings{{"ad_personalization", *APMValue::initWithString(rt::Value("granted"))}});
        // ASSERTs in this helper end only fill(); the test goes on after a failure here.
        ASSERT_FALSE(storedEventNames().empty());
        ASSERT_FALSE(storedProperties().empty());
    }
};

TEST_F(ResetTest, EmptyAppInstanceIDIsRefusedWhileStorageIsGranted) {
    fill();
    const auto instanceID = measurement_->persistedConfig()->appInstanceID();
    // An empty instance ID is refused at once: the code 23171 seen in the wiping tests stays
    // absent, and the event, property, instance ID and defaults are all unchanged.
    EXPECT_FALSE(measurement_->resetAnalyticsDataWithAppInstanceID(""));
    EXPECT_TRUE(monitor_->hasCode(23167));
    EXPECT_FALSE(monitor_->hasCode(23171));
    EXPECT_EQ(storedEventNames(), std::vector<std::string>{"shop"});
    EXPECT_EQ(storedProperties().size(), 1u);
    EXPECT_EQ(measurement_->persistedConfig()->appInstanceID(), instanceID);
    EXPECT_TRUE(defaults());
}

TEST_F(ResetTest, ResetFromAnotherThreadWaitsForTheQueueAndStartsAfresh) {
    fill();
    // Gives the front end a load time to compare with the new initTimestamp and the file's load
    // timestamp, and clears deferred so the check that it is set to 0 means something.
    frontEnd_->loadTime = 1700000500.0;
    frontEnd_->deferred.reset();
    const auto reporter = measurement_->sessionReporter();
    const std::string ephemeralID = measurement_->identity()->ephemeralAppInstanceID();
    // The consent from fill() is in effect before the reset and gone after it.
    ASSERT_EQ(APMConsentSettingsUtil::adPersonalization(), 1);
    // Still waiting on the worker queue when the reset is asked for.
    measurement_->logEventWithOrigin("app", true, "late", {}, kEventTime, true, false, false, nullptr, {});

    // The reset blocks its calling thread until the queues run, and only this thread drains them;
    // the loop drains until the caller sets done.
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread caller([&] {
        ok = measurement_->resetAnalyticsDataWithAppInstanceID("NEWAPPINSTANCEID");
        done = true;
    });
    // The caller waits for this thread to run the queues.
    while (!done) {
        drain();
        std::this_thread::yield();
    }
    // join orders the caller's write to ok before the read below.
    caller.join();

    ASSERT_TRUE(ok);
    EXPECT_TRUE(monitor_->hasCode(23171));
    EXPECT_TRUE(monitor_->hasCode(23168));
    // The "late" event queued before the reset is gone with the rest.
    EXPECT_TRUE(storedEventNames().empty()) << "the event queued before the reset was wiped with the rest";
    EXPECT_TRUE(storedProperties().empty());
    EXPECT_FALSE(defaults());
    // The app ID fill() set through setAppIDFromVUV survives the reset and is offered as
    // previousVUVAppID.
    EXPECT_EQ(measurement_->previousVUVAppID(), "1:old:ios:vuv");
    EXPECT_EQ(measurement_->initTimestamp(), 1700000500.0);
    EXPECT_EQ(frontEnd_->deferred, 0);
    // An enabled controller reports first open and sets personalized ads exactly once each after
    // the reset.
    EXPECT_EQ(count("reportFirstOpen"), 1);
    EXPECT_EQ(count("setPersonalizedAds"), 1);
    // The components start over too.
    EXPECT_NE(measurement_->sessionReporter(), reporter);
    EXPECT_TRUE(measurement_->sessionReporter()->isReportingEnabled());
    // The remote limit is back to the default of 25 after fill() set 30.
    EXPECT_EQ(measurement_->remoteConfigInstance()->maxPublicUserProperties(), 25);
    EXPECT_FALSE(APMConsentSettingsUtil::adPersonalization());
    EXPECT_NE(measurement_->identity()->ephemeralAppInstanceID(), ephemeralID);

    // The file no longer holds defaults and carries the new instance ID and the front end's load
    // time.
    const rt::Value::Dictionary file = persistedFile();
    EXPECT_EQ(file.count(kDefaultsKey), 0u);
    ASSERT_TRUE(file.count(kAppInstanceIDKey));
    EXPECT_EQ(file.at(kAppInstanceIDKey), rt::Value("NEWAPPINSTANCEID"));
    ASSERT_TRUE(file.count(kLoadTimestampKey));
    EXPECT_EQ(file.at(kLoadTimestampKey).asDouble(), 1700000500.0);

    // The controller goes on storing after the reset.
    logPublic("after");
    EXPECT_EQ(storedEventNames(), std::vector<std::string>{"after"});
}

TEST_F(ResetTest, ResetWhileDisabledWipesButReportsNoFirstOpen) {
    fill();
    // calls_ is cleared after disabling so only calls made by the reset are checked.
    measurement_->setEnabled(false);
    drain();
    calls_->clear();
    EXPECT_TRUE(measurement_->resetAnalyticsDataWithAppInstanceID("NEWAPPINSTANCEID"));
    EXPECT_TRUE(storedEventNames().empty());
    EXPECT_TRUE(storedProperties().empty());
    EXPECT_FALSE(called("reportFirstOpen"));
    EXPECT_FALSE(called("setPersonalizedAds"));
    EXPECT_EQ(measurement_->persistedConfig()->appInstanceID(), "NEWAPPINSTANCEID");
    // The new instance ID is stored, yet the new reporter is left with reporting disabled,
    // matching the disabled controller.
    EXPECT_FALSE(measurement_->sessionReporter()->isReportingEnabled());
}

TEST_F(ResetTest, ResetOnTheWorkerQueueIsRefused) {
    fill();
    bool ok = true;
    // Called from the worker queue itself, the reset is refused with code 23240 and the data from
    // fill() is left in place.
    onWorker([&](APMMeasurement& m) { ok = m.resetAnalyticsDataWithAppInstanceID("NEWAPPINSTANCEID"); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(monitor_->hasCode(23240));
    EXPECT_FALSE(monitor_->hasCode(23171));
    EXPECT_EQ(storedEventNames(), std::vector<std::string>{"shop"});
}

// The wipe at start, when an earlier reset has not yet succeeded.
TEST_F(MeasurementTest, StartUpWipeDeletesTheOldDatabaseFile) {
    // Uses the controller's own wipe in the plain base fixture, with no ResetTest.
    APMMeasurementDataWipe::install(nullptr);
    // Counts raw events in the file at path over its own connection; -1 means the count could not
    // be read.
    auto rawEventCount = [](const std::string& path) {
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM raw_events", -1, &statement, nullptr);
        const int n = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return n;
    };
    auto earlier = makeMeasurement();
    drain();
    ASSERT_TRUE(earlier->database());
    const std::string path = earlier->database()->databasePath();
    // The earlier controller stores one event, then is released, leaving the file with one raw
    // event.
    earlier->logEventWithOrigin("app", true, "old", {}, runtime().clock().now(), true, false, false, nullptr, {});
    drain();
    ASSERT_EQ(rawEventCount(path), 1);
    earlier.reset();
    drain();

    // Defaults set on the shared persisted configuration, and a front-end retryCount of 1, set up
    // the state under which the next controller wipes at start.
    APMPersistedConfig::sharedInstance()->setDefaultEventParameters(rt::Value::Dictionary{{"x", rt::Value(1)}});
    frontEnd_->retryCount = 1;
    auto measurement = makeMeasurement();
    drain();
    // The wipe reports 23171 and sets retryCount back to 0.
    EXPECT_TRUE(monitor_->hasCode(23171));
    EXPECT_EQ(frontEnd_->retryCount, 0);
    ASSERT_TRUE(measurement->database());
    // The same path now holds a database whose raw_events table is empty.
    EXPECT_EQ(rawEventCount(path), 0) << "a fresh database in place of the old file";
    // The defaults set before start-up are gone.
    EXPECT_FALSE(measurement->persistedConfig()->defaultEventParameters());
}

}  // namespace
