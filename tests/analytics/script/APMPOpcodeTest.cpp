// Small programs per opcode group, with their results and error codes.
#include <gtest/gtest.h>

#include <string>

#include "ScriptTestSupport.h"
#include "analytics/script/APMPCommandRegistrar.h"

using namespace scripttest;

namespace {

// Each ProgramCase pairs a program text with the printed result and the error code that running it
// must give.
class OpcodeTable : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(OpcodeTable, ProgramGivesValueAndError) {
    const ProgramCase& c = GetParam();
    // Streaming the program names the failing case in the output, which a parameter index alone
    // would not show.
    EXPECT_EQ(run(c.program), (Outcome{c.value, c.error})) << c.program;
}

// A number added to a string or an array joins as text, so (0 1 "2") and (0 (7 1) 2) both give
// "12". true counts as 1, null as 0 and undefined as NaN. For 25 the result takes the dividend's
// sign: -7 by 2 gives -1 and 7 by -2 gives 1. -4 by 2 gives negative zero, which shows as
// -Infinity through 1/x; -2147483648 by -1 does the same even though that pair overflows 32 bits.
INSTANTIATE_TEST_SUITE_P(Arithmetic, OpcodeTable,
                         ::testing::Values(ProgramCase{R"((0 1 "2"))", R"("12")"},
                                           ProgramCase{R"((0 1 true))", "2"},
                                           ProgramCase{R"((0 (7 1) 2))", R"("12")"},
                                           ProgramCase{R"((0 (8) 1))", R"("[object Object]1")"},
                                           ProgramCase{R"((0 (45) 1))", "1"},
                                           ProgramCase{R"((0 (44) 1))", "NaN"},
                                           ProgramCase{R"((37 5 "2"))", "3"},
                                           ProgramCase{R"((37 "abc" 1))", "NaN"},
                                           ProgramCase{R"((26 "3" 4))", "12"},
                                           ProgramCase{R"((10 1 0))", "Infinity"},
                                           ProgramCase{R"((10 -1 0))", "-Infinity"},
                                           ProgramCase{R"((10 0 0))", "NaN"},
                                           ProgramCase{R"((25 -7 2))", "-1"},
                                           ProgramCase{R"((25 5 0))", "NaN"},
                                           // Whole numbers in and beyond 32 bits, a
                                           // negative zero (seen through 1/x), fractions.
                                           ProgramCase{R"((25 7 -2))", "1"},
                                           ProgramCase{R"((10 1 (25 -4 2)))", "-Infinity"},
                                           ProgramCase{R"((10 1 (25 -2147483648 -1)))", "-Infinity"},
                                           ProgramCase{R"((25 2147483647 -2147483648))", "2147483647"},
                                           ProgramCase{R"((25 4294967297 2))", "1"},
                                           ProgramCase{R"((25 -9007199254740991 4294967296))", "-4294967295"},
                                           ProgramCase{R"((25 5.5 2))", "1.5"},
                                           ProgramCase{R"((25 -5.5 2))", "-1.5"},
                                           ProgramCase{R"((25 1e300 7))", "1"},
                                           ProgramCase{R"((27 "5"))", "-5"},
                                           ProgramCase{R"((34 "x"))", R"("x")"},
                                           ProgramCase{R"((35 (7 1)))", "[1]"},
                                           ProgramCase{R"((32 "a" "b"))", R"("a")"},
                                           ProgramCase{R"((33 1 (3 "nope" 1)))", "undefined", 2},
                                           ProgramCase{R"((0 1))", "undefined", 9},
                                           ProgramCase{R"((27 1 2))", "undefined", 9},
                                           ProgramCase{R"((0 (4) 1))", "undefined", 4},
                                           ProgramCase{R"((0 (4) "x"))", "undefined", 5}));

// 1 answers its first argument when that is falsy, without evaluating the second, so the failing
// assignment in (1 "" ...) raises no error. 30 answers its first argument when truthy, otherwise
// the second. 28 gives true for "" and NaN and false for an empty array.
INSTANTIATE_TEST_SUITE_P(Logic, OpcodeTable,
                         ::testing::Values(ProgramCase{R"((1 "" (3 "nope" 1)))", R"("")"},
                                           ProgramCase{R"((1 1 "second"))", R"("second")"},
                                           ProgramCase{R"((30 0 "x"))", R"("x")"},
                                           ProgramCase{R"((30 "a" (3 "nope" 1)))", R"("a")"},
                                           ProgramCase{R"((28 ""))", "true"},
                                           ProgramCase{R"((28 (7)))", "false"},
                                           ProgramCase{R"((28 #nan))", "true"},
                                           ProgramCase{R"((28 (4)))", "undefined", 3},
                                           ProgramCase{R"((1 1))", "undefined", 9}));

// 12 compares loosely: null equals undefined, "1" equals true, and [1] equals "1", but two
// separately built arrays differ. 20 needs the same type and, for arrays, the same value, so one
// variable read twice compares equal. Anything compared with NaN is false. 23 compares two strings
// as text ("10" before "9") but a string with a number as numbers.
INSTANTIATE_TEST_SUITE_P(Comparison, OpcodeTable,
                         ::testing::Values(ProgramCase{R"((12 (45) (44)))", "true"},
                                           ProgramCase{R"((12 0 (45)))", "false"},
                                           ProgramCase{R"((12 "1" true))", "true"},
                                           ProgramCase{R"((12 (7 1) "1"))", "true"},
                                           ProgramCase{R"((12 (7 1) (7 1)))", "false"},
                                           ProgramCase{R"((12 #nan #nan))", "false"},
                                           ProgramCase{R"((29 1 2))", "true"},
                                           ProgramCase{R"((20 #nan #nan))", "false"},
                                           ProgramCase{R"((20 1 "1"))", "false"},
                                           ProgramCase{R"((20 "a" "a"))", "true"},
                                           ProgramCase{R"((41 "a") (3 "a" (7)) (20 (15 "a") (15 "a")))", "true"},
                                           ProgramCase{R"((21 1 1))", "false"},
                                           ProgramCase{R"((23 "10" "9"))", "true"},
                                           ProgramCase{R"((23 "10" 9))", "false"},
                                           ProgramCase{R"((24 2 2))", "true"},
                                           ProgramCase{R"((18 3 2))", "true"},
                                           ProgramCase{R"((19 2 3))", "false"},
                                           ProgramCase{R"((23 #nan 1))", "false"},
                                           ProgramCase{R"((24 #nan 1))", "false"},
                                           ProgramCase{R"((18 1 #nan))", "false"},
                                           ProgramCase{R"((19 #nan #nan))", "false"},
                                           ProgramCase{R"((23 (4) 1))", "undefined", 4},
                                           // The count is checked before anything is evaluated.
                                           ProgramCase{R"((23 (3 "nope" 1)))", "undefined", 9}));

// Shift counts wrap at 32, so 1 shifted by 33 gives 2, and 1 shifted by 31 gives -2147483648.
// Shifting -1 by 0 with 61 gives 4294967295, the unsigned reading. Operands beyond 32 bits wrap
// before the operation, and #inf becomes 0.
INSTANTIATE_TEST_SUITE_P(Bitwise, OpcodeTable,
                         ::testing::Values(ProgramCase{R"((57 1 33))", "2"},
                                           ProgramCase{R"((57 1 31))", "-2147483648"},
                                           ProgramCase{R"((61 -1 0))", "4294967295"},
                                           ProgramCase{R"((60 -8 1))", "-4"},
                                           ProgramCase{R"((56 3000000000 1))", "1"},
                                           ProgramCase{R"((56 4294967301 7))", "5"},
                                           ProgramCase{R"((56 -3000000000 -1))", "-2147483648"},
                                           ProgramCase{R"((59 1 2))", "3"},
                                           ProgramCase{R"((59 #inf 0))", "0"},
                                           ProgramCase{R"((62 5 1))", "4"},
                                           ProgramCase{R"((58 0))", "-1"},
                                           ProgramCase{R"((58 1 2))", "undefined", 9}));

// A declaration inside 53 is seen only inside it, so the later assignment fails with 2. 9 with a
// bare break, and 36 at top level, come back as the markers "<break>" and "<return undefined>". A
// method call on null or undefined gives 7, an unknown or non-function member gives 17, and a name
// or argument list of the wrong form gives 10. hasOwnProperty also accepts a key read from a
// variable.
INSTANTIATE_TEST_SUITE_P(
    Control, OpcodeTable,
    ::testing::Values(
        ProgramCase{R"((53 (41 "x") (3 "x" 5) (15 "x")))", "5"},
        ProgramCase{R"((53 (41 "x")) (3 "x" 1))", "undefined", 2},
        ProgramCase{R"((5 (46 1 2)))", "2"},
        ProgramCase{R"((9 (46 (4) 2)))", "<break>"},
        ProgramCase{R"((5 1))", "undefined", 10},
        ProgramCase{R"((13 1 2 3))", "3"},
        ProgramCase{R"((13 (4)))", "undefined", 10},
        ProgramCase{R"((13))", "undefined", 9},
        ProgramCase{R"((22 true 5))", "5"},
        ProgramCase{R"((22 false 1))", "undefined"},
        ProgramCase{R"((22 false 1 (46 5 6)))", "6"},
        ProgramCase{R"((22 (4) 1 2))", "undefined", 3},
        ProgramCase{R"((22))", "undefined", 9},
        ProgramCase{R"((39 0 "a" "b"))", R"("b")"},
        ProgramCase{R"((39 1 (46 1) 2))", "[1]"},
        ProgramCase{R"((36))", "<return undefined>"},
        ProgramCase{R"((36 1 2))", "undefined", 9},
        ProgramCase{R"((4 1))", "undefined", 9},
        ProgramCase{R"((6))", "<continue>"},
        ProgramCase{R"((2 5 "toString" (7)))", R"("5")"},
        ProgramCase{R"((2 (44) "toString" (7)))", "undefined", 7},
        ProgramCase{R"((2 (45) "x" (7)))", "undefined", 7},
        ProgramCase{R"((2 5 "nope" (7)))", "undefined", 17},
        ProgramCase{R"((2 5 1 (7)))", "undefined", 10},
        ProgramCase{R"((2 5 "toString" 1))", "undefined", 10},
        ProgramCase{R"((2 (8 "f" (51 "" (7 "a") (36 (0 (15 "a") 1)))) "f" (7 41)))", "42"},
        ProgramCase{R"((2 (8 "f" 1) "f" (7)))", "undefined", 17},
        ProgramCase{R"((2 (8 "k" 1) "hasOwnProperty" (7 "k")))", "true"},
        ProgramCase{R"((41 "n") (3 "n" "k") (2 (8 "k" 1) "hasOwnProperty" (7 (15 "n"))))", "true"},
        ProgramCase{R"((2 (8) "hasOwnProperty" (7)))", "undefined", 9},
        ProgramCase{R"((2 (7 1 2) "toString" (7)))", R"("1,2")"},
        ProgramCase{R"((2 (8) "toString" (7)))", R"("[object Object]")"}));

// Switch bodies append to r, so the result shows which ran.
INSTANTIATE_TEST_SUITE_P(
    Switch, OpcodeTable,
    ::testing::Values(
        ProgramCase{R"((41 "r") (3 "r" "") (38 2 (46 1 2) (46 (3 "r" (0 (15 "r") "a")) (3 "r" (0 (15 "r") "b"))
                       (3 "r" (0 (15 "r") "d")))) (15 "r"))",
                    R"("bd")"},
        ProgramCase{R"((41 "r") (3 "r" "") (38 7 (46 1 2) (46 (3 "r" "a") (3 "r" "b") (3 "r" "d"))) (15 "r"))",
                    R"("d")"},
        ProgramCase{R"((41 "r") (3 "r" "") (38 1 (46 1 2) (46 (5 (46 (3 "r" "a") (4))) (3 "r" "b") (3 "r" "d")))
                       (15 "r"))",
                    R"("a")"},
        ProgramCase{R"((38 "1" (46 1) (46 1)))", "undefined"},
        ProgramCase{R"((38 1 (46 1) (46 (36 9))))", "<return 9>"},
        ProgramCase{R"((38 1 2 3))", "undefined", 9}));

