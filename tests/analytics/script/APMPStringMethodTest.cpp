// The methods scripts call on strings, over UTF-16 units: defaults,
// clamping, surrogate pairs, regular expressions and error codes.
#include <gtest/gtest.h>

#include <unicode/utypes.h>

#include "ScriptTestSupport.h"
#include "analytics/script/APMPLimits.h"
#include "analytics/script/APMPRegularExpression.h"

using namespace scripttest;

namespace {

class StringMethodTable : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(StringMethodTable, ProgramGivesValueAndError) {
    const ProgramCase& c = GetParam();
    EXPECT_EQ(run(c.program), (Outcome{c.value, c.error})) << c.program;
}

// charAt truncates its index toward zero (1.9 reads index 1), turns the text "2" into the number
// 2, and treats a missing or NaN index as 0. An index outside 0..length-1 gives the empty string.
// hasOwnProperty is true only for "length" and for whole in-range indices, whether given as a
// number or as text, so 1.5 and -1 are false. concat appends the text form of each argument, which
// is how the long row ends as a1nulltrue2,3. An extra argument gives error code 9.
INSTANTIATE_TEST_SUITE_P(
    Characters, StringMethodTable,
    ::testing::Values(ProgramCase{R"((2 "abc" "charAt" (7)))", R"("a")"},
                      ProgramCase{R"((2 "abc" "charAt" (7 1.9)))", R"("b")"},
                      ProgramCase{R"((2 "abc" "charAt" (7 "2")))", R"("c")"},
                      ProgramCase{R"((2 "abc" "charAt" (7 -1)))", R"("")"},
                      ProgramCase{R"((2 "abc" "charAt" (7 3)))", R"("")"},
                      ProgramCase{R"((2 "abc" "charAt" (7 #nan)))", R"("a")"},
                      ProgramCase{R"((2 "abc" "charAt" (7 1 2)))", "undefined", 9},
                      ProgramCase{R"((2 "abc" "hasOwnProperty" (7 "length")))", "true"},
                      ProgramCase{R"((2 "abc" "hasOwnProperty" (7 2)))", "true"},
                      ProgramCase{R"((2 "abc" "hasOwnProperty" (7 "2")))", "true"},
                      ProgramCase{R"((2 "abc" "hasOwnProperty" (7 3)))", "false"},
                      ProgramCase{R"((2 "abc" "hasOwnProperty" (7 1.5)))", "false"},
                      ProgramCase{R"((2 "abc" "hasOwnProperty" (7 -1)))", "false"},
                      ProgramCase{R"((2 "abc" "hasOwnProperty" (7)))", "undefined", 9},
                      ProgramCase{R"((2 "a" "concat" (7 1 (45) true (7 2 3))))", R"("a1nulltrue2,3")"},
                      ProgramCase{R"((2 "a" "concat" (7)))", R"("a")"},
                      ProgramCase{R"((2 "a" "concat" (7 (4))))", "undefined", 5},
                      ProgramCase{R"((2 "abc" "toString" (7)))", R"("abc")"},
                      ProgramCase{R"((2 "abc" "toString" (7 1)))", "undefined", 9},
                      ProgramCase{R"((2 "abc" "padStart" (7)))", "undefined", 17}));

// indexOf treats a negative start as 0, so -5 searches from the beginning, and a start past the
// end finds nothing. lastIndexOf searches back from its position, and a match may start exactly
// there: "abc" from 3 is found at 3, and "c" from 4 is found at 2. A negative position leaves only
// a match at 0, so "a" is found and "c" is not. NaN means the end. Both give -1 for an empty
// needle. A missing needle is the text undefined, which is found at 1 in "xundefined".
INSTANTIATE_TEST_SUITE_P(
    Search, StringMethodTable,
    ::testing::Values(ProgramCase{R"((2 "abcabc" "indexOf" (7 "c")))", "2"},
                      ProgramCase{R"((2 "abcabc" "indexOf" (7 "c" 3)))", "5"},
                      ProgramCase{R"((2 "abcabc" "indexOf" (7 "c" -5)))", "2"},
                      ProgramCase{R"((2 "abcabc" "indexOf" (7 "c" 99)))", "-1"},
                      ProgramCase{R"((2 "abcabc" "indexOf" (7 "")))", "-1"},
                      ProgramCase{R"((2 "xundefined" "indexOf" (7)))", "1"},
                      ProgramCase{R"((2 "abc" "indexOf" (7 "a" 1 2)))", "undefined", 9},
                      ProgramCase{R"((2 "abcabc" "lastIndexOf" (7 "c")))", "5"},
                      ProgramCase{R"((2 "abcabc" "lastIndexOf" (7 "c" 4)))", "2"},
                      ProgramCase{R"((2 "abcabc" "lastIndexOf" (7 "abc" 3)))", "3"},
                      ProgramCase{R"((2 "abcabc" "lastIndexOf" (7 "c" -1)))", "-1"},
                      ProgramCase{R"((2 "abcabc" "lastIndexOf" (7 "a" -1)))", "0"},
                      ProgramCase{R"((2 "abcabc" "lastIndexOf" (7 "c" #nan)))", "5"},
                      ProgramCase{R"((2 "abcabc" "lastIndexOf" (7 "")))", "-1"},
                      ProgramCase{R"((2 "abc" "lastIndexOf" (7 "a" 1 2)))", "undefined", 9}));

// match returns a one-element array holding the first whole match, or null when nothing matches. A
// missing or empty pattern matches the empty string at the start. search returns the index of the
// first match, or -1. With no argument the pattern is the text undefined, found at 1. A second
// argument gives error code 9 on both methods.
INSTANTIATE_TEST_SUITE_P(
    RegularExpressions, StringMethodTable,
    ::testing::Values(ProgramCase{R"((2 "abc123" "match" (7 "[0-9]+")))", R"(["123"])"},
                      // The whole match only, no groups.
                      ProgramCase{R"x((2 "ab12" "match" (7 "([a-z])([0-9])")))x", R"(["b1"])"},
                      ProgramCase{R"((2 "abc" "match" (7 "[0-9]")))", "null"},
                      ProgramCase{R"((2 "abc" "match" (7)))", R"([""])"},
                      ProgramCase{R"((2 "abc" "match" (7 "")))", R"([""])"},
                      ProgramCase{R"((2 "abc" "match" (7 "a" "b")))", "undefined", 9},
                      ProgramCase{R"((2 "abc123" "search" (7 "[0-9]")))", "3"},
                      ProgramCase{R"((2 "abc" "search" (7 "[0-9]")))", "-1"},
                      ProgramCase{R"((2 "abc" "search" (7 "")))", "0"},
                      ProgramCase{R"((2 "xundefined" "search" (7)))", "1"},
                      ProgramCase{R"((2 "abc" "search" (7 "a" "b")))", "undefined", 9}));

// replace changes only the first occurrence. An empty pattern matches at 0, so the replacement is
// put in front. A missing replacement inserts the text undefined, and a number is inserted as its
// text. The callback row wraps the match, its start and the whole text in angle brackets: "<" +
// "b" + "1" + "abcb" + ">". The row that reads n back expects 1, so the callback runs once
// although "b" occurs twice. A callback whose body fails makes replace fail with error code 2.
INSTANTIATE_TEST_SUITE_P(
    Replace, StringMethodTable,
    ::testing::Values(ProgramCase{R"((2 "abcb" "replace" (7 "b" "X")))", R"("aXcb")"},
                      ProgramCase{R"((2 "abc" "replace" (7 "z" "X")))", R"("abc")"},
                      ProgramCase{R"((2 "abc" "replace" (7 "" "X")))", R"("Xabc")"},
                      ProgramCase{R"((2 "abcb" "replace" (7 "b")))", R"("aundefinedcb")"},
                      // The pattern is literal text, not a regular expression.
                      ProgramCase{R"((2 "a.c" "replace" (7 "." "!")))", R"("a!c")"},
                      ProgramCase{R"((2 "abc" "replace" (7 "b" 1)))", R"("a1c")"},
                      // A function gets the pattern, the match start and the whole text.
                      ProgramCase{R"((2 "abcb" "replace" (7 "b" (51 "" (7 "m" "at" "s")
                                        (36 (0 (0 (0 "<" (15 "m")) (15 "at")) (0 (15 "s") ">")))))))",
                                  R"("a<b1abcb>cb")"},
                      ProgramCase{R"((41 "n") (3 "n" 0)
                                     (2 "abcb" "replace" (7 "b" (51 "" (7) (3 "n" (0 (15 "n") 1)))))
                                     (15 "n"))",
                                  "1"},
                      ProgramCase{R"((2 "abc" "replace" (7 "b" (51 "" (7) (3 "undeclared" 1)))))", "undefined", 2},
                      ProgramCase{R"((2 "abc" "replace" (7 "a" "b" "c")))", "undefined", 9}));

