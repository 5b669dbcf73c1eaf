// The runtime as a whole: the instruction limit and the other guards, scopes,
// the collector, and host object conversion.
#include <gtest/gtest.h>

#include "ScriptTestSupport.h"
#include "analytics/script/APMPArrayValue.h"
#include "analytics/script/APMPEvaluator.h"
#include "analytics/script/APMPLimits.h"
#include "analytics/script/APMPMapValue.h"
#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPRuntimeEntityConverter.h"
#include "analytics/script/APMPStatementValue.h"
#include "analytics/script/APMPStringValue.h"
#include "analytics/script/APMPUndefinedValue.h"

using namespace scripttest;

namespace {

TEST(InstructionLimit, AMillionEvaluationsRunAndTheNextFails) {
    APMPRuntime runtime;
    const APMPValueList literals(1000000, APMPNumber(1));
    APMPErrorSlot error;
    EXPECT_EQ(describe(*runtime.executeStatements(literals, error)), "1");
    EXPECT_FALSE(error);
    EXPECT_EQ(runtime.getInstructionCount(error), 1000000);

    const APMPValueList one{APMPNumber(2)};
    EXPECT_EQ(describe(*runtime.executeStatements(one, error)), "undefined");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, kAPMPErrorInstructionLimit);

    runtime.resetInstructionCount();
    error.reset();
    EXPECT_EQ(describe(*runtime.executeStatements(one, error)), "2");
    EXPECT_EQ(runtime.getInstructionCount(error), 1);
}

// The count is not a script variable: declaring, assigning or shadowing the
// name a script might guess changes nothing, and an endless loop still stops.
TEST(InstructionLimit, ScriptsCannotResetOrFreezeTheCount) {
    const char* endless[] = {
        R"((41 "runtime.counter") (42 true (3 "runtime.counter" 0) false (46 (3 "runtime.counter" 0))))",
        R"((52 "runtime.counter" 0) (42 true 0 false (46 (53 (41 "runtime.counter")))))",
        R"((41 "i") (3 "i" 0) (42 true (3 "i" (0 (15 "i") 1)) false (46)))",
    };
    for (const char* program : endless) {
        APMPRuntime runtime(true);
        EXPECT_EQ(runIn(runtime, program), (Outcome{"undefined", kAPMPErrorInstructionLimit})) << program;
        APMPErrorSlot error;
        EXPECT_EQ(runtime.getInstructionCount(error), kAPMPInstructionLimit);
    }
}

// Runs `program` in a fresh runtime whose count already stands at
// `evaluations`, as if that many had been made.
struct RunAfterOutcome {
    Outcome outcome;
    std::int32_t count = 0;
    Outcome x;  // x afterwards, read in a fresh count
};
RunAfterOutcome runAfter(int evaluations, const char* program) {
    APMPRuntime runtime(true);
    runtime.globalScope().counter().count = evaluations;
    APMPErrorSlot error;
    RunAfterOutcome result;
    result.outcome.value = describe(*runtime.executeStatements(parse(program), error));
    result.outcome.error = error ? error->code : 0;
    error.reset();
    result.count = runtime.getInstructionCount(error);
    runtime.resetInstructionCount();
    result.x = runIn(runtime, R"((15 "x"))");
    return result;
}