// Missing parameters read undefined, extra arguments are dropped, and a repeated parameter name
// takes the later argument (2). A return stops the statements after it. A closure keeps outer's x
// after outer returned. (99 1) with no function named "99" gives undefined, but once one is
// defined, the numeric head calls it: 21 times 2 is 42.
INSTANTIATE_TEST_SUITE_P(
    Functions, OpcodeTable,
    ::testing::Values(
        ProgramCase{R"((50 "f" (7 "a" "b") (7 (15 "a") (15 "b"))) (f 1))", "[1,undefined]"},
        ProgramCase{R"((50 "f" (7 "a" "b") (7 (15 "a") (15 "b"))) (f 1 2 3))", "[1,2]"},
        ProgramCase{R"((50 "f" (7 "a" "a") (15 "a")) (f 1 2))", "2"},
        ProgramCase{R"((50 "f" (7) (7 1)) (f))", "[1]"},
        ProgramCase{R"((50 "f" (7)) (f))", "undefined"},
        ProgramCase{R"((50 "f" (7) (36 5) 6) (f))", "5"},
        ProgramCase{R"((50 "f" (7) (4)) (f))", "<break>"},
        ProgramCase{R"((51 "g" (7)))", "fn:g"},
        ProgramCase{R"((51 "g" (7)) (g))", "undefined"},
        ProgramCase{R"((50 "outer" (7 "x") (36 (51 "" (7) (36 (15 "x"))))) (41 "g") (3 "g" (outer 7)) (g))", "7"},
        ProgramCase{R"((99 1))", "undefined"},
        ProgramCase{R"((50 "99" (7 "a") (36 (26 (15 "a") 2))) (99 21))", "42"},
        ProgramCase{R"((50 "f" (7) (3 "nope" 1) 5) (f))", "undefined", 2},
        ProgramCase{R"((51 "f"))", "undefined", 9},
        ProgramCase{R"((51 "f" 1))", "undefined", 10},
        ProgramCase{R"((51 (4) (7)))", "undefined", 5}));

