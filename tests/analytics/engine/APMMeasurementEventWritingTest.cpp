// The road of one event through the controller on its worker queue, down to
// the rows of the database file.

#include <gtest/gtest.h>
#include <map>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "MeasurementTestSupport.h"
#include "analytics/MeasurementConfigs.h"
#include "ScriptNotation.h"
#include "ScriptWireForm.h"
#include "analytics/engine/APMEvent.h"
#include "analytics/engine/APMMeasurementEngineServices.h"
#include "analytics/engine/APMRawEventMetadata.h"
#include "analytics/engine/APMScreenViewReporter.h"
#include "analytics/engine/APMSessionReporter.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/foundation/APMAlarm.h"
#include "analytics/proto/APMPBSlots.h"
#include "analytics/storage/APMDailyCounts.h"
#include "analytics/foundation/APMDataMD5.h"
#include "analytics/storage/APMDatabase.h"
#include "analytics/storage/APMEventAggregates.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/foundation/APMScheduler.h"
#include "runtime/Runtime.h"

using measurementtest::MeasurementTest;

namespace {

// Runs single events through the controller's handling on its worker queue and reads the outcome
// straight from the database file: raw_events rows, stored metadata, daily counts, user
// properties, aggregates and monitor reports. start() builds a controller with its own scheduler
// and alarm and an optional safelist, then clears monitor reports so a test sees only its own
// codes. handle() schedules the whole handling of an event, which the tests show includes program
// editing, session checks and triggers, while write() schedules only the writing step, which still
// applies daily limits and real-time marking; both drain before returning. addProgram() and
// addEventConfig() change a configuration message before configure() installs it, so they must run
// first.
constexpr const char* kAppID = "1:123:ios:abc";

// One raw-event row as the file holds it.
struct StoredRow {
    std::string name;
    // Key of the row's metadata; it equals apm_64LSBMD5 of the encoded metadata, and events with
    // equal metadata share it.
    std::int64_t fingerprint;
    bool realtime;
    // The encoded event without its name, which is kept in the name column.
    std::vector<std::uint8_t> data;
};

class EventWritingTest : public MeasurementTest {
protected:
    // Can run again inside a test to replace the controller, as the safelist and session tests do;
    // the new one opens the same database name and the shared persisted config.
    void start(std::vector<std::string> safelist = {}) {
        // Stored events are read back as the engine's events.
        APMMeasurementEngineServices::installIfNeeded();
        auto scheduler = APMScheduler::initWithWorkerQueueLabel(APMMeasurement::kWorkerQueueLabel);
        auto alarm =
            APMAlarm::initWithDispatchQueue(scheduler->sharedWorkerQueue(), APMMeasurement::kMeasurementTimerName);
        measurement_ = APMMeasurement::initWithDatabaseName(
            APMMeasurement::kDatabaseName, APMPersistedConfig::sharedInstance(), nullptr, std::move(scheduler),
            std::move(alarm), kAppID, true, false, safelist, nullptr);
        // Runs whatever construction queued before the database is checked.
        drain();
        ASSERT_TRUE(measurement_ && measurement_->database());
        // Start-up reports are cleared so tests see only the codes their own events cause.
        monitor_->reports.clear();
    }
    void SetUp() override { start(); }

    void configure(std::unique_ptr<APMPBMeasurementConfig> config) {
        // An ASSERT in a helper returns only from the helper, so a refused configuration fails the
        // test but does not stop it.
        ASSERT_TRUE(measurement_->remoteConfigInstance()->updateMeasurementConfig(config.get()));
    }
    void configure(const std::map<std::string, std::string>& settings) {
        configure(analyticstest::configurationWithSettings(kAppID, settings));
    }
    static void addProgram(APMPBMeasurementConfig& config, std::string_view instructions) {
        auto program = APMPBProgram::initWithBuffer({});
        std::vector<APMPBObject> statements;
        // Each parsed statement becomes a message through the script test helpers; the list goes
        // into repeated field 0 of the program.
        for (const APMPValueRef& statement : scripttest::parse(instructions)) {
            statements.emplace_back(scripttest::entityFrom(*statement));
        }
        APMPBSetRepeated(program.get(), 0, &statements);
        // The program's ownership moves into a shared pointer, and the configuration gets a
        // one-program list in repeated field 8.
        std::vector<APMPBObject> programs{std::shared_ptr<NANOMessageBase>(program.release())};
        APMPBSetRepeated(&config, 8, &programs);
    }
    static void addEventConfig(APMPBMeasurementConfig& config, const std::string& name, bool blocklisted,
                               bool conversion) {
        // The existing entries are copied out and written back with one more, so several event
        // configs can be added to one configuration.
        auto items = *APMPBGetRepeated(&config, 4, &APMPBEventConfig::messageClass());
        std::shared_ptr<NANOMessageBase> entry = APMPBEventConfig::initWithBuffer({});
        APMPBSetStringField(entry.get(), 0, name);
        APMPBSetBoolField(entry.get(), 1, blocklisted);
        APMPBSetBoolField(entry.get(), 2, conversion);
        items.push_back(entry);
        APMPBSetRepeated(&config, 4, &items);
    }

