// Conditional user properties over a real database file on the virtual
// clock: set, triggered, timed out, expired and cleared with their events in
// order; requests refused; corrupt rows and SQLite errors injected with
// triggers, after which nothing is half-written and no event is logged.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "APMEventTestSupport.h"
#include "MeasurementTestSupport.h"
#include "analytics/engine/APMConditionalUserPropertyController.h"
#include "analytics/engine/APMConditionalUserPropertyHost.h"
#include "analytics/engine/APMEvent.h"
#include "analytics/engine/APMMeasurementEngineServices.h"
#include "analytics/storage/APMDatabase.h"
#include "analytics/configuration/APMPersistedConfig.h"
#include "runtime/Queue.h"

namespace eventtest {
namespace {

// A host over a real database file and a serial queue of the runtime; it
// keeps the events it is asked to write.
class TestHost : public APMConditionalUserPropertyHost {
public:
    std::shared_ptr<APMDatabase> database() override { return database_; }
    bool isEnabled() override { return enabled; }
    void scheduleOnWorkerQueue(const std::string& blockID, std::function<void()> block) override {
        blockIDs.push_back(blockID);
        queue->async(std::move(block));
    }
    void writeEventOnWorkerQueue(std::shared_ptr<APMEvent> event) override { written.push_back(std::move(event)); }

    std::shared_ptr<APMDatabase> database_;
    std::shared_ptr<rt::Queue> queue = rt::Runtime::current().makeSerialQueue("worker");
    bool enabled = true;
    std::vector<std::string> blockIDs;
    std::vector<std::shared_ptr<APMEvent>> written;
};

class APMConditionalUserPropertyControllerTest : public EventTest {
protected:
    APMConditionalUserPropertyControllerTest() {
        // Stored events are read back as the engine's events.
        APMMeasurementEngineServices::installIfNeeded();
        APMError error;
        host_->database_ = std::shared_ptr<APMDatabase>(
            APMDatabase::initWithDatabaseName("cup.sql", APMPersistedConfig::sharedInstance(), &error));
        EXPECT_TRUE(host_->database_) << error.description;
        monitor_->reports.clear();
    }

    static std::shared_ptr<APMEvent> event(const std::string& name, APMParameters parameters = {}) {
        auto made = APMEvent::initWithOrigin("app", true, name, 1, 0, parameters);
        EXPECT_TRUE(made) << name;
        return made;
    }
    static APMValue text(const std::string& value) { return *APMValue::initWithString(rt::Value(value)); }

    // A property named "tier" from origin "app" with the value "gold", its
    // three events, a trigger timeout of 100 s and a time to live of 1000 s.
    static APMConditionalUserProperty property(std::optional<std::string> trigger) {
        APMConditionalUserProperty p;
        p.name = "tier";
        p.origin = "app";
        p.value = text("gold");
        p.triggerEventName = std::move(trigger);
        p.triggerTimeout = 100;
        p.timeToLive = 1000;
        p.triggeredEvent = event("tier_on", {{"level", APMValue::initWithInt64(3)}});
        p.timedOutEvent = event("tier_missed");
        p.expiredEvent = event("tier_off");
        return p;
    }

    void set(const APMConditionalUserProperty& p) {
        controller_->setConditionalUserProperty(p, p.name);
        drain();
    }
    std::optional<std::vector<std::shared_ptr<APMEvent>>> process(const std::string& name) {
        return controller_->processEventOnWorkerQueue(event(name));
    }

    APMDatabase& database() { return *host_->database_; }
    std::optional<APMConditionalUserProperty> stored(const std::string& name = "tier") {
        APMError error;
        return database().conditionalUserPropertyWithName(name, &error);
    }
    std::optional<APMUserAttribute> userProperty(const std::string& name = "tier") {
        APMError error;
        return database().userAttributeWithName(name, &error);
    }
    std::vector<std::string> writtenNames() const {
        std::vector<std::string> names;
        for (const auto& e : host_->written) names.push_back(e->name());
        return names;
    }
    double now() { return runtime().clock().now(); }