// Reading an undeclared name gives undefined, but assigning to one fails with 2. Redeclaring with
// 41 resets the value to undefined. A second 52 or a later assignment leaves the first value 1 and
// raises no error. "02" reads index 2 of an array. Writing index 3 of an empty array leaves three
// holes that read undefined. A length of 2.5 or -1 fails with 11, and length 1 truncates to [1].
// Keys "2.5" and "-1" become fields, so length stays 0.
INSTANTIATE_TEST_SUITE_P(
    Variables, OpcodeTable,
    ::testing::Values(
        ProgramCase{R"((3 "x" 1))", "undefined", 2},
        ProgramCase{R"((15 "x"))", "undefined"},
        ProgramCase{R"((15 1))", "undefined", 10},
        ProgramCase{R"((41 "x") (3 "x" 5))", "5"},
        ProgramCase{R"((41 "x") (3 "x" 5) (41 "x") (15 "x"))", "undefined"},
        ProgramCase{R"((41 "a" 1))", "undefined", 10},
        ProgramCase{R"((52 "c" 1) (52 "c" 2) (15 "c"))", "1"},
        ProgramCase{R"((52 "c" 1) (3 "c" 2) (15 "c"))", "1"},
        ProgramCase{R"((52 "c"))", "undefined", 9},
        ProgramCase{R"((52 1 2))", "undefined", 10},
        ProgramCase{R"((16 "abc" "length"))", "3"},
        ProgramCase{R"((16 "abc" 1))", R"("b")"},
        ProgramCase{R"((17 "abc" "1"))", R"("b")"},
        ProgramCase{R"((16 "abc" 5))", "undefined"},
        ProgramCase{R"((16 (45) "x"))", "undefined"},
        ProgramCase{R"((16 7 "x"))", "undefined"},
        ProgramCase{R"((16 (7 1 2) "length"))", "2"},
        ProgramCase{R"((16 (7 1 2 3) "02"))", "3"},
        ProgramCase{R"((16 (8 "k" 3) "k"))", "3"},
        ProgramCase{R"((16 (7) (4)))", "undefined", 5},
        ProgramCase{R"((43 "s" "x" 1))", "1"},
        ProgramCase{R"((43 (45) "x" 1))", "undefined", 6},
        ProgramCase{R"((43 (44) "x" 1))", "undefined", 6},
        ProgramCase{R"((41 "a") (3 "a" (7)) (43 (15 "a") 3 "x") (15 "a"))", R"([_,_,_,"x"])"},
        ProgramCase{R"((41 "a") (3 "a" (7)) (43 (15 "a") 3 "x") (16 (15 "a") 1))", "undefined"},
        ProgramCase{R"((43 (7) "length" 2.5))", "undefined", 11},
        ProgramCase{R"((43 (7) "length" -1))", "undefined", 11},
        ProgramCase{R"((41 "a") (3 "a" (7 1 2 3)) (43 (15 "a") "length" 1) (15 "a"))", "[1]"},
        ProgramCase{R"((41 "a") (3 "a" (7)) (43 (15 "a") "2.5" 1) (43 (15 "a") "-1" 2) (16 (15 "a") "length"))",
                    "0"},
        ProgramCase{R"((41 "a") (3 "a" (7)) (43 (15 "a") "2.5" 1) (16 (15 "a") "2.5"))", "1"},
        ProgramCase{R"((8 "a" 1 "a" 2))", "{a:2}"},
        ProgramCase{R"((8 "a"))", "undefined", 9},
        ProgramCase{R"((40 true))", R"("boolean")"},
        ProgramCase{R"((40 (51 "" (7))))", R"("function")"},
        ProgramCase{R"((40 1))", R"("number")"},
        ProgramCase{R"((40 ""))", R"("string")"},
        ProgramCase{R"((40 (44)))", R"("undefined")"},
        ProgramCase{R"((40 (45)))", R"("object")"},
        ProgramCase{R"((40 (7)))", R"("object")"},
        ProgramCase{R"((44 1 2))", "undefined"},
        ProgramCase{R"((45))", "null"}));