    static std::shared_ptr<APMEvent> event(const std::string& name, APMParameterObjects parameters = {},
                                           const std::string& origin = "app") {
        // name[0] != '_' is true for public names such as "shop" and false for internal ones such
        // as "_s".
        auto made = APMEvent::initWithOrigin(origin, name[0] != '_', name, 1000, 0, parameters);
        // A refused event fails the test and is returned as null.
        EXPECT_TRUE(made) << name;
        return made;
    }
    static APMParameterObject integer(std::int64_t value) { return APMValue::initWithInt64(value); }
    static APMParameterObject text(const std::string& value) { return rt::Value(value); }

    // Hands the event to the road on the worker queue and waits.
    void handle(std::shared_ptr<APMEvent> e) {
        auto m = measurement_;
        // The block holds its own shared pointers to the controller and event, so both live until
        // it runs.
        measurement_->scheduler()->scheduleOnWorkerQueueBlockID("test", [m, e] { m->handleEventOnWorkerQueue(e); });
        drain();
    }
    void write(std::shared_ptr<APMEvent> e) {
        auto m = measurement_;
        measurement_->scheduler()->scheduleOnWorkerQueueBlockID("test", [m, e] { m->writeEventOnWorkerQueue(e); });
        drain();
    }

    std::vector<StoredRow> rows() {
        std::vector<StoredRow> out;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(measurement_->database()->databasePath().c_str(), &db), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        // Rows come back in insertion order, so rows().back() is the newest event.
        sqlite3_prepare_v2(db, "SELECT name, metadata_fingerprint, is_realtime, data FROM raw_events ORDER BY rowid",
                           -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, 3));
            out.push_back({reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                           sqlite3_column_int64(statement, 1), sqlite3_column_int(statement, 2) != 0,
                           std::vector<std::uint8_t>(bytes, bytes + sqlite3_column_bytes(statement, 3))});
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return out;
    }
    std::vector<std::string> storedNames() {
        std::vector<std::string> names;
        for (const auto& row : rows()) names.push_back(row.name);
        return names;
    }
    // The stored event of a row, its name put back from the column.
    std::shared_ptr<APMEvent> storedEvent(const StoredRow& row) {
        auto proto = APMPBEvent::initWithBuffer(row.data);
        // The blob must not carry the name itself; the row's name is then put back into field 1.
        EXPECT_FALSE(APMPBHasField(proto.get(), 1)) << "the name travels in its own column";
        APMPBSetStringField(proto.get(), 1, row.name);
        return APMEvent::initWithEventProto(*proto);
    }
    APMDailyCounts counts() {
        APMError error;
        auto stored = measurement_->database()->dailyCounts(&error);
        EXPECT_TRUE(stored);
        // A failed read falls back to all-zero counts so the assertions still run.
        return stored.value_or(APMDailyCounts(0, 0, 0, 0, 0, 0, 0));
    }
    std::vector<std::int64_t> errorEventCodes() {
        std::vector<std::int64_t> codes;
        for (const auto& e : frontEnd_->events) {
            // Collects the codes of the _err events the front end received, compared as lists in
            // the limit tests.
            if (e.name == "_err") codes.push_back(e.parameters.at("_err").int64Value());
        }
        return codes;
    }
    int countOf(std::int64_t code) {
        int n = 0;
        // Counts repeats, which hasCode() cannot.
        for (const auto& r : monitor_->reports) n += r.code == code;
        return n;
    }

    // The user properties in the stored metadata of the newest row, by name.
    std::map<std::string, std::int64_t> newestMetadataProperties() {
        auto stored = rows();
        EXPECT_FALSE(stored.empty());
        if (stored.empty()) return {};
        APMError error;
        // The newest row's fingerprint finds its metadata, and the hash check below shows the
        // fingerprint belongs to those bytes.
        auto metadata = measurement_->database()->queryRawEventsMetadataWithFingerprint(stored.back().fingerprint, &error);
        EXPECT_TRUE(metadata);
        if (!metadata) return {};
        EXPECT_EQ(apm_64LSBMD5(metadata->protoBuffer()->toVector()), stored.back().fingerprint);
        std::map<std::string, std::int64_t> properties;
        const auto entries =
            APMPBGetRepeated(metadata.get(), APMBundleSlot::kUserAttributes, &APMPBUserAttribute::messageClass());
        if (!entries) return properties;
        for (const auto& entry : *entries) {
            // Entries that are not messages are skipped; field 1 holds the name and field 3 the
            // integer value.
            const auto* message = std::get_if<std::shared_ptr<NANOMessageBase>>(&entry);
            if (!message) continue;
            properties[APMPBGetString(message->get(), 1).value_or("")] = APMPBGetInt64(message->get(), 3);
        }
        return properties;
    }
    // Uses a separate connection, so the change reaches the file without going through the
    // controller.
    void sqlOnAnotherConnection(const char* sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(measurement_->database()->databasePath().c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(db);
    }

    // Set by start(); each call replaces it.
    std::shared_ptr<APMMeasurement> measurement_;
};

// The encoded metadata is reused from one event to the next: every way the
// user properties can change in between shows in the next event's metadata.
TEST_F(EventWritingTest, EachEventsMetadataCarriesTheUserPropertiesOfItsTime) {
    // set() returns a step that writes an integer user property with origin app and set time 10.
    auto set = [this](const char* name, std::int64_t value) {
        return [this, name, value] {
            auto property = APMUserAttribute::initWithOrigin("app", name, APMValue::initWithInt64(value), 10);
            ASSERT_TRUE(measurement_->database()->updateUserAttribute(&*property, nullptr));
        };
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        std::map<std::string, std::int64_t> expected;
    };
    const std::vector<Step> steps = {
        {"no property yet", [] {}, {}},
        {"a property set", set("tier", 1), {{"tier", 1}}},
        {"nothing changed", [] {}, {{"tier", 1}}},
        {"the property changed", set("tier", 2), {{"tier", 2}}},
        {"the property cleared",
         [this] { ASSERT_TRUE(measurement_->database()->deleteUserAttributeWithName("tier", nullptr)); }, {}},
        {"another connection sets one",
         [this] {
             // This row bypasses the controller, so the next metadata must be built from the file.
             sqlOnAnotherConnection(
                 "INSERT INTO user_attributes (name, set_timestamp, value, origin) VALUES ('rank', 10, 7, 'app')");
         },
         {{"rank", 7}}},
    };
    // Only the nothing-changed step requires the previous fingerprint; the other steps check the
    // properties alone.
    std::int64_t previousFingerprint = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        handle(event("shop"));
        EXPECT_EQ(newestMetadataProperties(), step.expected);
        const std::int64_t fingerprint = rows().back().fingerprint;
        if (std::string(step.what) == "nothing changed") {
            EXPECT_EQ(fingerprint, previousFingerprint);
        }
        previousFingerprint = fingerprint;
    }
}