// Arithmetic over numbers counts its evaluations in one step when the whole
// run fits under the limits, and one by one otherwise. Each program comes in
// two forms that compute the same: with number literals (counted at once)
// and with a text literal that a multiplication converts (counted one by
// one). Wherever the limit falls, inside the run or just after it, both forms
// fail at the same evaluation, leave the same count and change the same.
TEST(InstructionLimit, ArithmeticRunsFailAtTheSameEvaluationAsSingleSteps) {
    struct Pair {
        const char* batched;
        const char* single;
        int window = 18;  // how many evaluations before the limit the run may start
    };
    // Each: declare and set x (5 evaluations), then one statement of 9 or 10
    // evaluations, then read x (2 more). Then two loops of three iterations,
    // which take the quick ways from their second: one whose condition, body
    // and update are all arithmetic, run in place, and one calling a function
    // that returns arithmetic, counted with its return.
    const Pair pairs[] = {
        {R"((41 "x") (3 "x" 1) (3 "x" (0 (15 "x") (26 (15 "x") 2))) (15 "x"))",
         R"((41 "x") (3 "x" 1) (3 "x" (0 (15 "x") (26 (15 "x") "2"))) (15 "x"))"},
        {R"((41 "x") (3 "x" 1) (23 (27 (15 "x")) (26 (15 "x") 2)) (15 "x"))",
         R"((41 "x") (3 "x" 1) (23 (27 (15 "x")) (26 (15 "x") "2")) (15 "x"))"},
        // x is a text: the batched form finds no number and goes one by one.
        {R"((41 "x") (3 "x" "1") (3 "x" (0 (15 "x") (26 (15 "x") 2))) (15 "x"))",
         R"((41 "x") (3 "x" "1") (3 "x" (0 (15 "x") (26 (15 "x") "2"))) (15 "x"))"},
        {R"((41 "x" "i") (3 "x" 1) (3 "i" 0)
            (42 (23 (15 "i") 3) (3 "i" (0 (15 "i") 1)) false (46 (3 "x" (26 (15 "x") 3)) (0 (15 "x") 1))) (15 "x"))",
         R"((41 "x" "i") (3 "x" 1) (3 "i" 0)
            (42 (23 (15 "i") "3") (3 "i" (37 (15 "i") "-1")) false (46 (3 "x" (26 (15 "x") "3")) (0 (15 "x") "1")))
            (15 "x"))",
         100},
        {R"((41 "x" "i") (3 "x" 1) (3 "i" 0) (50 "f" (7 "a") (36 (26 (15 "a") 3)))
            (42 (23 (15 "i") 3) (3 "i" (0 (15 "i") 1)) false (46 (3 "x" (f (15 "x"))))) (15 "x"))",
         R"((41 "x" "i") (3 "x" 1) (3 "i" 0) (50 "f" (7 "a") (36 (26 (15 "a") "3")))
            (42 (23 (15 "i") "3") (3 "i" (37 (15 "i") "-1")) false (46 (3 "x" (f (15 "x"))))) (15 "x"))",
         100},
    };
    for (const Pair& pair : pairs) {
        for (int pad = kAPMPInstructionLimit - pair.window; pad <= kAPMPInstructionLimit - 4; ++pad) {
            SCOPED_TRACE(testing::Message() << pair.batched << " after " << pad << " evaluations");
            const RunAfterOutcome batched = runAfter(pad, pair.batched);
            const RunAfterOutcome single = runAfter(pad, pair.single);
            EXPECT_EQ(batched.outcome, single.outcome);
            EXPECT_EQ(batched.count, single.count);
            EXPECT_EQ(batched.x, single.x);
            if (single.outcome.error != 0) {
                EXPECT_EQ(single.outcome, (Outcome{"undefined", kAPMPErrorInstructionLimit}));
                EXPECT_EQ(single.count, kAPMPInstructionLimit);
            }
        }
    }
    // The anchor: setting x up takes 5 evaluations, the assignment 9, the
    // final read 2. When the assignment's last evaluation is the 1,000,000th,
    // x changes and the read fails; one evaluation later, x stays.
    EXPECT_EQ(runAfter(kAPMPInstructionLimit - 16, pairs[0].batched).outcome, (Outcome{"3", 0}));
    const RunAfterOutcome lastFits = runAfter(kAPMPInstructionLimit - 14, pairs[0].batched);
    EXPECT_EQ(lastFits.outcome, (Outcome{"undefined", kAPMPErrorInstructionLimit}));
    EXPECT_EQ(lastFits.x, (Outcome{"3", 0}));
    const RunAfterOutcome lastFails = runAfter(kAPMPInstructionLimit - 13, pairs[0].batched);
    EXPECT_EQ(lastFails.outcome, (Outcome{"undefined", kAPMPErrorInstructionLimit}));
    EXPECT_EQ(lastFails.x, (Outcome{"1", 0}));
}