// In the 42 cases the arguments are condition, step, run-first flag and body list. The first sums
// 0 through 4 to 10. In the next cases, break at i=3 leaves 3, and continue at i=2 leaves "134".
// In the 63 case the loop's own i sums 0+1+2+3 to 6 while the outer i stays 0. 55 lists the field
// "p" before indices 0 and 2, and runs no iteration over a number. After 47 the variable holds the
// last key as text, "1". Reassigning the key in 54's body does not change the next key. 66 fails
// with 16 on objects and numbers, and a hole reads as undefined. Returning from inside 66 ends the
// function with 2*10.
INSTANTIATE_TEST_SUITE_P(
    Loops, OpcodeTable,
    ::testing::Values(
        ProgramCase{R"((41 "i" "s") (3 "i" 0) (3 "s" 0)
                       (42 (23 (15 "i") 5) (3 "i" (0 (15 "i") 1)) false (46 (3 "s" (0 (15 "s") (15 "i")))))
                       (15 "s"))",
                    "10"},
        // The run-first flag runs the body once even when the condition is false.
        ProgramCase{R"((41 "n") (3 "n" 0) (42 false 0 true (46 (3 "n" (0 (15 "n") 1)))) (15 "n"))", "1"},
        ProgramCase{R"((41 "i") (3 "i" 0)
                       (42 true (3 "i" (0 (15 "i") 1)) false (46 (22 (18 (15 "i") 2) (46 (4))))) (15 "i"))",
                    "3"},
        ProgramCase{R"((41 "i" "s") (3 "i" 0) (3 "s" "")
                       (42 (23 (15 "i") 4) 0 false (46 (3 "i" (0 (15 "i") 1)) (22 (12 (15 "i") 2) (46 (6)))
                                                       (3 "s" (0 (15 "s") (15 "i"))))) (15 "s"))",
                    R"("134")"},
        ProgramCase{R"((42 false 0 false 1))", "undefined", 10},
        ProgramCase{R"((42 1 0 false))", "undefined", 9},
        ProgramCase{R"((42 (4) 0 false (46)))", "undefined", 3},
        ProgramCase{R"((41 "s") (3 "s" 0) (41 "i") (3 "i" 0)
                       (63 (7 "i") (23 (15 "i") 4) (3 "i" (0 (15 "i") 1)) (46 (3 "s" (0 (15 "s") (15 "i")))))
                       (7 (15 "s") (15 "i")))",
                    "[6,0]"},
        ProgramCase{R"((63 1 true 0 (46)))", "undefined", 10},
        ProgramCase{R"((63 (7) true 0 1))", "undefined", 10},
        ProgramCase{R"((41 "a" "ks") (3 "a" (7)) (43 (15 "a") 0 1) (43 (15 "a") 2 3) (43 (15 "a") "p" 9) (3 "ks" "")
                       (55 "k" (15 "a") (46 (3 "ks" (0 (15 "ks") (15 "k"))))) (15 "ks"))",
                    R"("p02")"},
        ProgramCase{R"((41 "ks") (3 "ks" "") (55 "k" "ab" (46 (3 "ks" (0 (15 "ks") (15 "k"))))) (15 "ks"))",
                    R"("01")"},
        ProgramCase{R"((41 "ks") (3 "ks" "") (55 "k" 12 (46 (3 "ks" "ran"))) (15 "ks"))", R"("")"},
        ProgramCase{R"((41 "ks") (3 "ks" "") (55 "k" (8 "x" 1 "y" 2) (46 (3 "ks" (0 (15 "ks") (15 "k")))))
                       (15 "ks"))",
                    R"("xy")"},
        ProgramCase{R"((41 "k") (47 "k" (7 5 6) (46)) (15 "k"))", R"("1")"},
        ProgramCase{R"((41 "o") (3 "o" "") (54 "k" (7 5 6) (46 (3 "k" "z") (3 "o" (0 (15 "o") (15 "k"))))) (15 "o"))",
                    R"("01")"},
        ProgramCase{R"((66 "v" (8) (46)))", "undefined", 16},
        ProgramCase{R"((66 "v" 12 (46)))", "undefined", 16},
        ProgramCase{R"((41 "o") (3 "o" "") (66 "v" "ab" (46 (3 "o" (0 (15 "o") (0 "-" (15 "v")))))) (15 "o"))",
                    R"("-a-b")"},
        ProgramCase{R"((41 "o" "a") (3 "o" (7)) (3 "a" (7)) (43 (15 "a") 1 2)
                       (65 "v" (15 "a") (46 (43 (15 "o") (16 (15 "o") "length") (15 "v")))) (15 "o"))",
                    "[undefined,2]"},
        ProgramCase{R"((41 "v") (64 "v" (7 1 2) (46)) (15 "v"))", "2"},
        ProgramCase{R"((66 "v" (7 1) 1))", "undefined", 10},
        ProgramCase{R"((50 "f" (7) (66 "v" (7 1 2 3) (46 (22 (12 (15 "v") 2) (46 (36 (26 (15 "v") 10)))))) (36 -1))
                       (f))",
                    "20"}));