// slice counts negative positions from the end: -3 on six units is 3, which gives "def". A start
// at or past the end gives the empty string. Infinities and 1e10 are held to 0..length. substring
// instead treats negatives and NaN as 0 and swaps reversed bounds, so (4 1) gives the same "bcd"
// as (1 4).
INSTANTIATE_TEST_SUITE_P(
    Substrings, StringMethodTable,
    ::testing::Values(ProgramCase{R"((2 "abcdef" "slice" (7 -3)))", R"("def")"},
                      ProgramCase{R"((2 "abcdef" "slice" (7 4 1)))", R"("")"},
                      ProgramCase{R"((2 "abcdef" "slice" (7 1 4)))", R"("bcd")"},
                      ProgramCase{R"((2 "abcdef" "slice" (7 2 -1)))", R"("cde")"},
                      ProgramCase{R"((2 "abcdef" "slice" (7)))", R"("abcdef")"},
                      ProgramCase{R"((2 "abcdef" "slice" (7 #inf)))", R"("")"},
                      ProgramCase{R"((2 "abcdef" "slice" (7 -#inf 2)))", R"("ab")"},
                      ProgramCase{R"((2 "abcdef" "slice" (7 1e10)))", R"("")"},
                      ProgramCase{R"((2 "abcdef" "slice" (7 1 2 3)))", "undefined", 9},
                      ProgramCase{R"((2 "abcdef" "substring" (7 4 1)))", R"("bcd")"},
                      ProgramCase{R"((2 "abcdef" "substring" (7 1 4)))", R"("bcd")"},
                      ProgramCase{R"((2 "abcdef" "substring" (7 -3)))", R"("abcdef")"},
                      ProgramCase{R"((2 "abcdef" "substring" (7 #inf)))", R"("")"},
                      ProgramCase{R"((2 "abcdef" "substring" (7 #nan 2)))", R"("ab")"},
                      ProgramCase{R"((2 "abcdef" "substring" (7 1 2 3)))", "undefined", 9}));