    void execute(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(database().databasePath().c_str(), &db), SQLITE_OK);
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << sql << ": " << message;
        sqlite3_free(message);
        sqlite3_close(db);
    }
    void failWritesTo(const std::string& table) {
        for (const char* op : {"INSERT", "UPDATE"}) {
            execute("CREATE TRIGGER fail_" + std::string(op) + "_" + table + " BEFORE " + op + " ON " + table +
                    " BEGIN SELECT RAISE(ABORT, 'disk full'); END");
        }
    }

    std::shared_ptr<TestHost> host_ = std::make_shared<TestHost>();
    std::shared_ptr<APMConditionalUserPropertyController> controller_ =
        std::make_shared<APMConditionalUserPropertyController>(host_);
};

TEST_F(APMConditionalUserPropertyControllerTest, RequestsOutsideTheRulesAreRefusedOnTheCallersThread) {
    struct Case {
        const char* what;
        std::function<void(APMConditionalUserProperty&)> change;
        std::optional<std::int64_t> code;
    };
    const Case cases[] = {
        {"trigger timeout 0", [](auto& p) { p.triggerTimeout = 0; }, 11000},
        {"trigger timeout past 180 days", [](auto& p) { p.triggerTimeout = 15552001; }, 11000},
        {"time to live below a millisecond", [](auto& p) { p.timeToLive = 0.0009; }, 11001},
        {"empty origin", [](auto& p) { p.origin = ""; }, std::nullopt},
        {"name too long", [](auto& p) { p.name = std::string(100, 'n'); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        monitor_->reports.clear();
        auto p = property(std::nullopt);
        c.change(p);
        controller_->setConditionalUserProperty(p, p.name);
        EXPECT_TRUE(host_->blockIDs.empty());
        if (c.code) {
            EXPECT_TRUE(logged(*c.code));
        }
    }
    controller_->setConditionalUserProperty(std::nullopt, "tier");
    EXPECT_TRUE(logged(11002));
    EXPECT_TRUE(host_->blockIDs.empty());

    // Both bounds are included.
    auto p = property(std::nullopt);
    p.triggerTimeout = 15552000;
    p.timeToLive = 0.001;
    set(p);
    EXPECT_EQ(host_->blockIDs, std::vector<std::string>{"APMConditionalUserPropertyController:88"});
    EXPECT_TRUE(stored());
}

TEST_F(APMConditionalUserPropertyControllerTest, WithoutATriggerThePropertyIsActiveAtOnceAndLogsItsEventOnce) {
    const double created = now();
    set(property(std::nullopt));
    auto row = stored();
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->active);
    EXPECT_DOUBLE_EQ(row->creationTimestamp, created);
    EXPECT_DOUBLE_EQ(row->triggeredTimestamp, created);
    ASSERT_TRUE(userProperty());
    EXPECT_EQ(userProperty()->value(), text("gold"));
    EXPECT_EQ(userProperty()->origin(), "app");
    EXPECT_DOUBLE_EQ(userProperty()->lastSetTimestamp(), created);
    ASSERT_EQ(writtenNames(), std::vector<std::string>{"tier_on"});
    const auto& triggered = *host_->written.front();
    EXPECT_EQ(triggered.origin(), "app");
    EXPECT_DOUBLE_EQ(triggered.timestamp(), created);
    EXPECT_EQ(triggered.previousTimestamp(), 0);
    EXPECT_EQ(triggered.parameters().at("level"), APMValue::initWithInt64(3));

    // Set again from another origin with a trigger: the stored registration
    // stays, the new value reaches the user property, no second event.
    advance(50);
    auto again = property("never");
    again.origin = "fcm";
    again.value = text("platinum");
    again.triggerTimeout = 5;
    set(again);
    EXPECT_TRUE(logged(11010));
    row = stored();
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->active);
    EXPECT_EQ(row->origin, "app");
    EXPECT_DOUBLE_EQ(row->creationTimestamp, created);
    EXPECT_DOUBLE_EQ(row->triggeredTimestamp, created);
    EXPECT_EQ(row->triggerEventName.value_or(""), "");
    EXPECT_EQ(row->triggerTimeout, 100);
    EXPECT_EQ(row->value, text("platinum"));
    EXPECT_EQ(userProperty()->value(), text("platinum"));
    EXPECT_EQ(writtenNames(), std::vector<std::string>{"tier_on"});
}

TEST_F(APMConditionalUserPropertyControllerTest, ATriggerEventActivatesAndEventsComeInOrder) {
    set(property("level_up"));
    EXPECT_FALSE(stored()->active);
    EXPECT_FALSE(userProperty());
    EXPECT_TRUE(host_->written.empty());

    // A second property whose trigger never comes.
    auto waiting = property("never");
    waiting.name = "bonus";
    waiting.triggerTimeout = 10;
    set(waiting);

    advance(20);
    auto other = process("screen_view");
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->empty());
    // "bonus" timed out and was written while the event was processed.
    EXPECT_EQ(writtenNames(), std::vector<std::string>{"tier_missed"});
    EXPECT_FALSE(stored("bonus"));
    EXPECT_TRUE(logged(10002));