// Functions made in a counted loop's body keep their own iteration's
// variables, and the loop leaves the outer variable alone.
TEST(CountedLoop, EachIterationsClosureKeepsItsOwnVariables) {
    // Each closure pushed into fs reads i from its own iteration, so they give 0, 1 and 2, and the
    // outer i is still 0 after the loop.
    EXPECT_EQ(run(R"((41 "fs" "i" "f0" "f1" "f2") (3 "fs" (7)) (3 "i" 0)
                     (63 (7 "i") (23 (15 "i") 3) (3 "i" (0 (15 "i") 1))
                         (46 (43 (15 "fs") (16 (15 "fs") "length") (51 "" (7) (36 (15 "i"))))))
                     (3 "f0" (16 (15 "fs") 0)) (3 "f1" (16 (15 "fs") 1)) (3 "f2" (16 (15 "fs") 2))
                     (7 (f0) (f1) (f2) (15 "i")))"),
              (Outcome{"[0,1,2,0]", 0}));
}

// The sticky first error: later statements do nothing and the run is
// undefined with the first code.
TEST(Errors, FirstErrorSticksAndLaterStatementsDoNothing) {
    APMPRuntime runtime(true);
    // The assignment to "nope" sets error 2. The later assignment of 3 and the call that would
    // give 17 then do nothing, so the run answers undefined with 2.
    EXPECT_EQ(runIn(runtime, R"((41 "x") (3 "x" 1) (3 "nope" 2) (3 "x" 3) (2 5 "nope" (7)))"),
              (Outcome{"undefined", 2}));
    // The same runtime still holds x as 1 from before the error, and this new run starts with
    // error 0.
    EXPECT_EQ(runIn(runtime, R"((15 "x"))"), (Outcome{"1", 0}));
}