// A limit stops the result after that many pieces. An empty separator splits into single units.
// Splitting the empty text gives one empty piece, even with limit 0. A non-empty text with limit 0
// gives an empty array, and a missing separator keeps the whole text as one piece. 4294967297 is
// 2^32 + 1, which reduces to a limit of 1 and leaves only "a".
INSTANTIATE_TEST_SUITE_P(
    Split, StringMethodTable,
    ::testing::Values(ProgramCase{R"((2 "a,b,c" "split" (7 "," 2)))", R"(["a","b"])"},
                      ProgramCase{R"((2 "a,b,c" "split" (7 ",")))", R"(["a","b","c"])"},
                      ProgramCase{R"((2 "a,,b," "split" (7 ",")))", R"(["a","","b",""])"},
                      ProgramCase{R"((2 "a::b" "split" (7 "::")))", R"(["a","b"])"},
                      ProgramCase{R"((2 "abc" "split" (7 "")))", R"(["a","b","c"])"},
                      ProgramCase{R"((2 "abc" "split" (7 "" 2)))", R"(["a","b"])"},
                      ProgramCase{R"((2 "" "split" (7 ",")))", R"([""])"},
                      ProgramCase{R"((2 "" "split" (7 "," 0)))", R"([""])"},
                      ProgramCase{R"((2 "a,b" "split" (7)))", R"(["a,b"])"},
                      ProgramCase{R"((2 "a,b" "split" (7 "," 0)))", "[]"},
                      // The limit is taken as an unsigned 32-bit number: -1 is no limit.
                      ProgramCase{R"((2 "a,b" "split" (7 "," -1)))", R"(["a","b"])"},
                      ProgramCase{R"((2 "a,b" "split" (7 "," 4294967297)))", R"(["a"])"},
                      ProgramCase{R"((2 "a" "split" (7 "," 1 2)))", "undefined", 9}));