// Variable reads passed to a call count their two evaluations at once when
// both fit. Wherever the limit falls among a loop's calls (the reads take
// that way from the second iteration on), the run stops with error 18 having
// counted exactly the allowed evaluations, never one more.
TEST(InstructionLimit, CallArgumentReadsNeverCountPastTheLimit) {
    const char* program = R"((41 "x" "i") (3 "x" 1) (3 "i" 0) (50 "f" (7 "a" "b") (36 (15 "b")))
        (42 (23 (15 "i") 3) (3 "i" (0 (15 "i") 1)) false (46 (3 "x" (f (15 "x") (15 "x"))))) (15 "i"))";
    bool failedInside = false;
    for (int pad = kAPMPInstructionLimit - 80; pad <= kAPMPInstructionLimit; ++pad) {
        const RunAfterOutcome outcome = runAfter(pad, program);
        SCOPED_TRACE(testing::Message() << "after " << pad << " evaluations");
        if (outcome.outcome.error == 0) {
            EXPECT_EQ(outcome.outcome.value, "3");
            EXPECT_LE(outcome.count, kAPMPInstructionLimit);
        } else {
            EXPECT_EQ(outcome.outcome, (Outcome{"undefined", kAPMPErrorInstructionLimit}));
            EXPECT_EQ(outcome.count, kAPMPInstructionLimit);
            failedInside = true;
        }
        EXPECT_EQ(outcome.x.error, 0);
    }
    EXPECT_TRUE(failedInside);
}

// Arithmetic deep in a recursion fails with the nesting error at the same
// depth whether its evaluations are counted at once or one by one: returned
// from the recursion's last call, or from a function of its own whose body is
// that return (counted together with it). Two shallow calls first let the
// arithmetic take its quick way.
TEST(DepthLimits, ArithmeticRunsFailAtTheSameDepthAsSingleSteps) {
    for (const bool ownFunction : {false, true}) {
        for (const char* extra : {"", "(27 ", "(27 (27 ", "(27 (27 (27 "}) {
            const std::string closing(std::string(extra).size() / 4, ')');
            // `one` and `two` as numbers, or as texts that keep every operator
            // of the expression on the one-by-one path.
            auto program = [&](const char* one, const char* two, int calls) {
                const std::string arithmetic =
                    extra + std::string(R"((0 (26 (37 (15 "n") )") + one + ") " + two + ") 5)" + closing;
                const std::string base = ownFunction ? R"((g (15 "n")))" : arithmetic;
                const std::string g = ownFunction ? R"((50 "g" (7 "n") (36 )" + arithmetic + ")) " : "";
                return g + R"((50 "f" (7 "n") (22 (18 (15 "n") 0) (46 (36 (f (37 (15 "n") 1)))) (46 (36 )" + base +
                       R"()))) (f 0) (f 0) (f )" + std::to_string(calls) + ")";
            };
            bool failed = false;
            for (int calls = 0; calls < 400 && !failed; ++calls) {
                const Outcome batched = run(program("1", "2", calls));
                EXPECT_EQ(batched, run(program("\"1\"", "\"2\"", calls))) << program("1", "2", calls);
                failed = batched.error != 0;
            }
            EXPECT_TRUE(failed) << "the recursion never reached the depth limit";
        }
    }
}