// A wrong argument count is error 9, found after the arguments were
// evaluated for the opcodes that take values (arithmetic, bitwise,
// variables), before any is evaluated for the comparisons and for the
// opcodes that take the raw statements (control, logic, loops); the same on
// the direct paths as through the evaluators.
struct CountCase {
    // The opcode is kept as text so the test can splice it into the program source.
    const char* opcode;
    int arguments;  // each adds one to n when evaluated
    // Opcodes that evaluate first match arguments; opcodes that check the count first have 0.
    int evaluated;  // how many are evaluated before the count fails
};

// Lets gtest print a readable parameter in failure messages instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const CountCase& c) {
    return out << "opcode " << c.opcode << " with " << c.arguments << " arguments";
}

class ArgumentCount : public ::testing::TestWithParam<CountCase> {};

// Every argument adds one to n, so reading n after the failed run counts how many arguments were
// evaluated. For example, "0" with 3 arguments leaves n at 3, and "12" with 3 leaves it at 0.
TEST_P(ArgumentCount, FailsWithError9AfterEvaluatingWhatItsOpcodeEvaluates) {
    const CountCase& c = GetParam();
    std::string program = std::string("(41 \"n\") (3 \"n\" 0) (") + c.opcode;
    for (int i = 0; i < c.arguments; ++i) program += R"( (3 "n" (0 (15 "n") 1)))";
    program += ")";
    // Each path gets a fresh runtime, so n starts again from 0 and the error from the previous
    // pass is not carried over.
    for (const bool directPaths : {true, false}) {
        APMPCommandRegistrar::setDirectPathsEnabled(directPaths);
        APMPRuntime runtime(true);
        EXPECT_EQ(runIn(runtime, program), (Outcome{"undefined", 9})) << program;
        EXPECT_EQ(runIn(runtime, R"((15 "n"))"), (Outcome{std::to_string(c.evaluated), 0}))
            << program << (directPaths ? " on the direct paths" : " through the evaluators");
    }
    // The loop's last pass turned direct paths off, so this switches them back on for the tests
    // that run after it.
    APMPCommandRegistrar::setDirectPathsEnabled(true);
}

