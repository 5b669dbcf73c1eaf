// The methods scripts call on arrays: defaults, clamping, holes, callbacks
// and error codes.
#include <gtest/gtest.h>

#include <algorithm>

#include "ScriptTestSupport.h"

using namespace scripttest;

namespace {

// Each ProgramCase holds a program, the expected printed value and the expected error code. Zero
// is the default error code when a case gives only a value.
class ArrayMethodTable : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ArrayMethodTable, ProgramGivesValueAndError) {
    const ProgramCase& c = GetParam();
    // run's result must match both value and error at once; the program text is printed on
    // failure.
    EXPECT_EQ(run(c.program), (Outcome{c.value, c.error})) << c.program;
}

// Fixtures written once: "a" holds [1, hole, 3]; "t" holds [1, hole, hole].
#define WITH_HOLE R"((41 "a") (3 "a" (7 1)) (43 (15 "a") 2 3) )"
// Here the holes come after the last element, checking that methods keep the full length instead
// of stopping at the last stored value.
#define TRAILING_HOLES R"((41 "t") (3 "t" (7 1)) (43 (15 "t") "length" 3) )"
// Callbacks of one or more parameters.
#define GREATER_THAN_1 R"((51 "" (7 "x") (36 (18 (15 "x") 1))))"
#define DOUBLE_IT R"((51 "" (7 "x") (36 (26 (15 "x") 2))))"
// ADD takes two parameters, the accumulator and the element; with strings it concatenates, as the
// "abc" and "cba" reduce cases show.
#define ADD R"((51 "" (7 "acc" "x") (36 (0 (15 "acc") (15 "x")))))"

// On an empty array, every gives true and some gives false without calling the callback. In the
// forEach case, s ends as the sum over the elements of x times i plus the length: 1*0+3 + 2*1+3 +
// 3*2+3 = 17. In the shrinking case, map takes count 3 up front. Index 0 sees 1 and pops 3, index
// 1 sees 2 and pops 2, and index 2 is then past the length of 1, so it is skipped and stays a
// hole.
INSTANTIATE_TEST_SUITE_P(
    Iteration, ArrayMethodTable,
    ::testing::Values(
        ProgramCase{R"((2 (7 2 3) "every" (7 )" GREATER_THAN_1 "))", "true"},
        ProgramCase{R"((2 (7 2 1 3) "every" (7 )" GREATER_THAN_1 "))", "false"},
        ProgramCase{R"((2 (7) "every" (7 )" GREATER_THAN_1 "))", "true"},
        ProgramCase{R"((2 (7 0 2) "some" (7 )" GREATER_THAN_1 "))", "true"},
        ProgramCase{R"((2 (7 0 1) "some" (7 )" GREATER_THAN_1 "))", "false"},
        ProgramCase{R"((2 (7) "some" (7 )" GREATER_THAN_1 "))", "false"},
        ProgramCase{R"((2 (7 3 1 2) "filter" (7 )" GREATER_THAN_1 "))", "[3,2]"},
        ProgramCase{R"((2 (7 1 2) "map" (7 )" DOUBLE_IT "))", "[2,4]"},
        // Holes are skipped and stay holes, trailing ones included.
        ProgramCase{WITH_HOLE R"((2 (15 "a") "map" (7 )" DOUBLE_IT "))", "[2,_,6]"},
        ProgramCase{TRAILING_HOLES R"((2 (15 "t") "map" (7 )" DOUBLE_IT "))", "[2,_,_]"},
        ProgramCase{WITH_HOLE R"((2 (15 "a") "filter" (7 (51 "" (7) (36 true)))))", "[1,3]"},
        // The callback gets the element, its index and the array.
        ProgramCase{R"((41 "s") (3 "s" 0)
                       (2 (7 1 2 3) "forEach" (7 (51 "" (7 "x" "i" "arr")
                           (3 "s" (0 (15 "s") (0 (26 (15 "x") (15 "i")) (16 (15 "arr") "length")))))))
                       (15 "s"))",
                    "17"},
        ProgramCase{R"((2 (7 1) "forEach" (7 )" DOUBLE_IT "))", "undefined"},
        // The count is taken once; indices past a count that shrank are skipped.
        ProgramCase{R"((41 "a") (3 "a" (7 1 2 3))
                       (2 (15 "a") "map" (7 (51 "" (7 "x") (2 (15 "a") "pop" (7)) (36 (15 "x"))))))",
                    "[1,2,_]"},
        ProgramCase{R"((2 (7 1) "map" (7)))", "undefined", 9},
        ProgramCase{R"((2 (7 1) "map" (7 1 2)))", "undefined", 9},
        ProgramCase{R"((2 (7 1) "every" (7 "notAFunction")))", "undefined", 10},
        ProgramCase{R"((2 (7 1) "some" (7 (51 "" (7) (3 "undeclared" 1)))))", "undefined", 2},
        ProgramCase{R"((2 (7 1) "filter" (7 (51 "" (7) (36 (4))))))", "undefined", 3}));