// Statement trees, recursion and nested values deeper than the runtime allows
// give an error, never a native stack overflow.
TEST(DepthLimits, DeepStatementsAndRecursionFailCleanly) {
    APMPValueRef statement = APMPNumber(1);
    for (int i = 0; i < 100000; ++i) {
        statement = makeRef<APMPStatementValue>(u"27", APMPValueList{statement});
    }
    APMPRuntime runtime(true);
    APMPErrorSlot error;
    EXPECT_EQ(describe(*runtime.executeStatements(APMPValueList{statement}, error)), "undefined");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, kAPMPErrorNestingTooDeep);
    statement = nullptr;

    EXPECT_EQ(run(R"((50 "f" (7) (36 (f))) (f))"), (Outcome{"undefined", kAPMPErrorNestingTooDeep}));
    EXPECT_EQ(run(R"((50 "f" (7 "n") (22 (18 (15 "n") 0) (46 (36 (0 (f (37 (15 "n") 1)) 1))) (46 (36 0))))
                     (f 50))"),
              (Outcome{"50", 0}));

    // A chain of 100,000 nested arrays joins, copies out and frees without
    // deep native recursion.
    Ref<APMPArrayValue> chain = makeRef<APMPArrayValue>();
    for (int i = 0; i < 100000; ++i) chain = makeRef<APMPArrayValue>(APMPValueList{chain});
    error.reset();
    chain->stringValueOrError(error);
    EXPECT_EQ(error->code, kAPMPErrorNestingTooDeep);
    error.reset();
    APMPRuntimeEntityConverter::objectFromRuntimeValue(*chain, error);
    EXPECT_EQ(error->code, kAPMPErrorNestingTooDeep);
}

TEST(SizeLimits, HugeArraysIndicesAndTextsAreRefused) {
    const ProgramCase cases[] = {
        {R"((43 (7) "length" 1e9))", "undefined", kAPMPErrorValueTooLarge},
        {R"((43 (7) 1e12 1))", "undefined", kAPMPErrorValueTooLarge},
        {R"((43 (7) 1e300 1))", "undefined", kAPMPErrorValueTooLarge},
        {R"((41 "s") (3 "s" "x") (42 true (3 "s" (0 (15 "s") (15 "s"))) false (46)))", "undefined",
         kAPMPErrorValueTooLarge},
        {R"((16 (7 1) 1e300))", "undefined", 0},
        // Each value is allowed, but keeping many adds up past the run's
        // allocation bound: texts of a million units, and arrays of four
        // million slots.
        {R"((41 "keep" "s") (3 "keep" (7)) (3 "s" "x")
            (42 (23 (16 (15 "s") "length") 1000000) (3 "s" (0 (15 "s") (15 "s"))) false (46))
            (42 true 0 false (46 (43 (15 "keep") (16 (15 "keep") "length") (0 (15 "s") (16 (15 "keep") "length"))))))",
         "undefined", kAPMPErrorValueTooLarge},
        {R"((41 "keep" "a") (3 "keep" (7))
            (42 true 0 false (46 (3 "a" (7)) (43 (15 "a") "length" 4000000)
                                 (43 (15 "keep") (16 (15 "keep") "length") (15 "a")))))",
         "undefined", kAPMPErrorValueTooLarge},
    };
    for (const ProgramCase& c : cases) EXPECT_EQ(run(c.program), (Outcome{c.value, c.error})) << c.program;
}

TEST(Scopes, DeclarationsAssignmentsAndConstants) {
    auto grandparent = makeRef<APMPScope>();
    auto parent = grandparent->createChildScope();
    auto child = parent->createChildScope();
    grandparent->addValue(APMPNumber(1), u"x");
    child->setValue(APMPNumber(2), u"x");
    EXPECT_EQ(describe(*grandparent->valueForName(u"x")), "2");
    EXPECT_FALSE(child->contents().hasName(u"x"));

    child->setValue(APMPNumber(3), u"fresh");
    EXPECT_TRUE(child->contents().hasName(u"fresh"));
    EXPECT_FALSE(parent->hasName(u"fresh"));

    parent->addImmutableValue(APMPNumber(4), u"c");
    child->setValue(APMPNumber(5), u"c");
    parent->addValue(APMPNumber(6), u"c");
    EXPECT_EQ(describe(*child->valueForName(u"c")), "4");

    parent->makeImmutable();
    parent->addValue(APMPNumber(7), u"y");
    child->setValue(APMPNumber(8), u"x");
    EXPECT_FALSE(parent->hasName(u"y"));
    EXPECT_EQ(describe(*grandparent->valueForName(u"x")), "2");
    EXPECT_EQ(describe(*child->valueForName(u"nothing")), "undefined");
}