// Both "13" with no arguments and "51" with one still fail with 9 and evaluate nothing.
INSTANTIATE_TEST_SUITE_P(
    Opcodes, ArgumentCount,
    ::testing::Values(
        // Values first, then the count.
        CountCase{"0", 3, 3}, CountCase{"37", 1, 1}, CountCase{"27", 2, 2}, CountCase{"34", 2, 2},
        CountCase{"32", 3, 3}, CountCase{"56", 3, 3}, CountCase{"58", 2, 2}, CountCase{"3", 3, 3},
        CountCase{"15", 2, 2}, CountCase{"16", 3, 3}, CountCase{"43", 4, 4}, CountCase{"40", 2, 2},
        CountCase{"52", 3, 3}, CountCase{"8", 1, 1},
        // The count first.
        CountCase{"12", 3, 0}, CountCase{"23", 1, 0}, CountCase{"20", 3, 0}, CountCase{"1", 3, 0},
        CountCase{"28", 2, 0}, CountCase{"42", 5, 0}, CountCase{"63", 3, 0}, CountCase{"47", 4, 0},
        CountCase{"66", 2, 0}, CountCase{"2", 2, 0}, CountCase{"36", 2, 0}, CountCase{"22", 4, 0},
        CountCase{"39", 2, 0}, CountCase{"38", 4, 0}, CountCase{"5", 2, 0}, CountCase{"4", 1, 0},
        CountCase{"13", 0, 0}, CountCase{"51", 1, 0}));

}  // namespace