// A purchase records its lifetime value as a user property in the event's
// transaction; when the event's row then fails, the property goes with the
// rollback, and the next event's metadata must not carry it.
TEST_F(EventWritingTest, MetadataBuiltInARolledBackTransactionIsNotReused) {
    // The trigger fails only purchase inserts, so the shop events before and after are stored.
    sqlOnAnotherConnection(
        "CREATE TRIGGER full BEFORE INSERT ON raw_events WHEN NEW.name = 'purchase' "
        "BEGIN SELECT RAISE(FAIL, 'disk full'); END");
    handle(event("shop"));
    EXPECT_EQ(newestMetadataProperties(), (std::map<std::string, std::int64_t>{}));
    handle(event("purchase", {{"currency", text("USD")}, {"value", integer(5)}}));
    EXPECT_TRUE(monitor_->hasCode(23071));
    EXPECT_FALSE(measurement_->database()->userAttributeWithName("_ltv_USD", nullptr));
    // After the failed purchase the next event's metadata must be built again and show no
    // properties.
    handle(event("shop"));
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"shop", "shop"}));
    EXPECT_EQ(newestMetadataProperties(), (std::map<std::string, std::int64_t>{}));
}

TEST_F(EventWritingTest, EventIsStoredWithItsMetadataAndUserProperties) {
    APMError error;
    auto property = APMUserAttribute::initWithOrigin("app", "tier", APMValue::initWithInt64(3), 10);
    ASSERT_TRUE(property);
    // Set before the event so it shows in the event's metadata.
    ASSERT_TRUE(measurement_->database()->updateUserAttribute(&*property, &error));

    handle(event("shop", {{"item", text("pen")}, {"count", integer(2)}}));

    auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, "shop");
    EXPECT_FALSE(stored[0].realtime);
    auto back = storedEvent(stored[0]);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->parameters().at("item").stringValue(), "pen");
    EXPECT_EQ(back->parameters().at("count").int64Value(), 2);
    EXPECT_EQ(back->origin(), "app");

    auto metadata = measurement_->database()->queryRawEventsMetadataWithFingerprint(stored[0].fingerprint, &error);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(apm_64LSBMD5(metadata->protoBuffer()->toVector()), stored[0].fingerprint);
    EXPECT_EQ(APMPBGetInt32(metadata.get(), APMBundleSlot::kProtocolVersion), 1);
    EXPECT_EQ(APMPBGetString(metadata.get(), APMBundleSlot::kPlatform), APMRawEventMetadata::kPlatformName);
    auto properties = *APMPBGetRepeated(metadata.get(), APMBundleSlot::kUserAttributes,
                                        &APMPBUserAttribute::messageClass());
    bool hasTier = false;
    for (const auto& p : properties) {
        const auto* message = std::get_if<std::shared_ptr<NANOMessageBase>>(&p);
        hasTier |= message && APMPBGetString(message->get(), 1) == std::optional<std::string>("tier");
    }
    EXPECT_TRUE(hasTier);
    // The metadata holds no events; each event lives in its own row.
    EXPECT_TRUE(APMPBGetRepeated(metadata.get(), APMBundleSlot::kEvents, &APMPBEvent::messageClass())->empty());

    // A second event with the same metadata shares the row.
    handle(event("shop"));
    stored = rows();
    ASSERT_EQ(stored.size(), 2u);
    // The second row reuses the first one's fingerprint, which the controller reports as 23072.
    EXPECT_EQ(stored[1].fingerprint, stored[0].fingerprint);
    EXPECT_TRUE(monitor_->hasCode(23072));
    // Both events count toward all and public daily counts.
    EXPECT_EQ(counts().allEventsCount(), 2);
    EXPECT_EQ(counts().publicEventsCount(), 2);
}