// A variable read or assignment remembers where it found its name; the same
// statement run again from the same scope must notice a declaration that now
// shadows that place, a frozen scope on the way, and a constant in its place.
TEST(Scopes, RepeatedLookupsFollowLaterDeclarations) {
    APMPRuntime runtime;
    auto parent = runtime.globalScope().createChildScope();
    auto child = parent->createChildScope();
    runtime.globalScope().addValue(APMPNumber(1), u"x");
    const APMPValueList read = parse(R"((15 "x"))");
    const APMPValueList assign = parse(R"((3 "x" (0 (15 "x") 10)))");
    auto evaluate = [&](const APMPValueList& program, APMPScope& scope) {
        APMPErrorSlot error;
        APMPValueRef result = APMPEvaluator::evaluateStatement(program[0], scope, error);
        EXPECT_FALSE(error);
        return describe(*result);
    };

    EXPECT_EQ(evaluate(read, *child), "1");
    EXPECT_EQ(evaluate(assign, *child), "11");
    parent->addValue(APMPNumber(2), u"x");
    EXPECT_EQ(evaluate(read, *child), "2");
    EXPECT_EQ(evaluate(assign, *child), "12");
    EXPECT_EQ(describe(*runtime.globalScope().valueForName(u"x")), "11");
    child->addValue(APMPNumber(3), u"x");
    EXPECT_EQ(evaluate(read, *child), "3");
    EXPECT_EQ(evaluate(read, *parent), "12");

    child->addImmutableValue(APMPNumber(4), u"x");
    EXPECT_EQ(evaluate(assign, *child), "14");
    EXPECT_EQ(evaluate(read, *child), "4");
    EXPECT_EQ(evaluate(assign, *child), "14");  // now from the remembered place
    EXPECT_EQ(evaluate(read, *child), "4");

    runtime.globalScope().addValue(APMPNumber(5), u"y");
    const APMPValueList assignY = parse(R"((3 "y" (0 (15 "y") 1)))");
    EXPECT_EQ(evaluate(assignY, *child), "6");
    parent->makeImmutable();
    EXPECT_EQ(evaluate(assignY, *child), "7");
    EXPECT_EQ(describe(*runtime.globalScope().valueForName(u"y")), "6");
}

// An assigned number may reuse the variable's number value only when nothing
// else holds that value: arrays, maps, closures and results that kept the old
// number still see it.
TEST(Scopes, ReassignedNumbersLeaveOtherHoldersUnchanged) {
    const ProgramCase cases[] = {
        {R"((41 "n" "a") (3 "n" 1) (3 "a" (7 (15 "n"))) (3 "n" (0 (15 "n") 1)) (7 (15 "n") (16 (15 "a") 0)))",
         "[2,1]"},
        {R"((41 "n" "m") (3 "n" 1) (3 "m" (8 "k" (15 "n"))) (3 "n" (26 (15 "n") 5)) (7 (15 "n") (16 (15 "m") "k")))",
         "[5,1]"},
        {R"((41 "n" "f") (3 "n" 1) (50 "make" (7 "v") (36 (51 "" (7) (36 (15 "v")))))
            (3 "f" (make (15 "n"))) (3 "n" 9) (7 (15 "n") (f)))",
         "[9,1]"},
        {R"((41 "n" "m") (3 "n" 1) (3 "m" (3 "n" (0 (15 "n") 1))) (3 "n" 7) (7 (15 "n") (15 "m")))", "[7,2]"},
        {R"((41 "i" "a") (3 "i" 0) (3 "a" (7))
            (42 (23 (15 "i") 3) (3 "i" (0 (15 "i") 1)) false (46 (43 (15 "a") (15 "i") (15 "i")))) (15 "a"))",
         "[0,1,2]"},
    };
    for (const ProgramCase& c : cases) EXPECT_EQ(run(c.program), (Outcome{c.value, c.error})) << c.program;
}