// indexOf treats a negative start as counting from the end: -2 on five elements starts at index 3.
// So 4 is found at 3, while 3, at index 2, is not found. A start of 1.9 truncates to 1. 1 and "1"
// are different, so "1" is found at index 1. NaN is never found. For lastIndexOf, a NaN or
// infinite start behaves like no start and finds the last 1 at index 2. A start of -4 on three
// elements lies before index 0, giving -1. A hole is not an own property, and neither is an index
// equal to the length.
INSTANTIATE_TEST_SUITE_P(
    Search, ArrayMethodTable,
    ::testing::Values(ProgramCase{R"((2 (7 1 2 3 2 1) "indexOf" (7 2)))", "1"},
                      ProgramCase{R"((2 (7 1 2 3 4 5) "indexOf" (7 4 -2)))", "3"},
                      ProgramCase{R"((2 (7 1 2 3 4 5) "indexOf" (7 3 -2)))", "-1"},
                      ProgramCase{R"((2 (7 1 2 3 4 5) "indexOf" (7 5 5)))", "-1"},
                      ProgramCase{R"((2 (7 1 2 3) "indexOf" (7 1 -#inf)))", "0"},
                      ProgramCase{R"((2 (7 1 2 3) "indexOf" (7 3 1.9)))", "2"},
                      ProgramCase{R"((2 (7 1 "1") "indexOf" (7 "1")))", "1"},
                      ProgramCase{R"((2 (7 1 (44)) "indexOf" (7)))", "1"},
                      ProgramCase{R"((2 (7 #nan) "indexOf" (7 #nan)))", "-1"},
                      ProgramCase{R"((2 (7 1) "indexOf" (7 1 2 3)))", "undefined", 9},
                      ProgramCase{R"((2 (7 1 2 1) "lastIndexOf" (7 1)))", "2"},
                      ProgramCase{R"((2 (7 1 2 1) "lastIndexOf" (7 1 1)))", "0"},
                      ProgramCase{R"((2 (7 1 2 1) "lastIndexOf" (7 1 -1)))", "2"},
                      ProgramCase{R"((2 (7 1 2 1) "lastIndexOf" (7 1 -4)))", "-1"},
                      ProgramCase{R"((2 (7 1 2 1) "lastIndexOf" (7 1 #nan)))", "2"},
                      ProgramCase{R"((2 (7 1 2 1) "lastIndexOf" (7 1 #inf)))", "2"},
                      ProgramCase{R"((2 (7) "lastIndexOf" (7 1)))", "-1"},
                      ProgramCase{R"((2 (7 1 2) "hasOwnProperty" (7 "length")))", "true"},
                      ProgramCase{R"((2 (7 1 2) "hasOwnProperty" (7 "1")))", "true"},
                      ProgramCase{R"((2 (7 1 2) "hasOwnProperty" (7 2)))", "false"},
                      ProgramCase{WITH_HOLE R"((2 (15 "a") "hasOwnProperty" (7 1)))", "false"},
                      ProgramCase{R"((2 (7) "hasOwnProperty" (7)))", "undefined", 9}));

