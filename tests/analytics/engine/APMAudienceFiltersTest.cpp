// Audience filters: number, string, list and regular-expression filters over
// every kind of value, event and property filters, and the checks an
// audience definition passes before it is stored. Each answer is YES, NO or
// nothing (not evaluated), with the diagnostic code that explains a refusal.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "APMEventTestSupport.h"
#include "AudienceTestSupport.h"
#include "analytics/engine/APMAudienceFilters.h"
#include "analytics/engine/APMMeasurementEngineServices.h"
#include "analytics/storage/APMEventAggregates.h"
#include "analytics/storage/APMUserAttribute.h"

namespace {

using namespace audiencetest;
using Answer = std::optional<bool>;
// The third answer, "not evaluated", kept apart from NO so a refusal never counts as a failed
// match.
constexpr Answer kNil = std::nullopt;

// Renders an answer as text so a failing EXPECT_EQ prints YES, NO or nil; an empty optional gives
// "nil".
std::string show(Answer answer) { return answer ? (*answer ? "YES" : "NO") : "nil"; }

// Builds a string value by wrapping the text in rt::Value and dereferencing the initializer's
// result.
APMValue text(const std::string& value) { return *APMValue::initWithString(rt::Value(value)); }
APMValue integer(std::int64_t value) { return APMValue::initWithInt64(value); }
APMValue real(double value) { return APMValue::initWithDouble(value); }

// Moves a double by |steps| representable values, up for positive steps and down for negative
// ones; zero steps returns it unchanged. For example, stepsFrom(0.3, 2) is the second double above
// 0.3.
double stepsFrom(double value, int steps) {
    const double direction = steps > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    for (int i = 0; i < std::abs(steps); ++i) value = std::nextafter(value, direction);
    return value;
}

// Installs the engine services once and clears what the monitor logged during setup, so setup
// codes never reach a case.
class APMAudienceFiltersTest : public eventtest::EventTest {
protected:
    APMAudienceFiltersTest() {
        APMMeasurementEngineServices::installIfNeeded();
        monitor_->reports.clear();
    }