// A call's scope may serve the next call of the same function only when
// nothing kept it: closures made by earlier calls, and calls still running
// below a recursive one, keep their own variables.
TEST(Scopes, EachCallHasItsOwnVariables) {
    const ProgramCase cases[] = {
        {R"((50 "make" (7 "v") (36 (51 "" (7) (36 (15 "v"))))) (41 "f" "g") (3 "f" (make 1)) (3 "g" (make 2))
            (7 (f) (g)))",
         "[1,2]"},
        {R"((50 "fact" (7 "n") (36 (39 (24 (15 "n") 1) 1 (26 (15 "n") (fact (37 (15 "n") 1)))))) (fact 6))", "720"},
        {R"((41 "kept" "h") (3 "kept" (7))
            (50 "maybe" (7 "v" "keep") (22 (15 "keep") (46 (43 (15 "kept") 0 (51 "" (7) (36 (15 "v")))))) (15 "v"))
            (maybe 1 true) (maybe 2 false) (maybe 3 false) (3 "h" (16 (15 "kept") 0)) (7 (h) (maybe 4 false)))",
         "[1,4]"},
        // What a call declared, or turned into a constant, is gone in the next.
        {R"((41 "x") (3 "x" "global")
            (50 "g" (7 "a") (41 "seen") (3 "seen" (15 "x")) (41 "x") (3 "x" (15 "a")) (15 "seen")) (7 (g 1) (g 2)))",
         R"(["global","global"])"},
        {R"((50 "f" (7 "a") (41 "r") (3 "r" (15 "a")) (52 "a" 0) (15 "r")) (7 (f 1) (f 2) (f)))", "[1,2,undefined]"},
        {R"((50 "f" (7 "a") (52 "a" 0) (15 "a")) (50 "h" (7 "a") (15 "a")) (7 (f 1) (h 2) (f 3) (h)))",
         "[0,2,0,undefined]"},
    };
    for (const ProgramCase& c : cases) EXPECT_EQ(run(c.program), (Outcome{c.value, c.error})) << c.program;
}

TEST(Evaluation, ExecuteStatementsStopsAtTheFirstControlValue) {
    APMPRuntime runtime(true);
    const APMPValueList statements = parse(R"((41 "x") (4) (3 "x" 1))");
    APMPErrorSlot error;
    EXPECT_EQ(describe(*APMPEvaluator::executeStatements(statements, runtime.globalScope(), error)), "<break>");
    EXPECT_EQ(describe(*runtime.globalScope().valueForName(u"x")), "undefined");
    EXPECT_EQ(describe(*runtime.executeStatements(APMPValueList{}, error)), "undefined");
    EXPECT_FALSE(error);
}

class Collector : public ::testing::Test {
protected:
    static APMPObject* global(APMPRuntime& runtime, const char16_t* name) {
        return runtime.globalScope().valueForName(name).get();
    }
};

// An array that holds itself and that no root reaches loses its contents at
// the next collection and is then freed (the leak checker sees nothing left).
TEST_F(Collector, FreesAnUnreachableArrayThatContainsItself) {
    APMPRuntime runtime(true);
    runIn(runtime, R"((41 "a") (3 "a" (7 1)) (43 (15 "a") 1 (15 "a")))");
    APMPWeakRef array(global(runtime, u"a"));
    runIn(runtime, R"((3 "a" 0))");
    ASSERT_NE(array.get(), nullptr);
    runtime.collectGarbage();
    EXPECT_EQ(array.get(), nullptr);
    EXPECT_TRUE(runtime.objectManager().trackedObjects().empty());
}

