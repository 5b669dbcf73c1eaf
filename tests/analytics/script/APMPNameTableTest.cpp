// Names with atoms and names without: a table finds an entry whichever kind
// of name stored it and whichever kind looks it up, a remembered entry is
// only taken while it still holds the name, and programs that read one field
// by literal and computed keys, or one place in maps of different layouts,
// get the value the key means.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "ScriptTestSupport.h"
#include "analytics/script/APMPNameTable.h"
#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPPropertyMap.h"

using namespace scripttest;

namespace {

APMPName literal(const char16_t* text) { return APMPName(*APMPNameTable::intern(text)); }

double numberAt(const APMPRuntimeValue* value) {
    return value && value->kind() == APMPValueKind::Number ? static_cast<const APMPNumberValue*>(value)->value()
                                                           : -1;
}

TEST(NameTable, OneAtomPerText) {
    const APMPAtom* a = APMPNameTable::intern(u"field");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(APMPNameTable::intern(std::u16string(u"fie") + u"ld"), a);
    EXPECT_NE(APMPNameTable::intern(u"field2"), a);
    EXPECT_EQ(a->hash, APMPName::hashOf(u"field"));
    // Long texts (program data rather than names) are left out.
    EXPECT_EQ(APMPNameTable::intern(std::u16string(APMPNameTable::kMaxAtomLength + 1, u'n')), nullptr);
}

// Runtimes on different threads load programs at the same time: each text
// still gets one atom.
TEST(NameTable, ThreadsInterningTogetherGetOneAtomPerText) {
    constexpr int kThreads = 4;
    constexpr int kNames = 200;
    std::array<std::vector<const APMPAtom*>, kThreads> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &seen] {
            for (int i = 0; i < kNames; ++i) {
                // Each thread goes through the same texts in another order.
                const int n = (i * (t + 1) * 7) % kNames;
                seen[t].push_back(APMPNameTable::intern(u"threaded" + std::u16string(1, char16_t(u'A' + n))));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kNames; ++i) {
            const int n = (i * (t + 1) * 7) % kNames;
            const APMPAtom* atom = seen[t][i];
            ASSERT_NE(atom, nullptr);
            EXPECT_EQ(atom, APMPNameTable::intern(u"threaded" + std::u16string(1, char16_t(u'A' + n))));
        }
    }
}

TEST(PropertyMapNames, FoundWhicheverKindOfNameStoredOrLooksUp) {
    // Enough entries for the hashed index too.
    for (int size : {2, 20}) {
        APMPPropertyMap map;
        for (int i = 0; i < size; ++i) {
            const std::u16string name = u"k" + std::u16string(1, static_cast<char16_t>(u'a' + i));
            if (i % 2 == 0) {
                map.setValue(APMPNumber(i), name);  // computed: no atom
            } else {
                map.setValue(APMPNumber(i), APMPName(*APMPNameTable::intern(name)));
            }
        }
        for (int i = 0; i < size; ++i) {
            const std::u16string name = u"k" + std::u16string(1, static_cast<char16_t>(u'a' + i));
            EXPECT_EQ(numberAt(map.lookup(APMPName(name))), i) << size;
            EXPECT_EQ(numberAt(map.lookup(APMPName(*APMPNameTable::intern(name)))), i) << size;
        }
        EXPECT_EQ(map.lookup(literal(u"kz")), nullptr);
        // Overwritten by the other kind of name: still one entry.
        map.setValue(APMPNumber(100), literal(u"ka"));
        map.setValue(APMPNumber(101), APMPName(u"kb"));
        EXPECT_EQ(map.count(), static_cast<std::size_t>(size));
        EXPECT_EQ(numberAt(map.lookup(APMPName(u"ka"))), 100);
        EXPECT_EQ(numberAt(map.lookup(literal(u"kb"))), 101);
    }
}

TEST(PropertyMapNames, ARememberedEntryHoldsOnlyWhileItHasTheName) {
    APMPPropertyMap map;
    map.setValue(APMPNumber(1), literal(u"x"));
    map.setValue(APMPNumber(2), literal(u"y"));
    std::uint32_t hint = 0;
    EXPECT_EQ(numberAt(map.lookup(literal(u"y"), hint)), 2);
    EXPECT_EQ(hint, 1u);
    // "y" moves to entry 0 once "x" goes; another name takes entry 1.
    map.removeValueForName(literal(u"x"));
    map.setValue(APMPNumber(3), literal(u"z"));
    EXPECT_EQ(numberAt(map.lookup(literal(u"y"), hint)), 2);
    EXPECT_EQ(hint, 0u);
    // A hint past the end, and one into a map that lacks the name.
    hint = 7;
    EXPECT_EQ(numberAt(map.lookup(literal(u"z"), hint)), 3);
    APMPPropertyMap other;
    other.setValue(APMPNumber(4), literal(u"w"));
    hint = 0;
    EXPECT_EQ(other.lookup(literal(u"y"), hint), nullptr);
    // setNumber through a hint stores under the name it is given, adding it
    // when missing.
    hint = 0;
    other.setNumber(5, literal(u"y"), hint);
    EXPECT_EQ(numberAt(other.lookup(APMPName(u"w"))), 4);
    EXPECT_EQ(numberAt(other.lookup(APMPName(u"y"))), 5);
}