    const double triggerTime = now();
    auto triggered = process("level_up");
    ASSERT_TRUE(triggered);
    ASSERT_EQ(triggered->size(), 1u);
    EXPECT_EQ((*triggered)[0]->name(), "tier_on");
    EXPECT_DOUBLE_EQ((*triggered)[0]->timestamp(), triggerTime);
    EXPECT_TRUE(stored()->active);
    EXPECT_DOUBLE_EQ(stored()->triggeredTimestamp, triggerTime);
    EXPECT_DOUBLE_EQ(userProperty()->lastSetTimestamp(), triggerTime);
    EXPECT_TRUE(logged(10010));

    // Triggered once only.
    EXPECT_TRUE(process("level_up")->empty());

    // The time to live runs from the trigger: expiry deletes both.
    advance(1001);
    EXPECT_TRUE(process("screen_view")->empty());
    EXPECT_EQ(writtenNames(), (std::vector<std::string>{"tier_missed", "tier_off"}));
    EXPECT_FALSE(stored());
    EXPECT_FALSE(userProperty());
    EXPECT_TRUE(logged(10005));
}

TEST_F(APMConditionalUserPropertyControllerTest, AnEventAfterOneTimeoutThatTriggersAnotherGivesTimedOutFirst) {
    auto late = property("never");
    late.name = "late";
    late.triggerTimeout = 5;
    set(late);
    set(property("purchase"));
    advance(6);
    auto triggered = process("purchase");
    ASSERT_TRUE(triggered);
    // The timed-out event is written inside the step, the triggered one is
    // handed back for the writer to log after the triggering event.
    EXPECT_EQ(writtenNames(), std::vector<std::string>{"tier_missed"});
    ASSERT_EQ(triggered->size(), 1u);
    EXPECT_EQ((*triggered)[0]->name(), "tier_on");
}

TEST_F(APMConditionalUserPropertyControllerTest, ClearingRemovesThePropertyAndLogsTheClearEvent) {
    controller_->clearConditionalUserPropertyWithClearEvent(event("cleared"), "tier");
    drain();
    EXPECT_TRUE(logged(11018));
    EXPECT_TRUE(host_->written.empty());

    set(property(std::nullopt));
    host_->written.clear();
    controller_->clearConditionalUserPropertyWithClearEvent(event("cleared"), "tier");
    drain();
    EXPECT_EQ(host_->blockIDs.back(), "APMConditionalUserPropertyController:113");
    EXPECT_FALSE(stored());
    EXPECT_FALSE(userProperty());
    ASSERT_EQ(writtenNames(), std::vector<std::string>{"cleared"});
    EXPECT_EQ(host_->written[0]->origin(), "app");

    // A set request without a value removes as well; an invalid name does nothing.
    set(property("x"));
    auto removal = property("x");
    removal.value.reset();
    set(removal);
    EXPECT_FALSE(stored());
    const auto scheduled = host_->blockIDs.size();
    controller_->clearConditionalUserPropertyWithClearEvent(nullptr, "");
    EXPECT_EQ(host_->blockIDs.size(), scheduled);
}