TEST_F(Collector, KeepsWhatRootsReachAndClearsTheMarks) {
    APMPRuntime runtime(true);
    runIn(runtime, R"((41 "m" "f") (3 "m" (8 "list" (7 (8 "deep" 1)))) (43 (15 "m") "self" (15 "m"))
                      (50 "f" (7) (36 (15 "m"))) (43 (15 "f") "prop" (7 "kept")))");
    runtime.collectGarbage();
    EXPECT_EQ(runIn(runtime, R"((16 (16 (16 (f) "list") 0) "deep"))"), (Outcome{"1", 0}));
    EXPECT_EQ(runIn(runtime, R"((16 (15 "f") "prop"))"), (Outcome{R"(["kept"])", 0}));
    for (APMPObject* object : runtime.objectManager().trackedObjects()) {
        auto* value = static_cast<APMPRuntimeValue*>(object);
        if (auto* map = APMPAs<APMPMapValue>(value)) {
            EXPECT_FALSE(map->isMarked());
        }
        if (auto* array = APMPAs<APMPArrayValue>(value)) {
            EXPECT_FALSE(array->isMarked());
        }
    }
}

// A function stored globally that was made in a block inside another call
// still reads that call's variables after a collection.
TEST_F(Collector, KeepsVariablesOfEnclosingCallScopes) {
    APMPRuntime runtime(true);
    runIn(runtime, R"((50 "outer" (7) (41 "arr") (3 "arr" (7 1 2)) (53 (36 (51 "" (7) (36 (15 "arr"))))))
                      (41 "g") (3 "g" (outer)))");
    runtime.collectGarbage();
    EXPECT_EQ(runIn(runtime, R"((g))"), (Outcome{"[1,2]", 0}));
}

TEST_F(Collector, TracksNothingWhenDisabled) {
    APMPRuntime runtime(false);
    runIn(runtime, R"((41 "a") (3 "a" (7 (8) (51 "" (7)))))");
    EXPECT_TRUE(runtime.objectManager().trackedObjects().empty());
    EXPECT_TRUE(runtime.objectManager().roots().empty());
    runtime.collectGarbage();
    EXPECT_EQ(runIn(runtime, R"((16 (15 "a") "length"))"), (Outcome{"2", 0}));
}

TEST_F(Collector, FreedValuesLeaveTheTrackedList) {
    APMPRuntime runtime(true);
    runIn(runtime, R"((7 1) (8) (41 "kept") (3 "kept" (7)))");
    runtime.collectGarbage();
    const auto tracked = runtime.objectManager().trackedObjects();
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(tracked[0], global(runtime, u"kept"));
}

TEST(HostConversion, DictionaryToMapAndBack) {
    APMPRuntime runtime(true);
    APMPErrorSlot error;
    const rt::Value host(rt::Value::Dictionary{
        {"a", rt::Value(1)},
        {"b", rt::Value(true)},
        {"c", rt::Value(rt::Value::Array{rt::Value(1.0), rt::Value("x")})},
        {"7", rt::Value("n")},
        {"d", rt::Value()},
    });
    APMPValueRef value = APMPRuntimeEntityConverter::runtimeValueFromNSObject(host, runtime.globalScope(), error);
    EXPECT_EQ(describe(*value), R"({7:"n",a:1,b:true,c:[1,"x"],d:null})");
    EXPECT_FALSE(error);

    APMPRuntimeEntityConverter::runtimeValueFromNSObject(rt::Value(rt::Value::Bytes{1}), runtime.globalScope(), error);
    EXPECT_EQ(error->code, kAPMPErrorUnconvertibleHostObject);

    error.reset();
    runIn(runtime, R"((41 "m") (3 "m" (8 "a" (45) "b" (44) "c" "12" "d" "x" "e" true "f" (51 "fn" (7))
                                          "g" (7 (45) " 3 ") "h" #nan)))");
    const rt::Value back =
        APMPRuntimeEntityConverter::objectFromRuntimeValue(*runtime.globalScope().valueForName(u"m"), error);
    EXPECT_FALSE(error);
    EXPECT_EQ(back, rt::Value(rt::Value::Dictionary{
                        {"b", rt::Value("")},
                        {"c", rt::Value(12.0)},
                        {"d", rt::Value("x")},
                        {"e", rt::Value(1.0)},
                        {"f", rt::Value("fn")},
                        {"g", rt::Value(rt::Value::Array{rt::Value(), rt::Value(3.0)})},
                        {"h", rt::Value("NaN")},
                    }));
}

}  // namespace