// A non-text separator is turned into text and a hole joins as empty. So 0 on [1, hole, 3] gives
// "1" "0" "" "0" "3", that is "1003".
INSTANTIATE_TEST_SUITE_P(
    JoinAndText, ArrayMethodTable,
    ::testing::Values(ProgramCase{R"((2 (7 1 2) "join" (7)))", R"("1,2")"},
                      ProgramCase{R"((2 (7 1 2) "join" (7 " - ")))", R"("1 - 2")"},
                      ProgramCase{R"((2 (7 1 2) "join" (7 (44))))", R"("12")"},
                      ProgramCase{R"((2 (7 1 2) "join" (7 (45))))", R"("12")"},
                      ProgramCase{R"((2 (7 1 (45) (44) 2) "join" (7)))", R"("1,,,2")"},
                      ProgramCase{WITH_HOLE R"((2 (15 "a") "join" (7 0)))", R"("1003")"},
                      ProgramCase{R"((2 (7 1) "join" (7 "a" "b")))", "undefined", 9},
                      ProgramCase{R"((2 (7 1 2) "toString" (7)))", R"("1,2")"},
                      ProgramCase{R"((2 (7 1 2) "toString" (7 1)))", "undefined", 9},
                      ProgramCase{R"((2 (7 1) "flat" (7)))", "undefined", 17},
                      // A function stored on the array answers before the methods.
                      ProgramCase{R"((41 "a") (3 "a" (7)) (43 (15 "a") "push" (51 "" (7) (36 "own")))
                                     (2 (15 "a") "push" (7 1)))",
                                  R"("own")"}));

// push and unshift return the new length: 3 after pushing two onto [1], and 1 when unshift gets
// nothing to add. pop and shift on an empty array give undefined without an error. concat spreads
// array arguments one level, keeps their holes, and leaves the receiver unchanged, as the [1] case
// shows.
INSTANTIATE_TEST_SUITE_P(
    Mutation, ArrayMethodTable,
    ::testing::Values(ProgramCase{R"((2 (7 1 2) "pop" (7)))", "2"},
                      ProgramCase{R"((2 (7 1 2) "shift" (7)))", "1"},
                      ProgramCase{R"((2 (7) "pop" (7)))", "undefined"},
                      ProgramCase{R"((2 (7) "shift" (7)))", "undefined"},
                      ProgramCase{R"((2 (7 1) "pop" (7 1)))", "undefined", 9},
                      ProgramCase{R"((41 "a") (3 "a" (7 1)) (2 (15 "a") "push" (7 2 3)))", "3"},
                      ProgramCase{R"((41 "a") (3 "a" (7 1)) (2 (15 "a") "push" (7 2 3)) (15 "a"))", "[1,2,3]"},
                      ProgramCase{R"((41 "a") (3 "a" (7 1)) (2 (15 "a") "unshift" (7 8 9)) (15 "a"))", "[8,9,1]"},
                      ProgramCase{R"((41 "a") (3 "a" (7 1)) (2 (15 "a") "unshift" (7)))", "1"},
                      ProgramCase{R"((2 (7 1 2 3) "reverse" (7)))", "[3,2,1]"},
                      ProgramCase{R"((41 "a") (3 "a" (7 1 2)) (20 (2 (15 "a") "reverse" (7)) (15 "a")))", "true"},
                      ProgramCase{WITH_HOLE R"((2 (15 "a") "reverse" (7)))", "[3,_,1]"},
                      ProgramCase{R"((2 (7 1) "reverse" (7 1)))", "undefined", 9},
                      ProgramCase{R"((2 (7 1 2) "concat" (7 3 (7 4 5) "x")))", R"([1,2,3,4,5,"x"])"},
                      ProgramCase{WITH_HOLE R"((2 (15 "a") "concat" (7 (15 "a"))))", "[1,_,3,1,_,3]"},
                      ProgramCase{R"((41 "a") (3 "a" (7 1)) (2 (15 "a") "concat" (7 2)) (15 "a"))", "[1]"},
                      ProgramCase{R"((2 (7 1) "concat" (7 (4))))", "undefined", 10}));