TEST_F(EventWritingTest, DisabledControllerStoresNothing) {
    auto m = measurement_;
    // Disabling also runs on the worker queue; afterwards events are refused with 23049 and
    // nothing is written.
    m->scheduler()->scheduleOnWorkerQueueBlockID("off", [m] { m->setEnabledOnWorkerQueue(false); });
    drain();
    handle(event("shop"));
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(monitor_->hasCode(23049));
}

// Binds reg and log to the script library's callback registration and event logger; each program
// below starts with it.
#define PRELUDE                                                                                              \
    R"((41 "reg") (3 "reg" (require "internal.registerCallback")) (41 "log") (3 "log" (require "internal.eventLogger")) )"

TEST_F(EventWritingTest, EventEditingChangesWhatIsStored) {
    auto config = analyticstest::configurationWithSettings(kAppID, {});
    // The edit callback sets added and count and gives secret a value that removes it; the create
    // callback logs a second event, made_too, with a copy of count.
    addProgram(*config, PRELUDE R"(
        (reg 0 (51 "" (7 "e")
                 (2 (15 "e") "setParamValue" (7 "added" "yes"))
                 (2 (15 "e") "setParamValue" (7 "count" 9))
                 (2 (15 "e") "setParamValue" (7 "secret" (45)))
                 (36 0))
             (8 "type" "edit" "priority" 1))
        (reg 0 (51 "" (7 "e") (log "made_too" 5000 (8 "copy" (2 (15 "e") "getParamValue" (7 "count")))))
             (8 "type" "create")))");
    configure(std::move(config));

    handle(event("shop", {{"count", integer(2)}, {"secret", text("x")}, {"kept", integer(1)}}));

    auto stored = rows();
    // The created event is stored after the edited one.
    ASSERT_EQ(stored.size(), 2u);
    auto edited = storedEvent(stored[0]);
    ASSERT_TRUE(edited);
    EXPECT_EQ(stored[0].name, "shop");
    EXPECT_EQ(edited->parameters().at("added").stringValue(), "yes");
    EXPECT_EQ(edited->parameters().at("count").int64Value(), 9);
    EXPECT_EQ(edited->parameters().count("secret"), 0u);
    EXPECT_EQ(edited->parameters().at("kept").int64Value(), 1);

    EXPECT_EQ(stored[1].name, "made_too");
    auto created = storedEvent(stored[1]);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->origin(), "app");
    EXPECT_EQ(created->previousTimestamp(), 0);
    EXPECT_FALSE(monitor_->hasCode(23223));
}

TEST_F(EventWritingTest, FailingProgramStoresTheEventUnedited) {
    auto config = analyticstest::configurationWithSettings(kAppID, {});
    // The program calls an undeclared name after its first edit, so the run fails.
    addProgram(*config, PRELUDE R"(
        (reg 0 (51 "" (7 "e") (2 (15 "e") "setParamValue" (7 "added" 1)) (3 "undeclared" 1))
             (8 "type" "edit" "priority" 1)))");
    configure(std::move(config));

    handle(event("shop", {{"count", integer(2)}}));

    auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    auto back = storedEvent(stored[0]);
    ASSERT_TRUE(back);
    // The partial edit is not kept: added is absent and count keeps its original 2.
    EXPECT_EQ(back->parameters().count("added"), 0u);
    EXPECT_EQ(back->parameters().at("count").int64Value(), 2);
    const auto* report = monitor_->find(23223);
    ASSERT_TRUE(report);
    // The failed program is reported as 23223 at level 1.
    EXPECT_EQ(report->level, 1);
}

TEST_F(EventWritingTest, SafelistKeepsOnlyItsNamesAndMarksThem) {
    // Restarting with a safelist replaces the controller; only purchase passes it.
    start({"purchase"});
    handle(event("purchase", {{"value", APMValue::initWithDouble(1.5)}, {"currency", text("USD")}}));
    handle(event("shop"));
    auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, "purchase");
    // A safelisted event gains ra_safelisted = 1.
    EXPECT_EQ(storedEvent(stored[0])->parameters().at("ra_safelisted").int64Value(), 1);
    EXPECT_TRUE(monitor_->hasCode(23174));
}

// Background sessions, with a stand-in for the session and screen state.
class SessionState : public APMSessionReporter {
public:
    // Tests set expired per case and read extended; extendSession() counts calls and always
    // succeeds.
    SessionState() : APMSessionReporter(APMPersistedConfig::sharedInstance()) {}
    void setReportingEnabled(bool) override {}
    bool isReportingEnabled() const override { return true; }
    bool isSessionExpired() const override { return expired; }
    bool extendSession() override {
        ++extended;
        return true;
    }
    bool expired = false;
    int extended = 0;
};
class Screens : public APMScreenViewReporter {
public:
    // Set per case to stand for a foreground or background app.
    bool isAppActive() const override { return active; }
    bool active = false;
};