TEST_F(APMConditionalUserPropertyControllerTest, DisabledMeasurementStoresNothing) {
    host_->enabled = false;
    set(property(std::nullopt));
    EXPECT_TRUE(logged(11007));
    EXPECT_FALSE(stored());
    controller_->removeConditionalUserPropertyOnWorkerQueue(property(std::nullopt));
    EXPECT_TRUE(logged(11015));
    EXPECT_FALSE(controller_->conditionalUserPropertiesWithNamePrefix(std::nullopt, std::nullopt));
    EXPECT_TRUE(logged(11005));
    EXPECT_FALSE(controller_->processEventOnWorkerQueue(nullptr));
    EXPECT_TRUE(logged(10000));
}

TEST_F(APMConditionalUserPropertyControllerTest, QueriesFilterByPrefixAndOrigin) {
    for (const auto& [name, origin] : std::vector<std::pair<std::string, std::string>>{
             {"tier", "app"}, {"tier_b", "fcm"}, {"bonus", "app"}, {"tip_", "app"}}) {
        auto p = property("never");
        p.name = name;
        p.origin = origin;
        set(p);
    }
    auto names = [](const std::optional<std::vector<APMConditionalUserProperty>>& result) {
        std::set<std::string> out;
        for (const auto& p : result.value()) out.insert(p.name);
        return out;
    };
    EXPECT_EQ(names(controller_->conditionalUserPropertiesWithNamePrefix(rt::Value("tier"), std::nullopt)),
              (std::set<std::string>{"tier", "tier_b"}));
    EXPECT_EQ(names(controller_->conditionalUserPropertiesWithNamePrefix(rt::Value("ti"), rt::Value("app"))),
              (std::set<std::string>{"tier", "tip_"}));
    // "_" is a plain character, not a wildcard.
    EXPECT_EQ(names(controller_->conditionalUserPropertiesWithNamePrefix(rt::Value("tip_"), std::nullopt)),
              (std::set<std::string>{"tip_"}));
    EXPECT_EQ(names(controller_->conditionalUserPropertiesWithNamePrefix(std::nullopt, std::nullopt)).size(), 4u);

    EXPECT_FALSE(controller_->conditionalUserPropertiesWithNamePrefix(rt::Value(5), std::nullopt));
    EXPECT_TRUE(logged(11003));
    EXPECT_FALSE(controller_->conditionalUserPropertiesWithNamePrefix(std::nullopt, rt::Value(1.5)));
    EXPECT_TRUE(logged(11004));

    execute("DROP TABLE conditional_properties");
    EXPECT_FALSE(controller_->conditionalUserPropertiesWithNamePrefix(std::nullopt, std::nullopt));
    EXPECT_TRUE(logged(11006));
}

TEST_F(APMConditionalUserPropertyControllerTest, AFailedUserPropertyWriteFailsTheWholeStep) {
    failWritesTo("user_attributes");

    // Active at once: neither the row nor the triggered event may claim the
    // user property that could not be written.
    set(property(std::nullopt));
    EXPECT_TRUE(logged(11011));
    EXPECT_FALSE(stored());
    EXPECT_TRUE(host_->written.empty());

    // Triggered: the row stays inactive, and the events of the same step
    // (a timed-out one here) are rolled back with it.
    auto late = property("never");
    late.name = "late";
    late.triggerTimeout = 5;
    set(late);
    set(property("level_up"));
    advance(6);
    EXPECT_FALSE(process("level_up"));
    EXPECT_TRUE(logged(10009));
    EXPECT_FALSE(stored()->active);
    EXPECT_TRUE(stored("late"));
    EXPECT_TRUE(host_->written.empty());

    // Once the store takes writes again the same event triggers it.
    execute("DROP TRIGGER fail_INSERT_user_attributes");
    execute("DROP TRIGGER fail_UPDATE_user_attributes");
    auto triggered = process("level_up");
    ASSERT_TRUE(triggered);
    EXPECT_EQ(triggered->size(), 1u);
    EXPECT_EQ(writtenNames(), std::vector<std::string>{"tier_missed"});
    EXPECT_TRUE(userProperty());
}