// Worked values: 10+1+2+3 = 16, reduceRight starting from "z" gives "z"+"b"+"a" = "zba", and the
// hole in [1, hole, 3] is skipped, giving 4. In the index case the callback adds i plus length to
// a start of 0: (0+3)+(1+3)+(2+3) = 12. An array whose length is 2 but which holds only holes gets
// the same error 8 as an empty array.
INSTANTIATE_TEST_SUITE_P(
    Reduce, ArrayMethodTable,
    ::testing::Values(ProgramCase{R"((2 (7 1 2 3) "reduce" (7 )" ADD "))", "6"},
                      ProgramCase{R"((2 (7 1 2 3) "reduce" (7 )" ADD " 10))", "16"},
                      ProgramCase{R"((2 (7 "a" "b" "c") "reduce" (7 )" ADD "))", R"("abc")"},
                      ProgramCase{R"((2 (7 "a" "b" "c") "reduceRight" (7 )" ADD "))", R"("cba")"},
                      ProgramCase{R"((2 (7 "a" "b") "reduceRight" (7 )" ADD R"( "z")))", R"("zba")"},
                      ProgramCase{WITH_HOLE R"((2 (15 "a") "reduce" (7 )" ADD "))", "4"},
                      // The index and the array come after the element.
                      ProgramCase{R"((2 (7 5 5 5) "reduce"
                                         (7 (51 "" (7 "acc" "x" "i" "arr") (36 (0 (15 "acc") (0 (15 "i")
                                             (16 (15 "arr") "length"))))) 0)))",
                                  "12"},
                      ProgramCase{R"((2 (7) "reduce" (7 )" ADD "))", "undefined", 8},
                      ProgramCase{R"((41 "a") (3 "a" (7)) (43 (15 "a") "length" 2) (2 (15 "a") "reduce" (7 )" ADD "))",
                                  "undefined", 8},
                      // With an initial value the callback is never called.
                      ProgramCase{R"((2 (7) "reduce" (7 (51 "" (7) (3 "undeclared" 1)) 5)))", "5"},
                      ProgramCase{R"((2 (7 1) "reduce" (7 )" ADD " (4)))", "undefined", 10},
                      ProgramCase{R"((2 (7 1) "reduce" (7 1)))", "undefined", 10},
                      ProgramCase{R"((2 (7 1) "reduce" (7)))", "undefined", 9},
                      ProgramCase{R"((2 (7 1) "reduce" (7 )" ADD " 1 2))", "undefined", 9},
                      ProgramCase{R"((2 (7 1 2) "reduce" (7 (51 "" (7) (3 "undeclared" 1)))))", "undefined", 2}));

// Negative bounds count from the end, NaN counts as 0, fractions truncate and numeric text is
// converted. So slice(1.7, "3") is slice(1, 3), giving [2,3], and a start past the end gives [].
// splice with no arguments removes nothing. With only a start it removes everything from there. A
// negative count removes nothing. An infinite start clamps to the length, so the 4 is appended. A
// removed hole is returned as a hole.
INSTANTIATE_TEST_SUITE_P(
    SliceAndSplice, ArrayMethodTable,
    ::testing::Values(
        ProgramCase{R"((2 (7 1 2 3 4 5) "slice" (7 -2)))", "[4,5]"},
        ProgramCase{R"((2 (7 1 2 3 4 5) "slice" (7 3 1)))", "[]"},
        ProgramCase{R"((2 (7 1 2 3 4 5) "slice" (7 1 -1)))", "[2,3,4]"},
        ProgramCase{R"((2 (7 1 2 3) "slice" (7)))", "[1,2,3]"},
        ProgramCase{R"((2 (7 1 2 3) "slice" (7 -#inf #inf)))", "[1,2,3]"},
        ProgramCase{R"((2 (7 1 2 3) "slice" (7 #nan 2)))", "[1,2]"},
        ProgramCase{R"((2 (7 1 2 3) "slice" (7 1.7 "3")))", "[2,3]"},
        ProgramCase{R"((2 (7 1) "slice" (7 0 1 2)))", "undefined", 9},
        ProgramCase{R"((41 "a") (3 "a" (7 "a" "b" "c")) (2 (15 "a") "splice" (7 1 1 "x" "y")))", R"(["b"])"},
        ProgramCase{R"((41 "a") (3 "a" (7 "a" "b" "c")) (2 (15 "a") "splice" (7 1 1 "x" "y")) (15 "a"))",
                    R"(["a","x","y","c"])"},
        ProgramCase{R"((41 "a") (3 "a" (7 1 2 3)) (2 (15 "a") "splice" (7)) (15 "a"))", "[1,2,3]"},
        ProgramCase{R"((2 (7 1 2 3) "splice" (7)))", "[]"},
        ProgramCase{R"((41 "a") (3 "a" (7 1 2 3)) (2 (15 "a") "splice" (7 -1)) (15 "a"))", "[1,2]"},
        ProgramCase{R"((2 (7 1 2 3) "splice" (7 1)))", "[2,3]"},
        ProgramCase{R"((2 (7 1 2 3) "splice" (7 0 -5)))", "[]"},
        ProgramCase{R"((2 (7 1 2 3) "splice" (7 -#inf 1)))", "[1]"},
        ProgramCase{R"((41 "a") (3 "a" (7 1 2 3)) (2 (15 "a") "splice" (7 #inf 9 4)) (15 "a"))", "[1,2,3,4]"},
        ProgramCase{WITH_HOLE R"((2 (15 "a") "splice" (7 0 2)))", "[1,_]"}));