TEST_F(EventWritingTest, BackgroundEventsExtendOrEndTheSession) {
    auto sessions = std::make_shared<SessionState>();
    // Both reporters are installed before start(), so the new controller takes them, which the
    // ASSERT confirms.
    APMSessionReporter::installFactory([sessions](auto) { return sessions; });
    auto screens = std::make_shared<Screens>();
    APMScreenViewReporter::install(screens);
    start();
    ASSERT_EQ(measurement_->sessionReporter(), sessions);
    APMError error;
    // The session properties are set first so an expired session can be seen removing _sid and
    // _se.
    for (const char* name : {"_sid", "_sno", "_se"}) {
        auto p = APMUserAttribute::initWithOrigin("auto", name, APMValue::initWithInt64(1), 10);
        ASSERT_TRUE(measurement_->database()->updateUserAttribute(&*p, &error));
    }

    struct Case {
        bool active, expired;
        std::optional<APMParameterObject> extend;
        int extended;
        bool warned, propertiesRemoved;
    };
    const Case cases[] = {
        {true, true, integer(1), 0, false, false},      // in the foreground nothing happens
        {false, false, integer(1), 1, false, false},    // extended
        {false, false, text("1"), 0, true, false},      // the wrong type is refused
        {false, false, std::nullopt, 0, false, false},  // nothing asked
        {false, true, integer(1), 0, false, true},      // expired: the session properties go
    };
    for (const auto& c : cases) {
        screens->active = c.active;
        sessions->expired = c.expired;
        sessions->extended = 0;
        monitor_->reports.clear();
        APMParameterObjects parameters;
        // extend_session is added only when the case has a value, so its absence is tested too.
        if (c.extend) parameters.insert_or_assign("extend_session", *c.extend);
        handle(event("tap", parameters));
        EXPECT_EQ(sessions->extended, c.extended);
        EXPECT_EQ(monitor_->hasCode(23179), c.warned);
        EXPECT_EQ(!measurement_->database()->userAttributeWithName("_sid", &error), c.propertiesRemoved);
        EXPECT_EQ(!measurement_->database()->userAttributeWithName("_se", &error), c.propertiesRemoved);
    }
    // All five taps are stored whatever happened to the session.
    EXPECT_EQ(rows().size(), 5u);
    // The screen reporter is uninstalled at the end of the test.
    APMScreenViewReporter::install(nullptr);
}

TEST_F(EventWritingTest, SubscriptionPurchasesAreStoredOncePerID) {
    struct Case {
        const char* name;
        APMParameterObjects parameters;
        bool stored;
    };
    // The first subscription event with _did 7 is stored and later ones with that ID are dropped,
    // reported twice as 23182; an _iap without the subscription flag, a text ID and the new ID 8
    // are stored.
    const Case cases[] = {
        {"_assc", {{"_did", integer(7)}}, true},
        {"_assr", {{"_did", integer(7)}}, false},  // the same ID again
        {"_iap", {{"_did", integer(7)}, {"subscription", integer(1)}}, false},
        {"_iap", {{"_did", integer(7)}}, true},              // not a subscription
        {"_assc", {{"_did", text("7")}}, true},              // not an integer ID
        {"_assc", {{"_did", integer(8)}}, true},
    };
    for (const auto& c : cases) {
        const auto before = rows().size();
        handle(event(c.name, c.parameters, "auto"));
        EXPECT_EQ(rows().size(), before + (c.stored ? 1 : 0)) << c.name;
    }
    EXPECT_EQ(countOf(23182), 2);
}

TEST_F(EventWritingTest, DuplicateRolloutSessionStartIsDroppedBeforeItTriggersAnything) {
    APMError error;
    // Registers a conditional property that _ssr triggers, with its own triggered, timed-out and
    // expired events.
    auto conditional = [&](const std::string& name, const std::string& triggered) {
        APMConditionalUserProperty p;
        p.name = name;
        p.origin = "app";
        p.value = APMValue::initWithInt64(1);
        p.triggerEventName = "_ssr";
        p.triggerTimeout = 1000;
        p.timeToLive = 1000;
        p.creationTimestamp = rt::Runtime::current().clock().now();
        p.triggeredEvent = event(triggered);
        p.timedOutEvent = event(name + "_missed");
        p.expiredEvent = event(name + "_off");
        ASSERT_TRUE(measurement_->database()->updateConditionalUserProperty(&p, &error));
    };
    conditional("first_prop", "first_on");
    // The first _ssr with rollout value a is stored, triggers first_prop, stores first_on and
    // persists a.
    handle(event("_ssr", {{"_ffr", text("a")}}, "auto"));
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"_ssr", "first_on"}));
    EXPECT_EQ(APMPersistedConfig::sharedInstance()->rozivideFeatureRollouts(), "a");

    conditional("second_prop", "second_on");
    // The same value again is dropped before any trigger runs, so second_prop stays inactive and
    // unset.
    handle(event("_ssr", {{"_ffr", text("a")}}, "auto"));
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"_ssr", "first_on"}));
    // 23191 is required only when verbose logging is on.
    EXPECT_TRUE(monitor_->hasCode(23191) || !monitor_->isVerboseLoggingEnabled());
    auto second = measurement_->database()->conditionalUserPropertyWithName("second_prop", &error);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->active);
    EXPECT_FALSE(measurement_->database()->userAttributeWithName("second_prop", &error));

    // A new value passes and triggers; an app exception carries the value.
    handle(event("_ssr", {{"_ffr", text("b")}}, "auto"));
    handle(event("_ae", {}, "auto"));
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"_ssr", "first_on", "_ssr", "second_on", "_ae"}));
    EXPECT_EQ(storedEvent(rows()[4])->parameters().at("_ffr").stringValue(), "b");
}