TEST_F(APMConditionalUserPropertyControllerTest, AFailedRowWriteFailsTheStepAndLeavesNoUserProperty) {
    failWritesTo("conditional_properties");
    set(property(std::nullopt));
    EXPECT_TRUE(logged(11014));
    EXPECT_FALSE(stored());
    EXPECT_FALSE(userProperty());
    EXPECT_TRUE(host_->written.empty());
}

TEST_F(APMConditionalUserPropertyControllerTest, CorruptStoredRowsFailTheirStep) {
    // The error a step logs, as its last context.
    const auto errorOf = [&](std::int64_t code) {
        const auto* report = monitor_->find(code);
        const APMError* error = report && !report->contexts.empty() ? report->contexts.back().error() : nullptr;
        return error ? error->description : std::string("no error");
    };
    // A message that is no event, and an event message the engine refuses
    // (it has a name but no origin): both make the row unreadable.
    const std::pair<const char*, const char*> corruptions[] = {{"unreadable", "x'ffffffff'"},
                                                               {"refused", "x'120178'"}};
    for (const auto& [what, blob] : corruptions) {
        SCOPED_TRACE(what);
        execute("DELETE FROM conditional_properties");
        monitor_->reports.clear();
        set(property("level_up"));
        execute(std::string("UPDATE conditional_properties SET triggered_event = ") + blob + " WHERE name = 'tier'");

        // Reading the row fails: a new set request changes nothing.
        auto replacement = property(std::nullopt);
        set(replacement);
        EXPECT_TRUE(logged(11009));
        EXPECT_EQ(errorOf(11009), "Failed to initialize data types from dictionaries");
        EXPECT_FALSE(userProperty());
        EXPECT_TRUE(host_->written.empty());

        controller_->clearConditionalUserPropertyWithClearEvent(event("cleared"), "tier");
        drain();
        EXPECT_TRUE(logged(11017));
        EXPECT_TRUE(host_->written.empty());

        // Its trigger cannot be read either: the event's step fails.
        EXPECT_FALSE(process("level_up"));
        EXPECT_TRUE(logged(10008));
        EXPECT_EQ(errorOf(10008), "Failed to parse event from data");
    }
}

}  // namespace
}  // namespace eventtest

namespace measurementtest {
namespace {

// The shared controller reaches the shared measurement controller: its
// database, its enabled flag and its worker queue.
TEST_F(MeasurementTest, TheSharedControllerStoresThroughTheMeasurementController) {
    APMMeasurement::initializeSharedInstanceWithAppID("1:123:ios:abc", true, false, {});
    drain();
    ASSERT_TRUE(APMMeasurement::sharedInstance()->isEnabled());
    auto controller = APMConditionalUserPropertyController::sharedInstance();
    EXPECT_EQ(controller, APMConditionalUserPropertyController::sharedInstance());

    APMConditionalUserProperty property;
    property.origin = "app";
    property.value = APMValue::initWithInt64(1);
    property.triggerEventName = "level_up";
    property.triggerTimeout = 60;
    property.timeToLive = 60;
    controller->setConditionalUserProperty(property, "tier");
    drain();
    auto stored = controller->conditionalUserPropertiesWithNamePrefix(std::nullopt, std::nullopt);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ((*stored)[0].name, "tier");

    APMMeasurement::sharedInstance()->setEnabled(false);
    drain();
    EXPECT_FALSE(controller->conditionalUserPropertiesWithNamePrefix(std::nullopt, std::nullopt));
    EXPECT_TRUE(monitor_->hasCode(11005));
}

}  // namespace
}  // namespace measurementtest