// Without a comparison function 10 sorts before 9 because "10" < "9" as text. undefined values go
// after all others and holes go last. A non-function comparison argument is accepted while there
// are fewer than two elements, and fails with error 10 once there are two.
INSTANTIATE_TEST_SUITE_P(
    Sort, ArrayMethodTable,
    ::testing::Values(
        ProgramCase{R"((2 (7 3 1 2) "sort" (7)))", "[1,2,3]"},
        // Without a comparison function the texts are compared.
        ProgramCase{R"((2 (7 10 9 1) "sort" (7)))", "[1,10,9]"},
        ProgramCase{R"((41 "a") (3 "a" (7 3 (44) 1)) (43 (15 "a") 4 2) (2 (15 "a") "sort" (7)))",
                    "[1,2,3,undefined,_]"},
        ProgramCase{R"((2 (7 1 3 2) "sort" (7 (51 "" (7 "a" "b") (36 (37 (15 "b") (15 "a")))))))", "[3,2,1]"},
        ProgramCase{R"((41 "a") (3 "a" (7 2 1)) (2 (15 "a") "sort" (7)) (15 "a"))", "[1,2]"},
        ProgramCase{R"((2 (7 1) "sort" (7 "notAFunction")))", "[1]"},
        ProgramCase{R"((2 (7) "sort" (7 "notAFunction")))", "[]"},
        ProgramCase{R"((2 (7 2 1) "sort" (7 "notAFunction")))", "undefined", 10},
        ProgramCase{R"((2 (7 2 1) "sort" (7 (51 "" (7) (3 "undeclared" 1)))))", "undefined", 2},
        ProgramCase{R"((2 (7 2 1) "sort" (7 (51 "" (7) (36 (4))))))", "undefined", 4},
        ProgramCase{R"((2 (7 2 1) "sort" (7 1 2)))", "undefined", 9}));

// A comparison function that contradicts itself, or changes the array while
// it is sorted, must leave a permutation of the slots and stay in bounds.
TEST(ArraySort, InconsistentComparisonFunctionsStayInBounds) {
    // The first two answer the same for every pair. The third uses n, which the setup program
    // declares.
    const char* comparators[] = {
        R"((51 "" (7 "a" "b") (36 1)))",
        R"((51 "" (7 "a" "b") (36 -1)))",
        // Answers by a counter, so the same pair gets different answers.
        R"((51 "" (7 "a" "b") (3 "n" (0 (15 "n") 1)) (36 (37 (25 (15 "n") 3) 1))))",
        R"((51 "" (7 "a" "b") (2 (15 "xs") "push" (7 (15 "a"))) (2 (15 "xs") "shift" (7)) (36 (37 (15 "a") (15 "b")))))",
    };
    // Sorts a copy with the default order and joins it, giving a fingerprint of the values that
    // does not depend on their order. Equal fingerprints before and after mean the sort left a
    // permutation.
    const char* sortedText = R"((2 (2 (2 (15 "xs") "slice" (7)) "sort" (7)) "join" (7)))";
    for (const char* comparator : comparators) {
        // A fresh runtime for each comparison function, so xs and n start over each time.
        APMPRuntime runtime(true);
        // Declares n, xs and i, then fills xs with 200 values in a loop.
        runIn(runtime, R"((41 "n") (3 "n" 0) (41 "xs") (3 "xs" (7)) (41 "i") (3 "i" 0)
            (42 (23 (15 "i") 200) (3 "i" (0 (15 "i") 1)) false
                (46 (2 (15 "xs") "push" (7 (25 (26 (15 "i") 37) 101))))))");
        const Outcome before = runIn(runtime, sortedText);
        const Outcome sorted = runIn(runtime, std::string(R"((2 (15 "xs") "sort" (7 )") + comparator + "))");
        // Even a contradicting or array-changing comparison function must let the sort finish
        // without error.
        EXPECT_EQ(sorted.error, 0) << comparator;
        EXPECT_EQ(runIn(runtime, R"((16 (15 "xs") "length"))"), (Outcome{"200", 0})) << comparator;
        // Compared with the fingerprint taken before sorting: no slot may be lost, duplicated or
        // read out of bounds.
        EXPECT_EQ(runIn(runtime, sortedText), before) << comparator;
    }
}

}  // namespace