TEST_F(EventWritingTest, RolloutDuplicateRules) {
    struct Case {
        std::optional<std::string> stored;
        std::optional<APMParameterObject> value;
        bool duplicate;
        std::optional<std::string> after;
        bool notText;
    };
    // A duplicate is text equal to the stored value, or a missing or empty value with nothing
    // stored; new non-empty text replaces the stored value, a missing or empty one keeps it, and a
    // number is reported as 23190 and not stored.
    const Case cases[] = {
        {std::nullopt, std::nullopt, true, std::nullopt, false},
        {std::nullopt, text(""), true, std::nullopt, false},
        {std::nullopt, text("x"), false, "x", false},
        {"x", text("x"), true, "x", false},
        {"x", text("y"), false, "y", false},
        {"x", std::nullopt, false, "x", false},
        {"x", text(""), false, "x", false},
        {std::nullopt, integer(3), false, std::nullopt, true},
    };
    auto config = APMPersistedConfig::sharedInstance();
    for (const auto& c : cases) {
        config->setRozivideFeatureRollouts(c.stored);
        monitor_->reports.clear();
        APMParameterObjects parameters;
        if (c.value) parameters.insert_or_assign("_ffr", *c.value);
        auto e = event("_ssr", parameters, "auto");
        EXPECT_EQ(measurement_->shouldDropDuplicatedSessionStartWithRolloutEvent(*e), c.duplicate);
        EXPECT_EQ(config->rozivideFeatureRollouts(), c.after);
        EXPECT_EQ(monitor_->hasCode(23190), c.notText);
    }
}

TEST_F(EventWritingTest, SessionStartFollowedByRolloutEventWhenAValueIsStored) {
    APMPersistedConfig::sharedInstance()->setRozivideFeatureRollouts(std::string("r1"));
    // With a stored rollout value, the session start _s is followed by an _ssr carrying it as
    // _ffr.
    handle(event("_s", {}, "auto"));
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"_s", "_ssr"}));
    EXPECT_EQ(storedEvent(rows()[1])->parameters().at("_ffr").stringValue(), "r1");
}

TEST_F(EventWritingTest, BlocklistDropsWithAnErrorEventUnlessAFlagIsSet) {
    struct Case {
        std::map<std::string, std::string> settings;
        const char* name;
        std::vector<std::int64_t> errorCodes;
    };
    // Without either flag the blocked name is dropped and an _err with code 11 is logged; either
    // flag keeps the drop but logs no error event.
    const Case cases[] = {
        {{}, "banned", {11}},
        {{{"measurement.upload.blacklist_public", "1"}}, "banned", {}},
        {{{"measurement.upload.blacklist_internal", "1"}}, "banned", {}},
    };
    for (const auto& c : cases) {
        auto config = analyticstest::configurationWithSettings(kAppID, c.settings);
        addEventConfig(*config, "banned", true, false);
        // Each case installs a fresh configuration, so flags from the previous case do not carry
        // over.
        configure(std::move(config));
        // Cleared so each case sees only its own error events.
        frontEnd_->events.clear();
        handle(event(c.name));
        EXPECT_TRUE(rows().empty());
        EXPECT_EQ(errorEventCodes(), c.errorCodes);
        EXPECT_TRUE(monitor_->hasCode(23052));
    }
}

TEST_F(EventWritingTest, ConversionAndRealtimeMarking) {
    // Allows one real-time event per day.
    auto config = analyticstest::configurationWithSettings(kAppID, {{"measurement.upload.max_realtime_events_per_day", "1"}});
    addEventConfig(*config, "signup", false, true);
    configure(std::move(config));

    struct Case {
        const char* name;
        APMParameterObjects parameters;
        std::int32_t realtimeCountBefore;
        bool realtime;
    };
    const Case cases[] = {
        {"purchase", {{"value", APMValue::initWithDouble(2)}, {"currency", text("EUR")}}, 0, true},
        {"purchase", {{"value", APMValue::initWithDouble(2)}, {"currency", text("EUR")}}, 1, false},  // at the limit
        {"purchase", {{"value", text("lots")}}, 0, false},  // the value check fails: no conversion
        {"signup", {}, 0, true},                             // a custom conversion
        {"_f", {}, 5, true},                                 // exempt from the limit
        {"shop", {}, 0, false},
    };
    for (const auto& c : cases) {
        // Today's counts are reset for each case with the chosen real-time count and zeros
        // elsewhere.
        APMDailyCounts counts(measurement_->currentDayIndex(), 0, 0, 0, 0, c.realtimeCountBefore, 0);
        APMError error;
        ASSERT_TRUE(measurement_->database()->updateDailyCounts(&counts, &error));
        const auto before = rows().size();
        // Underscore names get origin auto, the others app.
        handle(event(c.name, c.parameters, c.name[0] == '_' ? "auto" : "app"));
        auto stored = rows();
        ASSERT_EQ(stored.size(), before + 1) << c.name;
        EXPECT_EQ(stored.back().realtime, c.realtime) << c.name << " " << c.realtimeCountBefore;
    }

    // An event that asks to be real-time loses it past the limit.
    APMDailyCounts full(measurement_->currentDayIndex(), 0, 0, 0, 0, 1, 0);
    APMError error;
    ASSERT_TRUE(measurement_->database()->updateDailyCounts(&full, &error));
    auto realtime = event("shop");
    realtime->setRealtime(true);
    // write() skips the rest of handling, so the event's own real-time request is what is tested;
    // at the limit it is cleared with 23060.
    write(realtime);
    EXPECT_FALSE(rows().back().realtime);
    EXPECT_TRUE(monitor_->hasCode(23060));

    // Debug mode marks every event debug and real-time.
    monitor_->setDebugModeEnabled(true);
    handle(event("shop"));
    EXPECT_TRUE(rows().back().realtime);
    EXPECT_TRUE(storedEvent(rows().back())->isDebug());
    monitor_->setDebugModeEnabled(false);
}

