// The statements' direct runners and numeric programs against the evaluators
// they stand in for: the same programs, run both ways, give the same value,
// the same error and the same instruction count, also when the instruction
// limit falls at any one of their evaluations.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ScriptTestSupport.h"
#include "analytics/script/APMPCommandRegistrar.h"
#include "analytics/script/APMPLimits.h"

namespace {

using namespace scripttest;

struct CountedRun {
    Outcome outcome;
    std::int32_t count = 0;
};

bool operator==(const CountedRun& a, const CountedRun& b) { return a.outcome == b.outcome && a.count == b.count; }
std::ostream& operator<<(std::ostream& out, const CountedRun& run) { return out << run.outcome << " after " << run.count; }

// Runs the program in a fresh runtime whose count starts `used` evaluations
// into the allowance. The way each statement runs is chosen at its first run,
// so each run parses the program afresh.
CountedRun runCounted(const char* program, bool directPaths, std::int64_t used) {
    APMPCommandRegistrar::setDirectPathsEnabled(directPaths);
    CountedRun run;
    {
        APMPRuntime runtime(true);
        runtime.initialScope().counter().count = used;
        run.outcome = runIn(runtime, program);
        APMPErrorSlot ignored;
        run.count = runtime.getInstructionCount(ignored);
    }
    APMPCommandRegistrar::setDirectPathsEnabled(true);
    return run;
}

class DirectPaths : public testing::TestWithParam<const char*> {};

TEST_P(DirectPaths, AnswerAndCountAsTheEvaluators) {
    const char* program = GetParam();
    const CountedRun whole = runCounted(program, false, 0);
    ASSERT_EQ(runCounted(program, true, 0), whole);
    // The limit at each evaluation in turn (at every few for long runs).
    const std::int32_t evaluations = whole.count;
    const std::int32_t step = std::max(1, evaluations / 400);
    for (std::int32_t left = 0; left <= evaluations; left += step) {
        const std::int64_t used = kAPMPInstructionLimit - left;
        ASSERT_EQ(runCounted(program, true, used), runCounted(program, false, used)) << "with " << left << " left";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, DirectPaths,
    testing::Values(
        // Recursion through an if whose branches are statement lists.
        R"((50 "fib" (7 "n") (22 (23 (15 "n") 2) (46 (36 (15 "n")))) (36 (0 (fib (37 (15 "n") 1)) (fib (37 (15 "n") 2)))))
           (fib 5))",
        R"((41 "x") (22 (18 (15 "x") 1) (46 (3 "x" 1)) (46 (3 "x" 2) (3 "x" (26 (15 "x") 3)))) (15 "x"))",
        R"((22 0 (46 1)))",
        // Map fields, by string and by number keys, read and written.
        R"((41 "i" "o") (3 "i" 0) (3 "o" (8 "x" 0 "y" 0))
           (42 (23 (15 "i") 4) (3 "i" (0 (15 "i") 1)) false
               (46 (43 (15 "o") "x" (0 (16 (15 "o") "x") (15 "i"))) (43 (15 "o") 3 (15 "i"))))
           (0 (16 (15 "o") "x") (17 (15 "o") 3)))",
        R"((41 "o") (3 "o" (8 "a" 1)) (16 (15 "o") "missing"))",
        R"((43 (44) "x" 1))",
        // A recursion that never ends stops at the nesting limit.
        R"((50 "down" (7 "n") (36 (down (0 (15 "n") 1)))) (down 0))"));


// Places remembered for variables and fields across calls, recursion levels
// and closures: each program gives the value its names mean where they are
// read, whichever scope held them the run before, and the same as the
// evaluators give.
class RememberedPlaces : public testing::TestWithParam<ProgramCase> {};

TEST_P(RememberedPlaces, FindWhatTheNameMeansNow) {
    const ProgramCase& c = GetParam();
    const CountedRun direct = runCounted(c.program, true, 0);
    EXPECT_EQ(direct.outcome, (Outcome{c.value, c.error}));
    EXPECT_EQ(direct, runCounted(c.program, false, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, RememberedPlaces,
    testing::Values(
        // One call declares a local that the next one lacks, and back.
        ProgramCase{R"((41 "x") (3 "x" "g")
            (50 "f" (7 "flag") (22 (15 "flag") (46 (41 "x") (3 "x" "own"))) (36 (15 "x")))
            (0 (0 (f true) (f false)) (f true)))",
                    "\"owngown\""},
        // Recursion levels that alternate between a local and the global.
        ProgramCase{R"((41 "v") (3 "v" 100)
            (50 "g" (7 "n")
                (22 (23 (15 "n") 1) (46 (36 (15 "v"))))
                (22 (25 (15 "n") 2) (46 (41 "v") (3 "v" (15 "n"))))
                (36 (0 (15 "v") (g (37 (15 "n") 1)))))
            (g 4))",
                    "304"},
        // Closures of two calls read their own call's parameter.
        ProgramCase{R"((50 "outer" (7 "k") (50 "inner" (7) (36 (15 "k"))) (36 (15 "inner")))
            (41 "a" "b") (3 "a" (outer 1)) (3 "b" (outer 2))
            (0 (a) (26 (b) 10)))",
                    "21"},
        // A field updated in place leaves the variable it was copied from.
        ProgramCase{R"((41 "n" "o") (3 "n" 5) (3 "o" (8 "x" (15 "n")))
            (43 (15 "o") "x" (0 (16 (15 "o") "x") 1))
            (0 (26 (15 "n") 10) (16 (15 "o") "x")))",
                    "56"},
        // A field written before it exists, and one never written.
        ProgramCase{R"((41 "o") (3 "o" (8)) (43 (15 "o") "k" 2) (7 (16 (15 "o") "k") (16 (15 "o") "j")))",
                    "[2,undefined]"}));

}  // namespace