// Case mapping is checked on text beyond ASCII. The toLocale variants are checked on ASCII only.
// trim removes white space and line ends from both ends, but the space between a and b stays. Each
// of these methods rejects an extra argument with error code 9.
INSTANTIATE_TEST_SUITE_P(
    CaseAndTrim, StringMethodTable,
    ::testing::Values(ProgramCase{"(2 \"\xC3\x80" "Bc\" \"toLowerCase\" (7))", "\"\xC3\xA0" "bc\""},
                      ProgramCase{"(2 \"stra\xC3\x9F" "e\" \"toUpperCase\" (7))", R"("STRASSE")"},
                      ProgramCase{R"((2 "aBc" "toLocaleLowerCase" (7)))", R"("abc")"},
                      ProgramCase{R"((2 "aBc" "toLocaleUpperCase" (7)))", R"("ABC")"},
                      ProgramCase{R"((2 "a" "toUpperCase" (7 1)))", "undefined", 9},
                      ProgramCase{"(2 \" \t\n\r a b \xC2\xA0\xE2\x80\xA8\xC2\x85\" \"trim\" (7))", R"("a b")"},
                      // A zero-width space is not white space.
                      ProgramCase{"(2 \"\xE2\x80\x8B" "a\" \"trim\" (7))", "\"\xE2\x80\x8B" "a\""},
                      ProgramCase{R"((2 "a" "trim" (7 1)))", "undefined", 9}));

// "\xF0\x9F\x98\x80" is one character outside the basic plane: two UTF-16
// units, a surrogate pair.
#define EMOJI "\xF0\x9F\x98\x80"

// Every length, index and split here counts UTF-16 units. The pair sits at 0 and 1, so "a" is at
// 2, and charAt(0) returns a lone unit of length 1. Splitting on "" gives the two halves, and
// substring(0 2) rebuilds the whole character. hasOwnProperty sees index 1. toUpperCase leaves the
// pair as it is. In a regular expression, "." takes the whole pair, so the match includes both
// units before b.
INSTANTIATE_TEST_SUITE_P(
    SurrogatePairs, StringMethodTable,
    ::testing::Values(ProgramCase{"(16 \"" EMOJI "a\" \"length\")", "3"},
                      ProgramCase{"(2 \"" EMOJI "a\" \"charAt\" (7 2))", R"("a")"},
                      ProgramCase{"(16 (2 \"" EMOJI "a\" \"charAt\" (7 0)) \"length\")", "1"},
                      ProgramCase{"(2 \"" EMOJI "a\" \"indexOf\" (7 \"a\"))", "2"},
                      ProgramCase{"(2 \"" EMOJI "a\" \"search\" (7 \"a\"))", "2"},
                      ProgramCase{"(2 \"" EMOJI "a\" \"slice\" (7 2))", R"("a")"},
                      ProgramCase{"(2 \"" EMOJI "a\" \"substring\" (7 0 2))", "\"" EMOJI "\""},
                      ProgramCase{"(16 (2 \"" EMOJI "\" \"split\" (7 \"\")) \"length\")", "2"},
                      ProgramCase{"(2 \"" EMOJI "a\" \"toUpperCase\" (7))", "\"" EMOJI "A\""},
                      ProgramCase{"(2 \"a" EMOJI "b\" \"match\" (7 \".b\"))", "[\"" EMOJI "b\"]"},
                      ProgramCase{"(2 \"" EMOJI "\" \"hasOwnProperty\" (7 1))", "true"}));