    // The answer and the codes logged while it was computed.
    template <class F>
    std::pair<Answer, std::vector<std::int64_t>> run(F&& evaluate) {
        // Clearing first and reading codes only after evaluate() returns ties each code list to
        // this one evaluation alone.
        monitor_->reports.clear();
        const Answer answer = evaluate();
        return {answer, monitor_->codes()};
    }
};

// MARK: - Number filters

TEST_F(APMAudienceFiltersTest, NumberFiltersCompareEveryKindOfValue) {
    // The code is checked only for membership, so other codes may be logged too; 0 means no code
    // is required.
    struct Case {
        const char* what;
        Number filter;
        APMValue value;
        Answer expected;
        std::int64_t code = 0;  // a code that must be logged
    };
    const std::string big = "9007199254740993";  // 2^53 + 1: no double holds it
    // Per the case labels, 0.1 + 0.2 lands one step above the double nearest 0.3, which equality
    // still accepts.
    const double sum = 0.1 + 0.2;
    // The double cases bound equality's tolerance: one step off answers YES, and two or three
    // steps off answer NO. The two cases built on big show that integers are compared exactly, not
    // through a double.
    const Case cases[] = {
        {"int below", {kLess, "10"}, integer(9), true},
        {"int at the bound is not below", {kLess, "10"}, integer(10), false},
        {"double below", {kLess, "10"}, real(9.5), true},
        {"numeric text below", {kLess, "10"}, text("9.99"), true},
        {"int above a negative decimal", {kGreater, "-1.5"}, integer(-1), true},
        {"double equal is not above", {kGreater, "-1.5"}, real(-1.5), false},
        {"text 12.50 equals 12.5 as decimals", {kEqual, "12.5"}, text("12.50"), true},
        {"text in exponent form is not numeric", {kEqual, "1000"}, text("1e3"), kNil, 7001},
        {"text that is no number at all", {kEqual, "1"}, text("abc"), kNil, 7001},
        {"double 0.1 + 0.2 equals 0.3 within one step", {kEqual, "0.3"}, real(sum), true},
        {"double one step below 0.3", {kEqual, "0.3"}, real(stepsFrom(0.3, -1)), true},
        {"double two steps above 0.3", {kEqual, "0.3"}, real(stepsFrom(0.3, 2)), false},
        {"double three steps below 0.3", {kEqual, "0.3"}, real(stepsFrom(0.3, -3)), false},
        {"int 2^53 + 1 compared exactly", {kEqual, big}, integer(9007199254740993LL), true},
        {"int 2^53 is not 2^53 + 1", {kEqual, big}, integer(9007199254740992LL), false},
        {"signed comparison value", {kEqual, "+7"}, integer(7), true},
        {"signed comparison value, double", {kEqual, "+7"}, real(7.0), true},
        {"between includes the minimum", {kBetween, {}, "1", "5"}, integer(1), true},
        {"between includes the maximum", {kBetween, {}, "1", "5"}, integer(5), true},
        {"between refuses below", {kBetween, {}, "1", "5"}, integer(0), false},
        {"between refuses above", {kBetween, {}, "1", "5"}, real(5.000001), false},
        {"between with text", {kBetween, {}, "1", "5"}, text("5.0"), true},
        {"infinite double", {kLess, "10"}, real(std::numeric_limits<double>::infinity()), kNil, 7002},
        {"NaN", {kLess, "10"}, real(std::nan("")), kNil, 7002},
        {"decimal beyond the decimal range", {kLess, "1" + std::string(200, '0')}, integer(1), kNil, 8015},
        {"double comparison beyond the double range", {kLess, "1" + std::string(400, '0')}, real(1), kNil, 8012},
        {"invalid filter: no comparison value", {kLess}, integer(1), kNil, 8008},
        {"invalid filter: unknown type", {9, "1"}, integer(1), kNil, 8011},
    };
    // Each number filter is wrapped in a value filter, so it goes through APMEvaluateFilter, which
    // the value, property and complement cases also use.
    for (const auto& c : cases) {
        const auto filter = valueFilter({.number = c.filter});
        const auto [answer, codes] = run([&] { return APMEvaluateFilter(filter.get(), &c.value); });
        EXPECT_EQ(show(answer), show(c.expected)) << c.what;
        if (c.code) {
            EXPECT_NE(std::find(codes.begin(), codes.end(), c.code), codes.end()) << c.what;
        }
    }
}

// Validity checks alone, with the logged codes compared whole and in order, so a case must log
// exactly the listed codes.
TEST_F(APMAudienceFiltersTest, NumberFilterChecks) {
    struct Case {
        const char* what;
        Number filter;
        bool valid;
        std::vector<std::int64_t> codes;
    };
    // When both bounds are missing, between logs 8009 and then 8010, so the check goes on after
    // the first missing bound.
    const Case cases[] = {
        {"no comparison type", {std::nullopt, "1"}, false, {8006}},
        {"unknown type 0", {0, "1"}, false, {8007}},
        {"type beyond between", {5, "1"}, false, {8011}},
        {"less than without value", {kLess}, false, {8008}},
        {"greater than with text", {kGreater, "ten"}, false, {8008}},
        {"equal with a decimal", {kEqual, "-0.25"}, true, {}},
        {"between without minimum", {kBetween, {}, {}, "5"}, false, {8009}},
        {"between without maximum", {kBetween, {}, "1", {}}, false, {8010}},
        {"between without either bound logs both", {kBetween}, false, {8009, 8010}},
        {"between with both bounds", {kBetween, {}, "1", "5"}, true, {}},
    };
    for (const auto& c : cases) {
        monitor_->reports.clear();
        EXPECT_EQ(APMIsValidNumberFilter(numberFilter(c.filter).get()), c.valid) << c.what;
        EXPECT_EQ(monitor_->codes(), c.codes) << c.what;
    }
    // A null filter is refused with the same code as a filter that has no comparison type.
    monitor_->reports.clear();
    EXPECT_FALSE(APMIsValidNumberFilter(nullptr));
    EXPECT_TRUE(logged(8006));
}

// MARK: - String filters

TEST_F(APMAudienceFiltersTest, StringFiltersMatchWithAndWithoutCase) {
    struct Case {
        const char* what;
        Text filter;
        std::string value;
        Answer expected;
    };
    // Matching ignores case unless the third field is true. Begins, ends and exact are anchored,
    // list entries must match a whole string, and an expression matches anywhere unless anchored.
    // The unknown type 9 answers NO rather than nil.
    const Case cases[] = {
        {"begins with, any case", {kBegins, "ab"}, "ABc", true},
        {"begins with, case sensitive", {kBegins, "ab", true}, "ABc", false},
        {"begins with, case sensitive, same case", {kBegins, "ab", true}, "abc", true},
        {"begins with is anchored", {kBegins, "bc"}, "abc", false},
        {"ends with, any case", {kEnds, "bc"}, "xBC", true},
        {"ends with, case sensitive", {kEnds, "bc", true}, "xBC", false},
        {"ends with, longer than the string", {kEnds, "abc"}, "bc", false},
        {"ends with is anchored", {kEnds, "ab"}, "abc", false},
        {"contains, any case", {kContains, "b"}, "ABC", true},
        {"contains, case sensitive", {kContains, "b", true}, "ABC", false},
        {"contains, absent", {kContains, "q"}, "abc", false},
        {"exact, any case", {kExact, "abc"}, "ABC", true},
        {"exact refuses a longer string", {kExact, "abc"}, "ABCD", false},
        {"exact, case sensitive", {kExact, "abc", true}, "ABC", false},
        {"exact, case sensitive, equal", {kExact, "abc", true}, "abc", true},
        {"exact, accented letters in any case", {kExact, "\xC3\xA9t\xC3\xA9"}, "\xC3\x89T\xC3\x89", true},
        {"list, any case", {kInList, {}, {}, {"x", "abc"}}, "ABC", true},
        {"list entries match exactly", {kInList, {}, {}, {"x", "abc"}}, "ab", false},
        {"list, case sensitive", {kInList, {}, true, {"x", "abc"}}, "ABC", false},
        {"list, case sensitive, equal", {kInList, {}, true, {"x", "abc"}}, "abc", true},
        {"regular expression matches anywhere", {kRegex, "a"}, "bab", true},
        {"regular expression ignores case", {kRegex, "A"}, "bab", true},
        {"regular expression, case sensitive", {kRegex, "A", true}, "bab", false},
        {"regular expression, anchored", {kRegex, "^b.b$"}, "bab", true},
        {"regular expression, no match", {kRegex, "^a"}, "bab", false},
        {"unknown match type above the list", {9, "abc"}, "abc", false},
    };
    // None of these cases may log a code, so the NO answers, type 9's included, count as plain
    // non-matches.
    for (const auto& c : cases) {
        const auto filter = valueFilter({.text = c.filter});
        const APMValue value = text(c.value);
        const auto [answer, codes] = run([&] { return APMEvaluateFilter(filter.get(), &value); });
        EXPECT_EQ(show(answer), show(c.expected)) << c.what;
        // The codes must be empty because a match or a non-match is never a refusal to be
        // explained.
        EXPECT_TRUE(codes.empty()) << c.what;
    }
}

// Type 9 with an expression passes the check, matching the earlier case where it evaluates to NO.
// A list with no entries is refused even when it carries an expression.
TEST_F(APMAudienceFiltersTest, StringFilterChecks) {
    struct Case {
        const char* what;
        Text filter;
        bool valid;
        std::int64_t code;
    };
    const Case cases[] = {
        {"no match type", {std::nullopt, "a"}, false, 9000},
        {"list without entries", {kInList, "a"}, false, 9003},
        {"unknown type 0", {0, "a"}, false, 9001},
        {"no expression", {kBegins}, false, 9002},
        {"regular expression that does not compile", {kRegex, "(a"}, false, 9004},
        {"type 9 with an expression", {9, "a"}, true, 0},
        {"list with entries", {kInList, {}, {}, {"a"}}, true, 0},
        {"valid regular expression", {kRegex, "a+"}, true, 0},
    };
    for (const auto& c : cases) {
        monitor_->reports.clear();
        EXPECT_EQ(APMIsValidStringFilter(stringFilter(c.filter).get()), c.valid) << c.what;
        // Each case must log exactly its one code, or nothing when the filter is valid.
        EXPECT_EQ(monitor_->codes(), c.code ? std::vector<std::int64_t>{c.code} : std::vector<std::int64_t>{})
            << c.what;
    }

    // Evaluation refuses what the check refuses, and a missing string.
    monitor_->reports.clear();
    // Evaluating an expression that does not compile answers nil and logs 9006, which differs from
    // the check's code for the same filter.
    EXPECT_EQ(show(APMEvaluateStringFilter(stringFilter({kRegex, "(a"}).get(), "a")), "nil");
    EXPECT_TRUE(logged(9006));
    monitor_->reports.clear();
    // A missing string is refused with its own code rather than being treated as an empty string.
    EXPECT_EQ(show(APMEvaluateStringFilter(stringFilter({kExact, "a"}).get(), std::nullopt)), "nil");
    EXPECT_TRUE(logged(9005));
}

// Expressions come from the network: one that backtracks without end is
// stopped by the time limit and leaves the filter unevaluated, not false.
TEST_F(APMAudienceFiltersTest, RegularExpressionStoppedByTheTimeLimitIsNotEvaluated) {
    // Nested quantifiers let the engine split the run of a's in ever more ways before the final b
    // fails the end anchor, so the search cannot finish in practice.
    const auto filter = stringFilter({kRegex, "(a+)+$"});
    const std::string catastrophic = std::string(48, 'a') + "b";
    // With a time limit of 0.0 the match is stopped and answers nil.
    EXPECT_EQ(show(APMEvaluateStringFilter(filter.get(), catastrophic, 0.0)), "nil");
    // With the default limit the match ends too, and so does the complement.
    const auto negated = valueFilter({.text = Text{kRegex, "(a+)+$"}, .complement = true});
    const APMValue value = text(catastrophic);
    // A complemented filter keeps nil as nil, so a stopped match never turns into YES.
    EXPECT_EQ(show(APMEvaluateFilter(negated.get(), &value)), "nil");
    // A quick match still answers.
    EXPECT_EQ(show(APMEvaluateStringFilter(filter.get(), "xaaa", 0.05)), "YES");
}

// MARK: - Value filters

TEST_F(APMAudienceFiltersTest, ValueFilterPrecedenceComplementAndKinds) {
    struct Case {
        const char* what;
        Value filter;
        APMValue value;
        Answer expected;
        std::int64_t code = 0;
    };
    // With both filters set, the number filter decides: "12.50" equals 12.5 numerically, and the
    // string filter "nope" is ignored. A string filter on an integer is refused (nil) rather than
    // answered NO.
    const Case cases[] = {
        {"neither filter", {}, integer(1), kNil, 7000},
        {"number filter wins over a string filter",
         {.text = Text{kExact, "nope"}, .number = Number{kEqual, "12.5"}}, text("12.50"), true},
        {"string filter on a number", {.text = Text{kExact, "1"}}, integer(1), kNil, 7003},
        {"complement of YES", {.number = Number{kLess, "10"}, .complement = true}, integer(9), false},
        {"complement of NO", {.text = Text{kExact, "a"}, .complement = true}, text("b"), true},
        {"complement of nil stays nil", {.number = Number{kLess, "10"}, .complement = true}, text("x"), kNil, 7001},
    };
    for (const auto& c : cases) {
        const auto filter = valueFilter(c.filter);
        const auto [answer, codes] = run([&] { return APMEvaluateFilter(filter.get(), &c.value); });
        EXPECT_EQ(show(answer), show(c.expected)) << c.what;
        if (c.code) {
            EXPECT_NE(std::find(codes.begin(), codes.end(), c.code), codes.end()) << c.what;
        }
    }
}

// MARK: - Event and property filters

TEST_F(APMAudienceFiltersTest, EventFilters) {
    // Builds aggregates from the lambda's lifetime and session arguments, with 0 for the two other
    // count arguments of initWithName.
    auto aggregates = [](const std::string& name, int lifetime, int session) {
        return *APMEventAggregates::initWithName(name, lifetime, 0, session, 0);
    };
    // All the cases share these parameters; value is an integer and tier is text.
    const APMParameters parameters = {{"value", integer(20)}, {"tier", text("gold")}};
    struct Case {
        const char* what;
        EventSpec filter;
        std::string eventName;
        APMEventAggregates aggregates;
        Answer expected;
        std::int64_t code = 0;
    };
    // A name mismatch, an empty name or aggregates of another event answer nil, not NO. A
    // session-scoped count reads the session count (5 lifetime, 1 session gives NO). A false count
    // answers NO before the missing parameter is looked at.
    const Case cases[] = {
        {"name only", {0, "buy"}, "buy", aggregates("buy", 1, 1), true},
        {"empty event name", {0, "buy"}, "", aggregates("buy", 1, 1), kNil, 7005},
        {"other event", {0, "buy"}, "sell", aggregates("sell", 1, 1), kNil, 7006},
        {"filter without name", {0}, "buy", aggregates("buy", 1, 1), kNil, 7006},
        {"lifetime count above 2", {0, "buy", {}, Number{kGreater, "2"}}, "buy", aggregates("buy", 3, 1), true},
        {"lifetime count not above 2", {0, "buy", {}, Number{kGreater, "2"}}, "buy", aggregates("buy", 2, 9), false},
        {"session-scoped count uses the session's count",
         {.id = 0, .name = "buy", .count = Number{kGreater, "2"}, .sessionScoped = true}, "buy",
         aggregates("buy", 5, 1), false},
        {"session-scoped count above 2",
         {.id = 0, .name = "buy", .count = Number{kGreater, "2"}, .sessionScoped = true}, "buy",
         aggregates("buy", 0, 3), true},
        {"aggregates of another event", {0, "buy", {}, Number{kGreater, "2"}}, "buy", aggregates("sell", 3, 3), kNil,
         7007},
        {"parameter filters all hold",
         {0, "buy", {{.number = Number{kGreater, "10"}, .parameter = "value"}, {.text = Text{kExact, "GOLD"}, .parameter = "tier"}}},
         "buy", aggregates("buy", 1, 1), true},
        {"one parameter filter fails",
         {0, "buy", {{.number = Number{kGreater, "10"}, .parameter = "value"}, {.text = Text{kExact, "silver"}, .parameter = "tier"}}},
         "buy", aggregates("buy", 1, 1), false},
        {"a false count ends before the parameters",
         {0, "buy", {{.text = Text{kExact, "x"}, .parameter = "missing"}}, Number{kGreater, "5"}}, "buy",
         aggregates("buy", 1, 1), false},
        {"parameter filter without parameter name", {0, "buy", {{.number = Number{kGreater, "10"}}}}, "buy",
         aggregates("buy", 1, 1), kNil, 7008},
        {"event without the parameter", {0, "buy", {{.number = Number{kGreater, "10"}, .parameter = "price"}}}, "buy",
         aggregates("buy", 1, 1), kNil, 7009},
        {"string parameter against a number filter only",
         {0, "buy", {{.number = Number{kGreater, "10"}, .parameter = "tier"}}}, "buy", aggregates("buy", 1, 1), kNil,
         7010},
    };
    // Each case evaluates with the shared parameters and its own aggregates, then checks the
    // answer and any required code.
    for (const auto& c : cases) {
        const auto filter = eventFilter(c.filter);
        const auto [answer, codes] =
            run([&] { return APMEvaluateEventFilter(filter.get(), c.eventName, parameters, &c.aggregates); });
        EXPECT_EQ(show(answer), show(c.expected)) << c.what;
        if (c.code) {
            EXPECT_NE(std::find(codes.begin(), codes.end(), c.code), codes.end()) << c.what;
        }
    }
    monitor_->reports.clear();
    // A null filter answers nil and logs its own code, even when the aggregates are null as well.
    EXPECT_EQ(show(APMEvaluateEventFilter(nullptr, "buy", parameters, nullptr)), "nil");
    EXPECT_TRUE(logged(7004));
}

TEST_F(APMAudienceFiltersTest, PropertyFilters) {
    // The property holds the text "12.50", so the number filter's decimal compare and the string
    // filter's prefix compare can both match it.
    const auto tier = APMUserAttribute::initWithOrigin("app", "tier", text("12.50"), 1);
    ASSERT_TRUE(tier);
    struct Case {
        const char* what;
        PropertySpec filter;
        Answer expected;
        std::int64_t code = 0;
    };
    // A property filter whose name differs from the property's, or is absent, answers nil with the
    // same code. A filter with no value filter answers nil with a different code.
    const Case cases[] = {
        {"decimal text against a number filter", {0, "tier", Value{.number = Number{kEqual, "12.5"}}}, true},
        {"string filter", {0, "tier", Value{.text = Text{kBegins, "12."}}}, true},
        {"other property", {0, "level", Value{.text = Text{kBegins, "12."}}}, kNil, 7013},
        {"no name", {0, {}, Value{.text = Text{kBegins, "12."}}}, kNil, 7013},
        {"no value filter", {0, "tier"}, kNil, 7014},
    };
    for (const auto& c : cases) {
        const auto filter = propertyFilter(c.filter);
        const auto [answer, codes] = run([&] { return APMEvaluatePropertyFilter(filter.get(), &*tier); });
        EXPECT_EQ(show(answer), show(c.expected)) << c.what;
        if (c.code) {
            EXPECT_NE(std::find(codes.begin(), codes.end(), c.code), codes.end()) << c.what;
        }
    }
    monitor_->reports.clear();
    // A null filter and a null property each answer nil, and each logs its own code.
    EXPECT_EQ(show(APMEvaluatePropertyFilter(nullptr, &*tier)), "nil");
    EXPECT_TRUE(logged(7011));
    monitor_->reports.clear();
    EXPECT_EQ(show(APMEvaluatePropertyFilter(propertyFilter({0, "tier"}).get(), nullptr)), "nil");
    EXPECT_TRUE(logged(7012));
}

// MARK: - Audience definitions

TEST_F(APMAudienceFiltersTest, DefinitionChecksInOrder) {
    // Each case passes if it logs the first failing check. Cases 9, 10 and 11 group the
    // audience-level, event-filter and property-filter errors, as the descriptions show.
    const EventSpec good{0, "buy"};
    const Value number{.number = Number{kGreater, "1"}};
    std::vector<EventSpec> eleven;
    // IDs wrap as i % 10, so the eleventh filter reuses ID 0. The expected error is still the
    // count, which shows the filter count is checked before duplicate filter IDs.
    for (int i = 0; i < 11; ++i) eleven.push_back({i % 10, "e" + std::to_string(i)});
    // With default settings 26 parameter filters are refused and 25 are accepted.
    std::vector<Value> twentySix(26, Value{.number = Number{kGreater, "1"}, .parameter = "p"});
    std::vector<Value> twentyFive(25, Value{.number = Number{kGreater, "1"}, .parameter = "p"});

    struct Case {
        const char* what;
        std::shared_ptr<APMPBAudience> audience;
        std::int64_t code;  // 0: valid
        std::string description;
    };
    // "accepted before" fails because 7 is in the set of already accepted IDs passed below. "event
    // and property filter both 0" shows that event and property filters share one ID space.
    const Case cases[] = {
        {"valid", audience(1, {good}, {{1, "tier", number}}), 0, ""},
        {"no ID", audience(std::nullopt, {good}), 9, "Missing audience ID"},
        {"negative ID", audience(-1, {good}), 9, "Audience ID is negative"},
        {"accepted before", audience(7, {good}), 9, "Duplicate audience ID"},
        {"no filters", audience(1, {}), 9, "Audience missing filters arrays"},
        {"eleven filters", audience(1, eleven), 9, "Audience filter count out of range"},
        {"event name absent", audience(1, {{0}}), 10, "Event filter missing event name"},
        {"event name empty", audience(1, {{0, ""}}), 10, "Event filter missing event name"},
        {"event filter ID absent", audience(1, {{std::nullopt, "buy"}}), 10, "Missing event filter ID"},
        {"event filter ID 10", audience(1, {{10, "buy"}}), 10, "Event filter ID is out of range"},
        {"event filter ID -1", audience(1, {{-1, "buy"}}), 10, "Event filter ID is out of range"},
        {"event filter ID twice", audience(1, {{3, "buy"}, {3, "sell"}}), 10, "Duplicate event filter ID"},
        {"float count", audience(1, {{0, "buy", {}, Number{kGreater, "1", {}, {}, true}}}), 10,
         "Event filter has float event count filter"},
        {"invalid count", audience(1, {{0, "buy", {}, Number{kGreater}}}), 10,
         "Event filter has invalid event count filter"},
        {"26 parameter filters", audience(1, {{0, "buy", twentySix}}), 10,
         "Event filter parameters filters count out of range"},
        {"25 parameter filters", audience(1, {{0, "buy", twentyFive}}), 0, ""},
        {"parameter name absent", audience(1, {{0, "buy", {{.number = Number{kGreater, "1"}}}}}), 10,
         "Event filter missing parameter name"},
        {"both number and string", audience(1, {{0, "buy", {{.text = Text{kExact, "a"}, .number = Number{kGreater, "1"}, .parameter = "p"}}}}),
         10, "Event filter must have exactly one of number or string filter"},
        {"neither number nor string", audience(1, {{0, "buy", {{.parameter = "p"}}}}), 10,
         "Event filter must have exactly one of number or string filter"},
        {"invalid number filter", audience(1, {{0, "buy", {{.number = Number{0, "1"}, .parameter = "p"}}}}), 10,
         "Event filter has invalid number filter"},
        {"invalid string filter", audience(1, {{0, "buy", {{.text = Text{kRegex, "("}, .parameter = "p"}}}}), 10,
         "Event filter has invalid string filter"},
        {"property name absent", audience(1, {}, {{0, {}, number}}), 11, "Property filter missing property name"},
        {"property filter ID absent", audience(1, {}, {{std::nullopt, "tier", number}}), 11,
         "Missing property filter ID"},
        {"property filter ID 10", audience(1, {}, {{10, "tier", number}}), 11, "Property filter ID is out of range"},
        {"event and property filter both 0", audience(1, {good}, {{0, "tier", number}}), 11,
         "Duplicate property filter ID"},
        {"property without value filter", audience(1, {}, {{0, "tier"}}), 11, "Property filter has no filter"},
        {"property with both filters", audience(1, {}, {{0, "tier", Value{.text = Text{kExact, "a"}, .number = Number{kLess, "1"}}}}),
         11, "Property filter must have exactly one of number or string filter"},
        {"property with invalid number filter", audience(1, {}, {{0, "tier", Value{.number = Number{kBetween}}}}), 11,
         "Property filter has invalid number filter"},
        {"property with invalid string filter", audience(1, {}, {{0, "tier", Value{.text = Text{kInList}}}}), 11,
         "Property filter has invalid string filter"},
        {"event filters are checked before property filters", audience(1, {{0, ""}}, {{0}}), 10,
         "Event filter missing event name"},
    };
    // A fresh error for each case: the description must be empty when the audience is valid and
    // must match exactly when it is not.
    for (const auto& c : cases) {
        APMError error;
        // {7} is the set of audience IDs already accepted, which makes audience 7 a duplicate.
        const bool valid = APMIsValidAudience(c.audience.get(), {7}, &error);
        EXPECT_EQ(valid, c.code == 0) << c.what;
        EXPECT_EQ(error.code, c.code) << c.what;
        EXPECT_EQ(error.description, c.description) << c.what;
    }
}

// The limits come from the remote settings.
TEST_F(APMAudienceFiltersTest, DefinitionLimitsFollowTheSettings) {
    // These settings raise the per-audience filter limit to 11 and cut the parameter filter limit
    // to 0.
    setSetting("measurement.audience.filter_max_count_per_audience", "11");
    setSetting("measurement.audience.parameter_max_count_filter", "0");
    std::vector<EventSpec> eleven;
    // IDs run from 0 to 10, and 10 was refused as out of range under the default limit.
    for (int i = 0; i < 11; ++i) eleven.push_back({i, "e"});
    APMError error;
    // Eleven filters with IDs up to 10 now pass, so the ID range follows the same count setting.
    EXPECT_TRUE(APMIsValidAudience(audience(1, eleven).get(), {}, &error)) << error.description;
    // With a limit of 0, even one parameter filter is out of range.
    EXPECT_FALSE(APMIsValidAudience(audience(1, {{0, "buy", {{.number = Number{kLess, "1"}, .parameter = "p"}}}}).get(),
                                    {}, &error));
    EXPECT_EQ(error.description, "Event filter parameters filters count out of range");
}

}  // namespace