class NamedFields : public testing::TestWithParam<ProgramCase> {};

TEST_P(NamedFields, KeysMeanTheirText) {
    const ProgramCase& c = GetParam();
    EXPECT_EQ(run(c.program), (Outcome{c.value, c.error}));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, NamedFields,
    testing::Values(
        // A field stored under a computed key, read and updated by a literal
        // one, and the other way round.
        ProgramCase{R"((41 "o") (3 "o" (8)) (43 (15 "o") (0 "x" "") 1)
                       (43 (15 "o") "x" (0 (16 (15 "o") "x") 1))
                       (0 (16 (15 "o") "x") (16 (15 "o") (0 "" "x"))))",
                    "4"},
        // One read site over maps whose fields sit at other places.
        ProgramCase{R"((50 "get" (7 "o") (36 (16 (15 "o") "y")))
                       (7 (get (8 "x" 1 "y" 2)) (get (8 "y" 3)) (get (8 "z" 4)) (get (8 "y" 5 "x" 6))))",
                    "[2,3,undefined,5]"},
        // One write site over maps of different layouts, each keeping its
        // own fields.
        ProgramCase{R"((50 "bump" (7 "o") (43 (15 "o") "n" (0 (16 (15 "o") "n") 1)))
                       (41 "a" "b") (3 "a" (8 "n" 10)) (3 "b" (8 "m" 0 "n" 20))
                       (bump (15 "a")) (bump (15 "b")) (bump (15 "b")) (bump (15 "a"))
                       (7 (16 (15 "a") "n") (16 (15 "b") "n") (16 (15 "b") "m")))",
                    "[12,22,0]"},
        // A field named by a text too long for the table of names.
        ProgramCase{R"((41 "o") (3 "o" (8 "a_field_name_that_is_longer_than_any_name_the_table_of_names_keeps_1" 1))
                       (43 (15 "o") "a_field_name_that_is_longer_than_any_name_the_table_of_names_keeps_1"
                           (0 (16 (15 "o") "a_field_name_that_is_longer_than_any_name_the_table_of_names_keeps_1") 1))
                       (16 (15 "o") "a_field_name_that_is_longer_than_any_name_the_table_of_names_keeps_1"))",
                    "2"},
        // A parameter and a variable of the same text as a field.
        ProgramCase{R"((50 "f" (7 "x") (36 (0 (15 "x") (16 (8 "x" 5) "x")))) (f 1))", "6"}));

// Numbers passed to calls land in scopes that earlier calls left behind:
// each call sees its own arguments, and no caller's variable or returned
// value changes with a later call.
class CallArguments : public testing::TestWithParam<ProgramCase> {};

TEST_P(CallArguments, EachCallSeesItsOwnNumbers) {
    const ProgramCase& c = GetParam();
    EXPECT_EQ(run(c.program), (Outcome{c.value, c.error}));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, CallArguments,
    testing::Values(
        // A parameter updated in the body, from a variable and twice over.
        ProgramCase{R"((41 "x") (3 "x" 5) (50 "f" (7 "n") (3 "n" (0 (15 "n") 1)) (36 (15 "n")))
                       (7 (f (15 "x")) (f (15 "x")) (f 40) (15 "x")))",
                    "[6,6,41,5]"},
        // Each level of a recursion reads its parameter after the deeper
        // calls returned.
        ProgramCase{R"((50 "sum" (7 "n") (22 (23 (15 "n") 1) (46 (36 0)))
                         (36 (0 (sum (37 (15 "n") 1)) (15 "n"))))
                       (7 (sum 10) (sum 3)))",
                    "[55,6]"},
        // Values kept from earlier calls: returned numbers in an array and
        // closures over the calls' scopes.
        ProgramCase{R"((50 "id" (7 "n") (36 (15 "n")))
                       (50 "keep" (7 "n") (36 (51 "" (7) (36 (15 "n")))))
                       (41 "a" "k1" "k2") (3 "a" (7 (id 1) (id 2)))
                       (3 "k1" (keep 7)) (3 "k2" (keep 8)) (id 9)
                       (7 (16 (15 "a") 0) (16 (15 "a") 1) (k1) (k2)))",
                    "[1,2,7,8]"},
        // Fewer arguments than parameters, after a call that passed them.
        ProgramCase{R"((50 "pair" (7 "a" "b") (36 (7 (15 "a") (15 "b"))))
                       (7 (pair 1 2) (pair 3)))",
                    "[[1,2],[3,undefined]]"}));

}  // namespace