// A pattern that does not compile passes the engine's error on; the
// method's result is undefined.
TEST(StringRegularExpression, InvalidPatternFailsWithTheEnginesError) {
    // Each pattern gets its own runtime and error slot, so the two checks do not affect each
    // other. The code only has to be non-zero, because the engine chooses it.
    for (const char* program : {R"((2 "abc" "match" (7 "(")))", R"((2 "abc" "search" (7 "[a-")))"}) {
        APMPRuntime runtime(true);
        APMPErrorSlot error;
        APMPValueRef result = runtime.executeStatements(parse(program), error);
        ASSERT_TRUE(error) << program;
        EXPECT_EQ(error->domain, kAPMPRegularExpressionErrorDomain) << program;
        EXPECT_NE(error->code, 0) << program;
        EXPECT_EQ(describe(*result), "undefined") << program;
    }
}

// "(a+)+$" against a run of a's that ends in another letter backtracks
// through every way of splitting the run: far longer than any limit.
TEST(StringRegularExpression, CatastrophicBacktrackingStopsAtTheTimeLimit) {
    APMPErrorSlot error;
    // Compiling succeeds, because the cost only shows up when matching.
    auto expression = APMPRegularExpression::regularExpressionWithPattern(u"(a+)+$", error);
    ASSERT_TRUE(expression);
    // The run of 48 a's is followed by b, so $ can never match after any split of the run.
    const std::u16string text = std::u16string(48, u'a') + u"b";
    // The third argument bounds the matching time. Running out ends the match with ICU's
    // U_REGEX_STOPPED_BY_CALLER and no match.
    auto match = expression->firstMatchInString(text, error, 0.005);
    EXPECT_FALSE(match);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kAPMPRegularExpressionErrorDomain);
    EXPECT_EQ(error->code, U_REGEX_STOPPED_BY_CALLER);

    // The same pattern still matches quickly where it can.
    APMPErrorSlot fine;
    // This uses a new error slot on the same expression, which stays usable after the stop. In
    // "xaaa" the greedy a+ takes all three a's from index 1, and $ then holds.
    auto found = expression->firstMatchInString(u"xaaa", fine, 0.005);
    ASSERT_TRUE(found);
    EXPECT_FALSE(fine);
    EXPECT_EQ(found->location, 1u);
    EXPECT_EQ(found->length, 3u);
}

// The case-insensitive option is for callers outside the scripts; scripts
// keep the default, case-sensitive matching.
TEST(StringRegularExpression, CaseInsensitiveOption) {
    APMPErrorSlot error;
    // The trailing true asks for case-insensitive matching. Both expressions share one error slot,
    // which the last check shows is still empty.
    auto insensitive = APMPRegularExpression::regularExpressionWithPattern(u"A+", error, true);
    auto sensitive = APMPRegularExpression::regularExpressionWithPattern(u"A+", error);
    ASSERT_TRUE(insensitive && sensitive);
    auto found = insensitive->firstMatchInString(u"baab", error);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->location, 1u);
    EXPECT_EQ(found->length, 2u);
    // A failed case-sensitive search returns no match without setting the error.
    EXPECT_FALSE(sensitive->firstMatchInString(u"baab", error));
    EXPECT_FALSE(error);
}