TEST_F(EventWritingTest, DailyLimitsCountAndDrop) {
    // Limits of 10 events, 5 public events and 2 error events per day.
    configure({{"measurement.upload.max_events_per_day", "10"},
               {"measurement.upload.max_public_events_per_day", "5"},
               {"measurement.upload.max_error_events_per_day", "2"}});
    const std::int32_t today = measurement_->currentDayIndex();
    // Builds an array parameter of n items; one event with arrays of 3 and 4 counts 1 + 3 + 4 = 8
    // toward all and public events.
    auto items = [](std::size_t n) {
        rt::Value::Array array;
        for (std::size_t i = 0; i < n; ++i) array.push_back(rt::Value(rt::Value::Dictionary{{"item_id", rt::Value("i")}}));
        return *APMValue::initWithArray(rt::Value(array));
    };
    struct Case {
        const char* what;
        APMDailyCounts before;
        std::shared_ptr<APMEvent> event;
        bool stored;
        std::int32_t all, pub, err;
        std::vector<std::int64_t> errorEvents;
    };
    // Over the public limit the public count keeps the increment (5 to 6), all events stay at 4
    // and an _err with 16 is logged; over all events the count goes 10 to 11 without an error
    // event; an error over its limit raises the error count 2 to 3 but not all events.
    const Case cases[] = {
        {"public with item arrays of 3 and 4", {today, 0, 0, 0, 0, 0, 0},
         event("shop", {{"items", items(3)}, {"more", items(4)}}), true, 8, 8, 0, {}},
        {"internal", {today, 0, 0, 0, 0, 0, 0}, event("_int", {}, "auto"), true, 1, 0, 0, {}},
        {"over the public limit", {today, 0, 4, 5, 0, 0, 0}, event("shop"), false, 4, 6, 0, {16}},
        {"over all events", {today, 0, 10, 0, 0, 0, 0}, event("shop"), false, 11, 1, 0, {}},
        {"error under its limit", {today, 0, 3, 0, 1, 0, 0}, event("_err", {{"_err", integer(4)}}, "auto"), true,
         4, 0, 2, {}},
        {"error over its limit", {today, 0, 3, 0, 2, 0, 0}, event("_err", {{"_err", integer(4)}}, "auto"), false, 3,
         0, 3, {}},
        {"yesterday's counts restart", {today - 1, 0, 10, 5, 2, 0, 0}, event("shop"), true, 1, 1, 0, {}},
    };
    // Counts from an earlier day are replaced by today's, starting with this event: 1 event and 1
    // public.
    for (const auto& c : cases) {
        APMError error;
        ASSERT_TRUE(measurement_->database()->updateDailyCounts(&c.before, &error));
        frontEnd_->events.clear();
        const auto before = rows().size();
        // write() is enough because the limits apply in the writing step.
        write(c.event);
        EXPECT_EQ(rows().size(), before + (c.stored ? 1 : 0)) << c.what;
        const auto after = counts();
        EXPECT_EQ(after.day(), today) << c.what;
        EXPECT_EQ(after.allEventsCount(), c.all) << c.what;
        EXPECT_EQ(after.publicEventsCount(), c.pub) << c.what;
        EXPECT_EQ(after.errorEventsCount(), c.err) << c.what;
        EXPECT_EQ(errorEventCodes(), c.errorEvents) << c.what;
    }
}

TEST_F(EventWritingTest, OverLimitMessageRepeatsEveryThousandDrops) {
    // A limit of 0 drops every event.
    configure({{"measurement.upload.max_events_per_day", "0"}});
    APMDailyCounts counts(measurement_->currentDayIndex(), 0, 0, 0, 0, 0, 0);
    int logged = 0;
    std::vector<int> loggedAt;
    for (int drop = 1; drop <= 2001; ++drop) {
        monitor_->reports.clear();
        // The same counts are passed each time, so only the number of drops changes; the
        // over-limit message 23055 appears on drops 1, 1001 and 2001.
        EXPECT_FALSE(measurement_->shouldProcessEvent(*event("_int", {}, "auto"), counts, false));
        if (monitor_->hasCode(23055)) loggedAt.push_back(drop), ++logged;
    }
    EXPECT_EQ(loggedAt, (std::vector<int>{1, 1001, 2001}));
}

