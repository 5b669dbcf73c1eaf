// The event-editing host: programs delivered inside a measurement
// configuration, loaded, and run over events.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "ScriptTestSupport.h"
#include "ScriptWireForm.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMeasurementConfig.h"
#include "analytics/proto/APMPBOgtActivities.h"
#include "analytics/proto/APMPBOgtActivity.h"
#include "analytics/proto/APMPBProgram.h"
#include "analytics/proto/APMPBRuntimeEntity.h"
#include "analytics/script/APMPBooleanValue.h"
#include "analytics/script/APMPEventEditing.h"
#include "analytics/script/APMPEventEditingError.h"
#include "analytics/script/APMPNormalizeParameterValue.h"
#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPStatementValue.h"
#include "analytics/script/APMPStringValue.h"
#include "analytics/script/APMPText.h"

using namespace scripttest;

namespace {

// ---- Programs as configuration bytes ------------------------------------


std::vector<APMPBObject> entitiesFrom(std::string_view notation) {
    // Each top-level statement of the notation becomes one entity, in the order written, so an
    // empty notation gives an empty list.
    std::vector<APMPBObject> entities;
    for (const APMPValueRef& statement : parse(notation)) entities.emplace_back(entityFrom(*statement));
    return entities;
}

// Pairs an activity name with the notation of its rules. In the end-to-end test the name matches a
// function the program defines with 50, and a name without such a function fails the load.
struct Activity {
    const char* name;
    // For example "(8 ...) (8 ...)" gives two rule entities.
    const char* rules;  // each item is one rule entity
};

// A measurement configuration carrying one program, encoded.
std::vector<std::uint8_t> configurationBytes(std::string_view instructions, const std::vector<Activity>& activities) {
    auto program = APMPBProgram::initWithMessageInfo(nullptr);
    std::vector<APMPBObject> statements = entitiesFrom(instructions);
    // Field 0 of the program holds the instruction entities, in order.
    APMPBSetRepeated(program.get(), 0, &statements);
    // The activities message is set only when there are activities, so a program without rules
    // carries no field 1 at all.
    if (!activities.empty()) {
        std::vector<APMPBObject> list;
        for (const Activity& activity : activities) {
            // Each activity becomes its own message, with its name in field 0 and its rule
            // entities in field 1. The unique pointer is released into a shared pointer because
            // that is the form the repeated list's objects are built from.
            std::shared_ptr<NANOMessageBase> message(APMPBOgtActivity::initWithMessageInfo(nullptr).release());
            APMPBSetStringField(message.get(), 0, activity.name);
            std::vector<APMPBObject> rules = entitiesFrom(activity.rules);
            APMPBSetRepeated(message.get(), 1, &rules);
            list.emplace_back(message);
        }
        auto holder = APMPBOgtActivities::initWithMessageInfo(nullptr);
        APMPBSetRepeated(holder.get(), 0, &list);
        APMPBSetMessage(program.get(), 1, *holder);
    }
    auto configuration = APMPBMeasurementConfig::initWithMessageInfo(nullptr);
    // The program is wrapped as the single item of repeated field 8. hostFromConfiguration reads
    // it back from the same field number.
    APMPBSetStringField(configuration.get(), 1, "app");
    std::vector<APMPBObject> programs{std::shared_ptr<NANOMessageBase>(program.release())};
    APMPBSetRepeated(configuration.get(), 8, &programs);
    // A failed encoding is a test failure and yields an empty byte vector rather than a crash.
    auto bytes = configuration->protoBuffer();
    EXPECT_TRUE(bytes);
    return bytes ? bytes->toVector() : std::vector<std::uint8_t>{};
}

// Decodes the configuration and loads its first program into a new host, as
// the remote configuration does.
std::unique_ptr<APMPEventEditing> hostFromConfiguration(const std::vector<std::uint8_t>& bytes, APMPErrorSlot& error) {
    // A decoding failure returns null without touching `error`, so callers must check the host
    // before the error.
    auto configuration = APMPBMeasurementConfig::initWithBuffer(bytes);
    EXPECT_TRUE(configuration);
    if (!configuration) return nullptr;
    // Field 8 is read back as program messages, and only its first item is loaded.
    auto programs = APMPBGetRepeated(configuration.get(), 8, &APMPBProgram::messageClass());
    EXPECT_TRUE(programs && !programs->empty());
    if (!programs || programs->empty()) return nullptr;
    auto host = std::make_unique<APMPEventEditing>(true);
    // A failed load only fills `error`. The host is still returned, so RefusesThe1001stCallback
    // can count the callbacks that a partly failed load left behind.
    host->loadProgram(*std::get<std::shared_ptr<NANOMessageBase>>(programs->front()), error);
    return host;
}

std::unique_ptr<APMPEventEditing> loadedHost(std::string_view instructions, const std::vector<Activity>& activities = {}) {
    // Every caller expects a clean load. The failing code is printed with the instructions, and
    // the host is returned even then.
    APMPErrorSlot error;
    auto host = hostFromConfiguration(configurationBytes(instructions, activities), error);
    EXPECT_FALSE(error) << instructions << " failed with " << (error ? error->code : 0);
    return host;
}

// Binds "reg" and "log" to the two internal modules. The trailing space keeps the adjacent raw
// literal that follows it a separate statement when the two are concatenated.
#define PRELUDE                                                                                              \
    R"((41 "reg") (3 "reg" (require "internal.registerCallback")) (41 "log") (3 "log" (require "internal.eventLogger")) )"

std::string json(const APMPEvent::Parameters& parameters) { return rt::Value(parameters).toJSON(); }

// The input used by the end-to-end test: a whole-number "count" and a string "keep". The same call
// is made again later to check that the input was left unchanged.
APMPEvent shopEvent() {
    return APMPEvent("shop", 100, {{"count", rt::Value(3)}, {"keep", rt::Value("k")}});
}

// ---- End to end ---------------------------------------------------------

// Rules of three activities register seven edit callbacks and one create
// callback; only the edits of callbacks answering neither 2 nor -1 stay.
TEST(EventEditingHost, EditsCreatesAndDiscardsFromConfigurationBytes) {
    auto host = loadedHost(
        PRELUDE R"(
        (50 "setParam" (7 "rule")
          (reg 0 (51 "" (7 "e")
                   (2 (15 "e") "setParamValue" (7 (16 (15 "rule") "name") (16 (15 "rule") "value")))
                   (36 (16 (15 "rule") "result")))
                 (8 "type" "edit" "priority" (16 (15 "rule") "priority"))))
        (50 "rename" (7 "rule")
          (reg 0 (51 "" (7 "e")
                   (2 (15 "e") "setEventName" (7 (16 (15 "rule") "name")))
                   (36 (16 (15 "rule") "result")))
                 (8 "type" "edit" "priority" (16 (15 "rule") "priority"))))
        (50 "create" (7 "rule")
          (reg 0 (51 "" (7 "e")
                   (log (0 "created_" (2 (15 "e") "getEventName" (7))) 1234.9
                        (8 "color" (2 (15 "e") "getParamValue" (7 "color")) "count" 5.5 "gone" (45))))
                 (8 "type" "create")))
        )",
        {{"setParam", R"((8 "priority" 1 "name" "color" "value" "red" "result" 0)
                        (8 "priority" 3 "name" "size" "value" 9 "result" (44))
                        (8 "priority" 4 "name" "count" "value" 2.7 "result" 1)
                        (8 "priority" 5 "name" "size" "value" "big" "result" "text"))"},
         {"rename", R"((8 "priority" 2 "name" "discarded" "result" 2)
                      (8 "priority" 6 "name" "minus" "result" -1)
                      (8 "priority" 7 "name" "wrapped" "result" 4294967298))"},
         {"create", "(8)"}});
    ASSERT_TRUE(host);
    // The edit priorities come back sorted across activities: 1, 3, 4 and 5 from setParam, and 2,
    // 6 and 7 from rename. The create rule registers without a priority and sits at 1000.
    EXPECT_EQ(host->callbackHandler().sortedEditPriorities(), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(host->callbackHandler().sortedCreatePriorities(), (std::vector<std::int64_t>{1000}));

    APMPErrorSlot error;
    // handleEvent answers true here because the run both edited the event and created one.
    EXPECT_TRUE(host->handleEvent(shopEvent(), error));
    EXPECT_FALSE(error);
    EXPECT_TRUE(host->hasEdits());
    EXPECT_TRUE(host->hasCreatedEvents());
    const APMPEvent& output = host->eventContext().outputEvent();
    EXPECT_EQ(output.name(), "shop");
    EXPECT_EQ(output.timestamp(), 100);
    // The rule value 2.7 for "count" is stored as 2 because the input's "count" is the whole
    // number 3. "keep" is not touched by any rule and passes through.
    EXPECT_EQ(json(output.parameters()), R"({"color":"red","count":2,"keep":"k"})");
    ASSERT_EQ(host->eventContext().eventsToLog().size(), 1u);
    const APMPEvent& created = host->eventContext().eventsToLog()[0];
    EXPECT_EQ(created.name(), "created_shop");
    // The logged timestamp 1234.9 keeps only its whole part, 1234. The "gone" parameter given null
    // (45) is left out.
    EXPECT_EQ(created.timestamp(), 1234);
    // 5.5 follows the input event's whole-number "count".
    EXPECT_EQ(json(created.parameters()), R"({"color":"red","count":5})");
    // Edits go to the output event only; the input compares equal to a fresh shopEvent().
    EXPECT_TRUE(host->eventContext().inputEvent().isEqualToEvent(shopEvent()));

    // The callbacks and what they close over survive the collections after
    // the load and after each event; the context starts over.
    EXPECT_TRUE(host->handleEvent(APMPEvent("other", 5, {}), error));
    EXPECT_FALSE(error);
    EXPECT_EQ(json(host->eventContext().outputEvent().parameters()), R"({"color":"red","count":2.7})");
    ASSERT_EQ(host->eventContext().eventsToLog().size(), 1u);
    EXPECT_EQ(host->eventContext().eventsToLog()[0].name(), "created_other");
    EXPECT_EQ(json(host->eventContext().eventsToLog()[0].parameters()), R"({"color":"red","count":5.5})");
}

TEST(EventEditingHost, AnErrorRestoresTheEventAndStopsTheRun) {
    // Three edits at priorities 1, 2 and 3, then a create. The priority-2 callback sets "b" and
    // then assigns to a name that was never declared.
    auto host = loadedHost(PRELUDE R"(
        (reg 0 (51 "" (7 "e") (2 (15 "e") "setParamValue" (7 "a" 1)) (36 0)) (8 "type" "edit" "priority" 1))
        (reg 0 (51 "" (7 "e") (2 (15 "e") "setParamValue" (7 "b" 2)) (3 "undeclared" 1)) (8 "type" "edit" "priority" 2))
        (reg 0 (51 "" (7 "e") (2 (15 "e") "setParamValue" (7 "c" 3)) (36 0)) (8 "type" "edit" "priority" 3))
        (reg 0 (51 "" (7 "e") (log "x" 0 (8))) (8 "type" "create")))");
    ASSERT_TRUE(host);
    APMPErrorSlot error;
    // handleEvent answers false and fills `error` when a callback fails.
    EXPECT_FALSE(host->handleEvent(APMPEvent("ev", 1, {}), error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kAPMPRuntimeErrorDomain);
    EXPECT_EQ(error->code, kAPMPErrorUndeclaredAssignment);
    // Only the priority-1 edit survives. "b" from the failing callback is undone and "c" never
    // appears. "a" prints as 1.0 because a new parameter has no current integer to follow.
    EXPECT_EQ(json(host->eventContext().outputEvent().parameters()), R"({"a":1.0})");
    // Nothing is logged once the run has stopped with an error.
    EXPECT_TRUE(host->eventContext().eventsToLog().empty());
}

// Each event gets the whole instruction allowance again.
TEST(EventEditingHost, AnEndlessCallbackStopsAtTheInstructionLimitAndTheNextEventRuns) {
    // The callback first sets "ok". It then loops without end, but only when the event carries a
    // truthy "loop" parameter.
    auto host = loadedHost(PRELUDE R"(
        (reg 0 (51 "" (7 "e")
                 (2 (15 "e") "setParamValue" (7 "ok" 1))
                 (22 (2 (15 "e") "getParamValue" (7 "loop")) (46 (42 true 0 false (46 1))))
                 (36 0))
               (8 "type" "edit")))");
    ASSERT_TRUE(host);
    APMPErrorSlot error;
    EXPECT_FALSE(host->handleEvent(APMPEvent("ev", 1, {{"loop", rt::Value(1)}}), error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, kAPMPErrorInstructionLimit);
    // The limit error undoes the "ok" edit, just as any other error does.
    EXPECT_FALSE(host->eventContext().outputEvent().hasParameterName("ok"));

    APMPErrorSlot next;
    // The next event has no "loop", so the same callback finishes within a fresh allowance and
    // "ok" stays.
    EXPECT_TRUE(host->handleEvent(APMPEvent("ev", 1, {}), next));
    EXPECT_FALSE(next);
    EXPECT_TRUE(host->eventContext().outputEvent().hasParameterName("ok"));
}

TEST(EventEditingHost, RefusesThe1001stCallback) {
    APMPErrorSlot error;
    // The loop tries 1001 registrations, alternating between edit and create types by the loop
    // index.
    auto host = hostFromConfiguration(configurationBytes(PRELUDE R"(
        (41 "i") (3 "i" 0)
        (42 (23 (15 "i") 1001) (3 "i" (0 (15 "i") 1)) false
            (46 (reg 0 (51 "" (7 "e")) (8 "type" (39 (25 (15 "i") 2) "edit" "create"))))))",
                                                         {}),
                                      error);
    // The host is returned even though its load reported an error.
    ASSERT_TRUE(host);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kAPMPEventEditingErrorDomain);
    EXPECT_EQ(error->code, kAPMPEventEditingErrorTooManyCallbacks);
    // The 1001st registration is refused with the too-many-callbacks error, and the 1000 before it
    // stay registered.
    EXPECT_EQ(host->callbackHandler().callbackCount(), 1000u);
}

// A program and its activities, with the error domain and numeric code that loading them must
// report.
struct LoadFailure {
    const char* instructions;
    std::vector<Activity> activities;
    const char* domain;
    int code;
};

TEST(EventEditingHost, LoadFailures) {
    // In order: missing "type" gives 2 and an unknown type 3. A top-level value that is not a
    // statement gives 5, and a rule item that is not a map gives 6. An activity naming no function
    // gives 7, and so does one naming a variable that holds 1. Missing options give runtime 9,
    // while a non-function callback or options given as a list give 10.
    const LoadFailure cases[] = {
        {PRELUDE R"((reg 0 (51 "" (7)) (8)))", {}, kAPMPEventEditingErrorDomain, 2},
        {PRELUDE R"((reg 0 (51 "" (7)) (8 "type" "delete")))", {}, kAPMPEventEditingErrorDomain, 3},
        {"1 (4)", {}, kAPMPEventEditingErrorDomain, 5},
        {"(36 1)", {}, kAPMPEventEditingErrorDomain, 5},
        {R"((50 "f" (7 "r") 1))", {{"f", "(8) 1"}}, kAPMPEventEditingErrorDomain, 6},
        {"1", {{"nothing", "(8)"}}, kAPMPEventEditingErrorDomain, 7},
        {R"((41 "f") (3 "f" 1))", {{"f", "(8)"}}, kAPMPEventEditingErrorDomain, 7},
        {PRELUDE R"((reg 0 (51 "" (7))))", {}, kAPMPRuntimeErrorDomain, 9},
        {PRELUDE R"((reg 0 1 (8 "type" "edit")))", {}, kAPMPRuntimeErrorDomain, 10},
        {PRELUDE R"((reg 0 (51 "" (7)) (7)))", {}, kAPMPRuntimeErrorDomain, 10},
        // A rule function's own error is passed on.
        {R"((50 "f" (7 "r") (3 "undeclared" 1)))", {{"f", "(8)"}}, kAPMPRuntimeErrorDomain, 2},
    };
    // Each case loads into a fresh host. Only the error is checked, and the host is dropped.
    for (const LoadFailure& c : cases) {
        APMPErrorSlot error;
        auto host = hostFromConfiguration(configurationBytes(c.instructions, c.activities), error);
        ASSERT_TRUE(error) << c.instructions;
        EXPECT_EQ(error->domain, c.domain) << c.instructions;
        EXPECT_EQ(error->code, c.code) << c.instructions;
    }
}

// Taken priorities move behind the largest one, in 64 bits, so a second
// callback at the largest 32-bit priority still runs last. Priorities are
// read as 32-bit integers: undefined and NaN give 0, 2^32 + 5 gives 5.
TEST(EventEditingHost, PrioritiesOrderCallbacksAndNeverOverflow) {
    // "track" registers an edit callback that appends its id to "order". "b" takes 5, which is
    // taken, so it moves to 6. Undefined gives 0 for "c", and NaN gives 0 for "d", which moves to
    // 7. "f" moves behind 2147483647 to 2147483648. "g" is 2^32+5, read as 5, and moves to
    // 2147483649. "h" is -(2^32+1), read as -1.
    auto host = loadedHost(PRELUDE R"(
        (41 "order") (3 "order" (7))
        (50 "track" (7 "id" "priority")
          (reg 0 (51 "" (7 "e") (2 (15 "order") "push" (7 (15 "id"))) (36 0))
                 (8 "type" "edit" "priority" (15 "priority"))))
        (track "a" 5) (track "b" 5) (track "c" (44)) (track "d" #nan)
        (track "e" 2147483647) (track "f" 2147483647) (track "g" 4294967301) (track "h" -4294967297)
        (reg 0 (51 "" (7 "e")) (8 "type" "create" "priority" 5))
        (reg 0 (51 "" (7 "e")) (8 "type" "create")))");
    ASSERT_TRUE(host);
    EXPECT_EQ(host->callbackHandler().sortedEditPriorities(),
              (std::vector<std::int64_t>{-1, 0, 5, 6, 7, 2147483647, 2147483648, 2147483649}));
    // A create priority is kept apart from the edit priorities, so 5 is free there even though an
    // edit already holds it.
    EXPECT_EQ(host->callbackHandler().sortedCreatePriorities(), (std::vector<std::int64_t>{5, 1000}));
    APMPErrorSlot error;
    // The callbacks run in ascending priority: h at -1, c at 0, then a, b, d, e, f and g.
    host->handleEvent(APMPEvent("ev", 1, {}), error);
    EXPECT_FALSE(error);
    // The ids pushed during the run are read afterwards from a separate run in the same runtime.
    EXPECT_EQ(runIn(host->runtime(), R"((15 "order"))"), (Outcome{R"(["h","c","a","b","d","e","f","g"])", 0}));
}

// ---- The event object handed to callbacks --------------------------------

struct EventFunctionCase {
    const char* body;       // runs in an edit callback with the event in "e"; its value goes to "out"
    const char* out;        // "out" after the run
    int error;              // runtime error of the run
    const char* parameters; // the output event's parameters as JSON
    // The output event's name after the run; it stays "ev" unless setEventName changes it.
    const char* name = "ev";
};

TEST(EventObject, ReadsAndEditsTheOutputEvent) {
    // The input has a fractional "f", a whole-number "n" and a string "s". Each value set later
    // follows the kind held under that name.
    const char* original = R"({"f":1.5,"n":3,"s":"text"})";
    // Wrong argument counts give 9 and a null or undefined name gives 10. A name of 5 becomes "5".
    // Values set over "n" truncate to integers, true gives 1, and null removes "n". Underscored
    // names keep the value as given, and an unknown function gives 17.
    const EventFunctionCase cases[] = {
        {R"((2 (15 "e") "getEventName" (7)))", R"("ev")", 0, original},
        {R"((2 (15 "e") "getTimestamp" (7)))", "1000.5", 0, original},
        {R"((2 (15 "e") "getParamValue" (7 "n")))", "3", 0, original},
        {R"((2 (15 "e") "getParamValue" (7 "s")))", R"("text")", 0, original},
        {R"((2 (15 "e") "getParamValue" (7 "missing")))", "null", 0, original},
        {R"((16 (2 (15 "e") "getParams" (7)) "f"))", "1.5", 0, original},
        {R"((2 (15 "e") "getParamValue" (7)))", "undefined", 9, original},
        {R"((2 (15 "e") "getEventName" (7 1)))", "undefined", 9, original},
        {R"((2 (15 "e") "setEventName" (7 (45))))", "undefined", 10, original},
        {R"((2 (15 "e") "setEventName" (7 (44))))", "undefined", 10, original},
        {R"((2 (15 "e") "setEventName" (7 5)))", R"("5")", 0, original, "5"},
        {R"((2 (15 "e") "setParamValue" (7 "n" 2.7)))", "2.7", 0, R"({"f":1.5,"n":2,"s":"text"})"},
        {R"((2 (15 "e") "setParamValue" (7 "_n" 2.7)))", "2.7", 0, R"({"_n":2.7,"f":1.5,"n":3,"s":"text"})"},
        {R"((2 (15 "e") "setParamValue" (7 "s" 5)))", "5", 0, R"({"f":1.5,"n":3,"s":"5"})"},
        {R"((2 (15 "e") "setParamValue" (7 "f" 7)))", "7", 0, R"({"f":7.0,"n":3,"s":"text"})"},
        {R"((2 (15 "e") "setParamValue" (7 "n" true)))", "true", 0, R"({"f":1.5,"n":1,"s":"text"})"},
        {R"((2 (15 "e") "setParamValue" (7 "n" (45))) (2 (15 "e") "getParamValue" (7 "n")))", "null", 0,
         R"({"f":1.5,"s":"text"})"},
        {R"((2 (15 "e") "setParamValue" (7 "n")))", "undefined", 9, original},
        // Other names are answered as by any map.
        {R"((2 (15 "e") "toString" (7)))", R"("[object Object]")", 0, original},
        {R"((2 (15 "e") "hasOwnProperty" (7 "getEventName")))", "false", 0, original},
        {R"((2 (15 "e") "nope" (7)))", "undefined", 17, original},
    };
    for (const EventFunctionCase& c : cases) {
        // The body's value is stored in the declared "out", and the callback then answers 0. Each
        // case gets its own host.
        const std::string instructions = std::string(PRELUDE R"((41 "out") (reg 0 (51 "" (7 "e") (3 "out" (53 )") +
                                         c.body + R"()) (36 0)) (8 "type" "edit")))";
        auto host = loadedHost(instructions);
        ASSERT_TRUE(host);
        APMPErrorSlot error;
        host->handleEvent(APMPEvent("ev", 1000.5, {{"n", rt::Value(3)}, {"f", rt::Value(1.5)}, {"s", rt::Value("text")}}),
                          error);
        // A run without an error compares as code 0.
        EXPECT_EQ(error ? error->code : 0, c.error) << c.body;
        // "out" is read back only after a run that succeeded.
        if (!c.error) {
            EXPECT_EQ(runIn(host->runtime(), R"((15 "out"))").value, c.out) << c.body;
        }
        // The parameters are checked after failed runs too. Every failing case expects the
        // original parameters, since the error restores the event.
        EXPECT_EQ(json(host->eventContext().outputEvent().parameters()), c.parameters) << c.body;
        EXPECT_EQ(host->eventContext().outputEvent().name(), c.name) << c.body;
    }
}

// Removing a parameter is an edit even though the output, compared one way,
// still matches the input: otherwise the engine would log the parameter the
// program took out.
TEST(EventObject, RemovingAParameterCountsAsAnEdit) {
    // Setting "secret" to null (45) removes it from the output event.
    auto host = loadedHost(PRELUDE R"(
        (reg 0 (51 "" (7 "e") (2 (15 "e") "setParamValue" (7 "secret" (45))) (36 0)) (8 "type" "edit")))");
    ASSERT_TRUE(host);
    APMPErrorSlot error;
    const APMPEvent event("ev", 1, {{"secret", rt::Value("x")}, {"kept", rt::Value(1)}});
    EXPECT_TRUE(host->handleEvent(event, error));
    EXPECT_TRUE(host->hasEdits());
    EXPECT_FALSE(host->hasCreatedEvents());
    const APMPEvent& output = host->eventContext().outputEvent();
    EXPECT_FALSE(output.hasParameterName("secret"));
    // Equality compares only the receiver's parameters. The output lacks "secret", so it matches
    // the input, but the input does not match the output.
    EXPECT_TRUE(output.isEqualToEvent(event));
    EXPECT_FALSE(event.isEqualToEvent(output));

    // A callback that changes nothing leaves nothing to report.
    auto idle = loadedHost(PRELUDE R"((reg 0 (51 "" (7 "e") (2 (15 "e") "getParams" (7)) (36 0)) (8 "type" "edit")))");
    ASSERT_TRUE(idle);
    // With no edit and no created event, handleEvent answers false without setting an error.
    EXPECT_FALSE(idle->handleEvent(event, error));
    EXPECT_FALSE(error);
    EXPECT_FALSE(idle->hasEdits());
}

TEST(EventLogger, LogsWholeTimestampsAndNormalisedParameters) {
    struct Case {
        const char* call;
        int error;
        const char* logged;  // name, timestamp and parameters of the one logged event, or "" for none
    };
    // Timestamps drop their fraction toward zero, and NaN gives 0. A numeric name or timestamp is
    // converted, and 4 over the input's string "text" becomes "4". "count" 2.5 truncates over the
    // input's whole number, while "_count" and the new "new" keep 2.5. A list as parameters gives
    // 10, missing parameters give 9, and a list that contains itself gives 19.
    const Case cases[] = {
        {R"((log "a" 12.9 (8 "count" 2.5 "_count" 2.5 "new" 2.5 "none" (45))))", 0,
         R"(a 12 {"_count":2.5,"count":2,"new":2.5})"},
        {R"((log "a" -12.9 (8)))", 0, "a -12 {}"},
        {R"((log "a" #nan (8)))", 0, "a 0 {}"},
        {R"((log 5 "7" (8 "text" 4)))", 0, R"(5 7 {"text":"4"})"},
        {R"((log "a" 1 (7)))", 10, ""},
        {R"((log "a" 1))", 9, ""},
        {R"((41 "l") (3 "l" (7)) (43 (15 "l") 0 (15 "l")) (log "a" 1 (8 "self" (15 "l"))))", 19, ""},
    };
    for (const Case& c : cases) {
        // The call runs as the whole body of a create callback.
        auto host = loadedHost(std::string(PRELUDE "(reg 0 (51 \"\" (7 \"e\") ") + c.call + R"() (8 "type" "create")))");
        ASSERT_TRUE(host);
        APMPErrorSlot error;
        host->handleEvent(APMPEvent("ev", 1, {{"count", rt::Value(3)}, {"_count", rt::Value(3)}, {"text", rt::Value("t")}}),
                          error);
        EXPECT_EQ(error ? error->code : 0, c.error) << c.call;
        std::string logged;
        for (const APMPEvent& event : host->eventContext().eventsToLog()) {
            // Every logged event is appended as name, timestamp and parameter JSON, so the string
            // stays empty when nothing was logged.
            logged += event.name() + " " + APMPUTF8FromUTF16(APMPNumberToString(event.timestamp())) + " " +
                      json(event.parameters());
        }
        EXPECT_EQ(logged, c.logged) << c.call;
    }
}

// ---- The event model ------------------------------------------------------

TEST(EventModel, EqualityComparesTheReceiversParameters) {
    // The receiver in every comparison below; the cases differ from it in one respect each.
    const APMPEvent base("e", 0, {{"i", rt::Value(2)}, {"s", rt::Value("2")}});
    struct Case {
        APMPEvent other;
        bool equal;
    };
    // Timestamps within DBL_EPSILON compare equal, while 4 * DBL_EPSILON apart does not. An
    // integer 2 against 2.0, or the string "2" against the number 2, are unequal. A missing "s" is
    // unequal, but an extra "x" on the other event is ignored.
    const Case cases[] = {
        {APMPEvent("e", 0, {{"i", rt::Value(2)}, {"s", rt::Value("2")}}), true},
        {APMPEvent("e", DBL_EPSILON, {{"i", rt::Value(2)}, {"s", rt::Value("2")}}), true},
        {APMPEvent("e", 4 * DBL_EPSILON, {{"i", rt::Value(2)}, {"s", rt::Value("2")}}), false},
        {APMPEvent("f", 0, {{"i", rt::Value(2)}, {"s", rt::Value("2")}}), false},
        // Equal numbers of different kinds are unequal.
        {APMPEvent("e", 0, {{"i", rt::Value(2.0)}, {"s", rt::Value("2")}}), false},
        {APMPEvent("e", 0, {{"i", rt::Value(2)}, {"s", rt::Value(2)}}), false},
        {APMPEvent("e", 0, {{"i", rt::Value(2)}}), false},
        // Parameters only the other event has are not compared.
        {APMPEvent("e", 0, {{"i", rt::Value(2)}, {"s", rt::Value("2")}, {"x", rt::Value(1)}}), true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The case index identifies which comparison failed.
        EXPECT_EQ(base.isEqualToEvent(cases[i].other), cases[i].equal) << "case " << i;
    }
}

TEST(EventModel, CopiesAreIndependentAndNullRemovesAParameter) {
    APMPEvent event("e", 1, {{"a", rt::Value(1)}});
    APMPEvent copy = event;
    // A change to the copy leaves the original's "a" at 1. Setting null on a name the event lacks
    // is expected to change nothing.
    copy.setParameter(rt::Value(2), "a");
    copy.setParameter(rt::Value(), "missing");
    EXPECT_EQ(*event.parameterForName("a"), rt::Value(1));
    // Null removes "a" from the copy while the original keeps it.
    copy.setParameter(rt::Value(), "a");
    EXPECT_FALSE(copy.hasParameterName("a"));
    EXPECT_TRUE(event.hasParameterName("a"));
    // A default context holds events with an empty name and a timestamp of 0.
    const APMPEventContext empty;
    EXPECT_EQ(empty.inputEvent().name(), "");
    EXPECT_EQ(empty.outputEvent().timestamp(), 0);
}

TEST(EventModel, ParameterNormalisation) {
    const rt::Value integer(3), floating(1.5), text("t");
    struct Case {
        const char* name;
        const rt::Value* current;
        rt::Value value;
        rt::Value expected;
    };
    // With nullptr as the current value, the value is kept as given. A current integer truncates
    // numbers toward zero. A current string turns numbers into text, so 5.0 gives "5". Names
    // starting with an underscore keep fractions, except "_err", "_el" and "_syn", which truncate
    // whatever the current value. NaN gives 0, and ±1e300 clamp to the long long range.
    const Case cases[] = {
        {"p", &integer, rt::Value(2.7), rt::Value(2)},
        {"p", &integer, rt::Value(-2.7), rt::Value(-2)},
        {"_p", &integer, rt::Value(2.7), rt::Value(2.7)},
        {"p", &floating, rt::Value(2.7), rt::Value(2.7)},
        {"p", &floating, rt::Value(2), rt::Value(2)},
        {"p", &text, rt::Value(5.0), rt::Value("5")},
        {"p", &text, rt::Value(2.5), rt::Value("2.5")},
        {"p", &text, rt::Value(7), rt::Value("7")},
        {"p", nullptr, rt::Value(2.7), rt::Value(2.7)},
        {"p", &integer, rt::Value("x"), rt::Value("x")},
        {"_err", nullptr, rt::Value(3.9), rt::Value(3)},
        {"_el", &text, rt::Value(-2.5), rt::Value(-2)},
        {"_syn", &floating, rt::Value(1.5), rt::Value(1)},
        // Values without a whole-number form get a defined one.
        {"p", &integer, rt::Value(std::nan("")), rt::Value(0)},
        {"p", &integer, rt::Value(1e300), rt::Value(std::numeric_limits<long long>::max())},
        {"p", &integer, rt::Value(-1e300), rt::Value(std::numeric_limits<long long>::min())},
    };
    for (const Case& c : cases) {
        // A failure prints the name, the new value and what it was set over.
        EXPECT_EQ(APMPNormalizeParameterValue(c.name, c.current, c.value), c.expected)
            << c.name << " " << c.value.toJSON() << " over " << (c.current ? c.current->toJSON() : "nothing");
    }
}

}  // namespace