// Through a script the time-out is an error that ends the run.
TEST(StringRegularExpression, TimedOutSearchEndsTheRun) {
    APMPRuntime runtime(true);
    APMPErrorSlot error;
    // The trailing 1 would be the result if the run went on. The undefined result shows the
    // time-out stopped the run before that statement.
    APMPValueRef result = runtime.executeStatements(
        parse(R"((2 "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab" "search" (7 "(a+)+$")) 1)"), error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kAPMPRegularExpressionErrorDomain);
    EXPECT_EQ(error->code, U_REGEX_STOPPED_BY_CALLER);
    EXPECT_EQ(describe(*result), "undefined");
}

}  // namespace

namespace {

// A long match spends the run's instruction allowance, so many matches each
// under the time limit still end with the run.
TEST(StringRegularExpression, LongMatchesCountAgainstTheInstructionLimit) {
    // Sixteen a's before b backtrack enough to cost many instructions, yet finish within the time
    // limit.
    const char* search = R"((2 "aaaaaaaaaaaaaaaab" "search" (7 "(a+)+$")))";
    APMPRuntime runtime(true);
    EXPECT_EQ(runIn(runtime, search), (Outcome{"-1", 0}));
    APMPErrorSlot ignored;
    // A single search spending more than 1000 instructions shows that the matching work is charged
    // to the run's counter.
    EXPECT_GT(runtime.getInstructionCount(ignored), 1000) << runtime.getInstructionCount(ignored);

    // The counter is left at 50 below the limit and is not reset by the next executeStatements.
    // The repeated search therefore ends with the runtime's instruction-limit error, not a
    // regular-expression error.
    runtime.initialScope().counter().count = kAPMPInstructionLimit - 50;
    APMPErrorSlot error;
    APMPValueRef result = runtime.executeStatements(parse(search), error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kAPMPRuntimeErrorDomain);
    EXPECT_EQ(error->code, kAPMPErrorInstructionLimit);
    EXPECT_EQ(describe(*result), "undefined");
}

}  // namespace

namespace {

// Splitting a text into more pieces than an array may hold is refused
// rather than built.
TEST(StringSplit, MorePiecesThanAnArrayMayHoldFailWithError20) {
    // The text is built inside this runtime, so the later calls read the same "t". Its expected
    // length 4194305 is 2^22 + 1.
    APMPRuntime runtime(true);
    // A text of 2^22 + 1 units, doubled up from one.
    EXPECT_EQ(runIn(runtime, R"((41 "t") (3 "t" "a") (41 "i") (3 "i" 0)
                               (42 (23 (15 "i") 22) (3 "i" (0 (15 "i") 1)) false
                                   (46 (3 "t" (0 (15 "t") (15 "t")))))
                               (3 "t" (0 (15 "t") "a"))
                               (16 (15 "t") "length"))"),
              (Outcome{"4194305", 0}));
    // Splitting the all-a text on "" or on "a" would give more than four million pieces. Both
    // calls are refused with kAPMPErrorValueTooLarge, and the result is undefined.
    EXPECT_EQ(runIn(runtime, R"((2 (15 "t") "split" (7 "")))"), (Outcome{"undefined", kAPMPErrorValueTooLarge}));
    EXPECT_EQ(runIn(runtime, R"((2 (15 "t") "split" (7 "a")))"), (Outcome{"undefined", kAPMPErrorValueTooLarge}));
    // With limit 3 the same split succeeds, so the refusal depends on the size of the result, not
    // the length of the text.
    EXPECT_EQ(runIn(runtime, R"((16 (2 (15 "t") "split" (7 "a" 3)) "length"))"), (Outcome{"3", 0}));
}

}  // namespace