TEST_F(EventWritingTest, NameCardinalityLimitRefusesNewPublicNames) {
    configure({{"measurement.upload.max_event_name_cardinality", "500"}});
    APMError error;
    // 500 names already have aggregates, filling the cardinality limit of 500.
    for (int i = 0; i < 500; ++i) {
        auto aggregates = APMEventAggregates::initWithName("name" + std::to_string(i), 0, 0, 0, 0);
        ASSERT_TRUE(measurement_->database()->updateEventAggregates(&*aggregates, &error));
    }
    handle(event("brand_new"));
    handle(event("name7"));
    handle(event("_internal_new", {}, "auto"));
    // A new public name is refused with an _err of code 8 and 23065; a known public name and a new
    // internal name still pass.
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"name7", "_internal_new"}));
    EXPECT_EQ(errorEventCodes(), std::vector<std::int64_t>{8});
    EXPECT_TRUE(monitor_->hasCode(23065));
    // The refused event rolled back its counts.
    EXPECT_EQ(counts().allEventsCount(), 2);
}

TEST_F(EventWritingTest, FirstOpenWithoutAdvertisingIDSetsTheFlag) {
    handle(event("_f", {}, "auto"));
    auto config = APMPersistedConfig::sharedInstance();
    // Without an advertising ID the first open sets the unmatched flag and counts first opens, 1
    // and then 2.
    EXPECT_TRUE(config->unmatchedFirstOpenWithoutIDFA());
    EXPECT_EQ(config->previousFirstOpenCount(), rt::Value(1));
    handle(event("_f", {}, "auto"));
    EXPECT_EQ(config->previousFirstOpenCount(), rt::Value(2));
}

TEST_F(EventWritingTest, FirstOpenConsentedEventCarriesThePreviousCountAndIsRealtime) {
    auto config = APMPersistedConfig::sharedInstance();
    APMError error;
    // _fi is stored before the consented event is logged.
    auto firstOpenTime = APMUserAttribute::initWithOrigin("auto", "_fi", APMValue::initWithInt64(0), 10);
    ASSERT_TRUE(measurement_->database()->updateUserAttribute(&*firstOpenTime, &error));
    struct Case {
        std::int64_t previous;
        std::int64_t pfo;
    };
    // _pfo is the previous count minus one: 3 gives 2 and 1 gives 0.
    for (const Case c : {Case{3, 2}, Case{1, 0}}) {
        config->setUnmatchedFirstOpenWithoutIDFA(true);
        config->setPreviousFirstOpenCount(rt::Value(c.previous));
        auto m = measurement_;
        m->scheduler()->scheduleOnWorkerQueueBlockID("test", [m] { m->logFirstOpenConsentedEvent(1234); });
        drain();
        // Logging the consented event clears the flag; the event is _fx, real-time, at the time
        // passed in.
        EXPECT_FALSE(config->unmatchedFirstOpenWithoutIDFA());
        auto row = rows().back();
        ASSERT_EQ(row.name, "_fx");
        EXPECT_TRUE(row.realtime);
        auto fx = storedEvent(row);
        EXPECT_EQ(fx->parameters().at("_pfo").int64Value(), c.pfo);
        EXPECT_EQ(fx->parameters().at("_uwa").int64Value(), 1);
        EXPECT_EQ(fx->timestamp(), 1234);
    }
}

TEST_F(EventWritingTest, InternalEventsGetTheDefaultParametersAndReachTheListeners) {
    APMPersistedConfig::sharedInstance()->setDefaultEventParameters(
        rt::Value::Dictionary{{"campaign", rt::Value("spring")}, {"count", rt::Value(1)}});
    // Internal handling adds the persisted default parameters to the event unless it has that
    // parameter already.
    auto handleInternal = [&](std::shared_ptr<APMEvent> e) {
        auto m = measurement_;
        m->scheduler()->scheduleOnWorkerQueueBlockID("test", [m, e] { m->handleInternalEventOnWorkerQueue(e); });
        drain();
    };
    handleInternal(event("_s", {{"count", integer(5)}}, "auto"));
    handleInternal(event("_err", {{"_err", integer(4)}}, "auto"));
    auto stored = rows();
    ASSERT_EQ(stored.size(), 2u);
    auto session = storedEvent(stored[0]);
    EXPECT_EQ(session->parameters().at("campaign").stringValue(), "spring");
    EXPECT_EQ(session->parameters().at("count").int64Value(), 5);  // the event's own value wins
    // The _err event does not get the defaults.
    EXPECT_EQ(storedEvent(stored[1])->parameters().count("campaign"), 0u);
    // Both events reach the front end's listeners, in the order handled.
    EXPECT_EQ(frontEnd_->notified, (std::vector<std::string>{"_s", "_err"}));
}

// A write that fails inside the transaction leaves nothing of the event:
// no counts, no aggregates, no row.
TEST_F(EventWritingTest, FailedRowWriteRollsBackTheWholeEvent) {
    handle(event("shop"));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(measurement_->database()->databasePath().c_str(), &db), SQLITE_OK);
    // The trigger makes every later insert into raw_events fail.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TRIGGER full BEFORE INSERT ON raw_events BEGIN SELECT RAISE(FAIL, 'disk full'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    const auto countsBefore = counts();
    handle(event("brand_new"));
    EXPECT_TRUE(monitor_->hasCode(23071));
    EXPECT_EQ(storedNames(), std::vector<std::string>{"shop"});
    // The counts and the aggregates match their state before the failed event.
    EXPECT_EQ(counts().allEventsCount(), countsBefore.allEventsCount());
    APMError error;
    EXPECT_FALSE(measurement_->database()->eventAggregatesWithName("brand_new", &error));
}

}  // namespace
