// The conversion tables of the runtime values: number and text, 32-bit
// integers, truth values, array joins, property maps and structural equality.
#include <gtest/gtest.h>

#include <cmath>

#include "ScriptTestSupport.h"
#include "analytics/script/APMPArrayValue.h"
#include "analytics/script/APMPBooleanValue.h"
#include "analytics/script/APMPControlValue.h"
#include "analytics/script/APMPFunctionValue.h"
#include "analytics/script/APMPRuntimeEntityConverter.h"
#include "analytics/script/APMPMapValue.h"
#include "analytics/script/APMPNullValue.h"
#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPObjectManager.h"
#include "analytics/script/APMPPropertyMap.h"
#include "analytics/script/APMPStringValue.h"
#include "analytics/script/APMPText.h"
#include "analytics/script/APMPUndefinedValue.h"
#include "analytics/script/APMPValueOperations.h"

using namespace scripttest;

namespace {

// Converts the value through its own text conversion into UTF-8. When errorCode is given, it
// receives the error's code, or 0 when there was none.
std::string text(const APMPRuntimeValue& value, int* errorCode = nullptr) {
    APMPErrorSlot error;
    std::string out = APMPUTF8FromUTF16(value.stringValueOrError(error));
    if (errorCode) *errorCode = error ? error->code : 0;
    return out;
}

// -0 prints as 0. Whole numbers print in full up to 1e20, and from 1e21 they use exponent form.
// 0.000001 stays plain, while 1e-7 and smaller switch to exponent form.
TEST(NumberToText, FollowsTheFormattingRules) {
    const struct {
        double number;
        const char* text;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {NAN, "NaN"},
        {INFINITY, "Infinity"},
        {-INFINITY, "-Infinity"},
        {-42, "-42"},
        {9007199254740992.0, "9007199254740992"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {-1.5e300, "-1.5e+300"},
        {0.000001, "0.000001"},
        {0.0000001, "1e-7"},
        {-1.5e-7, "-1.5e-7"},
        {0.1, "0.1"},
        {123.456, "123.456"},
        {123456789012.5, "123456789012.5"},
        {2.5, "2.5"},
        {1e-6 * 1.5, "0.0000015"},
    };
    // Each row checks both the free function and a number value's own conversion, so the two must
    // agree.
    for (const auto& c : cases) {
        EXPECT_EQ(APMPUTF8FromUTF16(APMPNumberToString(c.number)), c.text) << c.number;
        EXPECT_EQ(text(APMPNumberValue(c.number)), c.text);
    }
}

// White space, including non-ASCII separators, is trimmed first. Empty or blank text is 0. What
// remains must be one whole decimal literal or a signed Infinity. Trailing characters, hex,
// lowercase inf, a bare sign or point, and the text NaN all give NaN. Exponents past the double
// range give a signed infinity.
TEST(TextToNumber, TrimsAndNeedsTheWholeText) {
    const struct {
        const char16_t* text;
        double number;
    } cases[] = {
        {u" 12 ", 12},
        {u"\n\t3.5\r\n", 3.5},
        {u"\u00a0 7\u2028", 7},
        {u"", 0},
        {u"   ", 0},
        {u"+5", 5},
        {u"-.5", -0.5},
        {u"1.", 1},
        {u"1e3", 1000},
        {u"-2.5E-1", -0.25},
        {u"1e400", INFINITY},
        {u"-1e400", -INFINITY},
        {u"Infinity", INFINITY},
        {u"-Infinity", -INFINITY},
        {u"12px", NAN},
        {u"1e", NAN},
        {u"0x10", NAN},
        {u"inf", NAN},
        {u"-", NAN},
        {u".", NAN},
        {u"1 2", NAN},
        {u"NaN", NAN},
    };
    for (const auto& c : cases) {
        const double number = APMPStringToNumber(c.text);
        // NaN never equals itself, so NaN rows are checked with isnan.
        if (std::isnan(c.number)) {
            EXPECT_TRUE(std::isnan(number)) << APMPUTF8FromUTF16(c.text);
        } else {
            EXPECT_EQ(number, c.number) << APMPUTF8FromUTF16(c.text);
        }
    }
}

// The input is truncated toward zero. Magnitudes of 2^32 and above are reduced modulo 2^32 with
// their sign: 1e10 becomes 1410065408. What is left outside the int32 range, such as ±3000000000,
// goes to the int32 bounds. In every row the unsigned result has the same 32 bits as the signed
// one, so -1 gives 4294967295.
TEST(ToInt32, TruncatesReducesAndSaturatesWithoutUndefinedBehaviour) {
    const struct {
        double number;
        std::int32_t int32;
        std::uint32_t uint32;
    } cases[] = {
        {NAN, 0, 0},
        {INFINITY, 0, 0},
        {-INFINITY, 0, 0},
        {2.9, 2, 2},
        {-2.9, -2, 4294967294u},
        {-1, -1, 4294967295u},
        {4294967296.0 + 5, 5, 5},
        {-4294967296.0 - 5, -5, 4294967291u},
        {3000000000.0, 2147483647, 2147483647u},
        {-3000000000.0, -2147483647 - 1, 2147483648u},
        // Large doubles are multiples of 2^32 and reduce to 0.
        {1e300, 0, 0},
        {1e10, 1410065408, 1410065408u},
        {-1e10, -1410065408, 2884901888u},
        {2147483647.0, 2147483647, 2147483647u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(APMPToInt32(c.number), c.int32) << c.number;
        EXPECT_EQ(APMPToUint32(c.number), c.uint32) << c.number;
    }
    // ToInteger only truncates. NaN becomes 0 and infinities pass through.
    EXPECT_EQ(APMPToInteger(NAN), 0);
    EXPECT_EQ(APMPToInteger(-INFINITY), -INFINITY);
    EXPECT_EQ(APMPToInteger(-7.9), -7);
}

// Only undefined, null, 0, -0, NaN and the empty string are false here. The text "0" and an empty
// array are true. An empty array's text is empty, and a map's text is [object Object].
TEST(Conversions, TruthNumberAndTextByClass) {
    auto map = makeRef<APMPMapValue>();
    auto emptyArray = makeRef<APMPArrayValue>();
    const struct {
        APMPValueRef value;
        bool truth;
        const char* text;
    } cases[] = {
        {APMPUndefined(), false, "undefined"},
        {APMPNullValue::sharedInstance(), false, "null"},
        {APMPBooleanValue::booleanValueWithBool(true), true, "true"},
        {APMPNumber(0), false, "0"},
        {APMPNumber(-0.0), false, "0"},
        {APMPNumber(NAN), false, "NaN"},
        {APMPNumber(-3), true, "-3"},
        {APMPString(u""), false, ""},
        {APMPString(u"0"), true, "0"},
        {emptyArray, true, ""},
        {map, true, "[object Object]"},
    };
    for (const auto& c : cases) {
        APMPErrorSlot error;
        EXPECT_EQ(c.value->booleanValueOrError(error), c.truth) << c.text;
        EXPECT_EQ(text(*c.value), c.text);
        EXPECT_FALSE(error);
    }
    APMPErrorSlot error;
    // A map converts to NaN and null converts to 0, and neither sets the error.
    EXPECT_TRUE(std::isnan(map->doubleValueOrError(error)));
    EXPECT_EQ(APMPNullValue::sharedInstance()->doubleValueOrError(error), 0);
    EXPECT_FALSE(error);
}

TEST(Conversions, ValuesWithoutConversionsFailWithTheirCodes) {
    // Unlike a newly made empty array, these two values refuse every conversion. They give "", NaN
    // or false, with codes 5, 4 and 3 for text, number and truth.
    for (APMPRuntimeValue* value : {APMPArrayValue::emptyValue(), APMPControlValue::breakValue()}) {
        APMPErrorSlot textError, numberError, truthError;
        EXPECT_EQ(value->stringValueOrError(textError), u"");
        EXPECT_TRUE(std::isnan(value->doubleValueOrError(numberError)));
        EXPECT_FALSE(value->booleanValueOrError(truthError));
        EXPECT_EQ(textError->code, 5);
        EXPECT_EQ(numberError->code, 4);
        EXPECT_EQ(truthError->code, 3);
    }
}

TEST(ArrayText, JoinsSlotsWithHolesUndefinedAndNullEmpty) {
    auto mixed = makeRef<APMPArrayValue>(
        APMPValueList{APMPNumber(1), APMPUndefined(), APMPNullValue::sharedInstance(), APMPNumber(2)});
    // Undefined and null join as empty text, which is why there are three separators around two
    // empty slots.
    EXPECT_EQ(text(*mixed), "1,,,2");
    APMPErrorSlot error;
    EXPECT_EQ(mixed->stringValueWithSeparator(u" - ", error), u"1 -  -  - 2");

    auto hole = makeRef<APMPArrayValue>();
    // setLength(1) leaves a single hole. It joins as empty text and converts to the number 0. A
    // one-element array converts to that element's number.
    hole->setLength(1, error);
    EXPECT_EQ(text(*hole), "");
    EXPECT_EQ(hole->doubleValueOrError(error), 0);
    EXPECT_EQ(makeRef<APMPArrayValue>(APMPValueList{APMPNumber(5)})->doubleValueOrError(error), 5);
    EXPECT_FALSE(error);

    int code = 0;
    // A break inside the array makes the whole join fail with code 5 and give empty text.
    auto broken = makeRef<APMPArrayValue>(APMPValueList{APMPNumber(1), APMPControlValue::breakValue()});
    EXPECT_EQ(text(*broken, &code), "");
    EXPECT_EQ(code, 5);
}

TEST(ArrayProperties, IndicesLengthAndNamedProperties) {
    auto array = makeRef<APMPArrayValue>();
    APMPErrorSlot error;
    // setValue takes the value first and the property second. Writing index 3 into an empty array
    // makes the count 4, with holes at 0..2, and only the written index is a property name. Holes
    // and length are not reported as properties.
    array->setValue(APMPString(u"x"), APMPNumberValue(3), error);
    EXPECT_EQ(array->count(), 4u);
    EXPECT_EQ(array->allPropertyNames(), std::vector<std::u16string>{u"3"});
    EXPECT_FALSE(array->hasProperty(APMPNumberValue(1), error));
    EXPECT_TRUE(array->hasProperty(APMPStringValue(u"3"), error));
    EXPECT_FALSE(array->hasProperty(APMPStringValue(u"length"), error));

    array->setValue(APMPNumber(9), APMPStringValue(u"p"), error);
    array->setValue(APMPNumber(8), APMPStringValue(u"2.5"), error);
    // Named and non-integer properties come first, in the order they were written, followed by the
    // index names.
    EXPECT_EQ(array->allPropertyNames(), (std::vector<std::u16string>{u"p", u"2.5", u"3"}));

    // Removing index 3 leaves a hole without shortening the array. The count stays 4, and length
    // can still be read as a property.
    array->removeValueForProperty(APMPNumberValue(3), error);
    EXPECT_EQ(array->count(), 4u);
    EXPECT_EQ(describe(*array), "[_,_,_,_]");
    EXPECT_EQ(describe(*array->valueForProperty(APMPStringValue(u"length"), error)), "4");
    EXPECT_EQ(describe(*array->valueForProperty(APMPStringValue(u"p"), error)), "9");
    EXPECT_FALSE(error);
}

TEST(ArrayOperations, SpliceConcatReverseAndSearch) {
    APMPErrorSlot error;
    auto array = makeRef<APMPArrayValue>(APMPValueList{APMPNumber(1), APMPNumber(2), APMPNumber(3), APMPNumber(4)});
    // Start -5 on four elements becomes 0. Two elements are removed and "a" is inserted.
    APMPValueList removed = array->spliceFrom(-5, 2, {APMPString(u"a")}, error);
    EXPECT_EQ(describe(*array), R"(["a",3,4])");
    EXPECT_EQ(removed.size(), 2u);
    // Concatenating the array with itself doubles its contents once. A break value fails the
    // concat with code 10, and the slot keeps that error until reset.
    array->concat(array, error);
    EXPECT_EQ(describe(*array), R"(["a",3,4,"a",3,4])");
    array->concat(APMPControlValue::breakValue(), error);
    EXPECT_EQ(error->code, 10);

    error.reset();
    array->reverse();
    EXPECT_EQ(describe(*array), R"([4,3,"a",4,3,"a"])");
    // [4,3,"a",4,3,"a"]: the next 3 from index 2 is at 4, and the last 4 at or before 2 is at 0.
    // Text "3" does not match the number 3.
    EXPECT_EQ(array->indexOfValue(APMPNumberValue(3), 2, error), 4);
    EXPECT_EQ(array->lastIndexOfValue(APMPNumberValue(4), 2, error), 0);
    EXPECT_EQ(array->indexOfValue(APMPStringValue(u"3"), 0, error), -1);
    // The second argument is a length, held to the end. A NaN start counts as 0.
    EXPECT_EQ(describe(*array->subarrayWithRange(4, 100)), R"([3,"a"])");
    EXPECT_EQ(describe(*array->subarrayWithRange(NAN, 2)), "[4,3]");
    EXPECT_EQ(describe(*array->removeFirstElement()), "4");
    EXPECT_EQ(describe(*array->removeLastElement()), R"("a")");
    // After removing the first and the last element, four remain, so prepending one returns the
    // new count 5.
    EXPECT_EQ(array->prependElements({APMPNumber(0)}, error), 5u);
    EXPECT_FALSE(error);
}

TEST(ArraySort, OrdersByTextOrFunctionWithHolesAndUndefinedLast) {
    APMPRuntime runtime(true);
    APMPErrorSlot error;
    auto array = makeRef<APMPArrayValue>(
        APMPValueList{APMPNumber(10), APMPUndefined(), APMPNumber(9), APMPString(u"1")});
    // setLength(5) adds a hole at index 4. Without a function, elements are ordered by their text,
    // so "1", 10, 9. Undefined and holes stay last in every ordering.
    array->setLength(5, error);
    array->sortUsingFunctionValue(nullptr, runtime.globalScope(), error);
    EXPECT_EQ(describe(*array), R"(["1",10,9,undefined,_])");

    // byNumber puts 9 before 10, leaving "1" first, while undefined and the hole stay at the end.
    runIn(runtime, R"((50 "byNumber" (7 "a" "b") (36 (37 (15 "a") (15 "b")))))");
    auto function = runtime.globalScope().valueForName(u"byNumber");
    array->sortUsingFunctionValue(APMPAs<APMPFunctionValue>(function.get()), runtime.globalScope(), error);
    EXPECT_EQ(describe(*array), R"(["1",9,10,undefined,_])");
    EXPECT_FALSE(error);

    // A comparison that fails is reported after the sort, which stays whole.
    runIn(runtime, R"((50 "broken" (7 "a" "b") (36 (4))))");
    auto broken = runtime.globalScope().valueForName(u"broken");
    // The failing comparator's error, code 4, is reported after the sort, and all five slots
    // remain.
    array->sortUsingFunctionValue(APMPAs<APMPFunctionValue>(broken.get()), runtime.globalScope(), error);
    EXPECT_EQ(array->count(), 5u);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 4);
}

TEST(PropertyMap, ImmutableNamesAndFrozenMapsIgnoreWrites) {
    APMPPropertyMap map;
    // The first setImmutableValue fixes c at 1. The later setValue, the second setImmutableValue
    // and the removal all leave it unchanged.
    map.setImmutableValue(APMPNumber(1), u"c");
    map.setValue(APMPNumber(2), u"c");
    map.setImmutableValue(APMPNumber(3), u"c");
    map.removeValueForName(u"c");
    EXPECT_EQ(describe(*map.valueForName(u"c")), "1");
    for (int i = 0; i < 40; ++i) map.setValue(APMPNumber(i), APMPNumberToString(i));
    map.removeValueForName(u"7");
    EXPECT_FALSE(map.hasName(u"7"));
    EXPECT_EQ(describe(*map.valueForName(u"39")), "39");
    // After makeImmutable, both adding and removing are ignored without an error. Reading an
    // absent name gives undefined.
    map.makeImmutable();
    map.setValue(APMPNumber(1), u"new");
    map.removeValueForName(u"8");
    EXPECT_FALSE(map.hasName(u"new"));
    EXPECT_TRUE(map.hasName(u"8"));
    EXPECT_EQ(describe(*map.valueForName(u"absent")), "undefined");
}

TEST(StructuralEquality, ComparesPartsByClass) {
    auto a = makeRef<APMPArrayValue>(APMPValueList{APMPNumber(NAN), APMPString(u"x")});
    auto b = makeRef<APMPArrayValue>(APMPValueList{APMPNumber(NAN), APMPString(u"x")});
    // Arrays compare element by element, and NaN counts as equal to NaN here. Maps compare names
    // and values, so one extra name breaks equality. Number 1 and text "1" differ because their
    // classes differ.
    EXPECT_TRUE(a->isEqualToRuntimeValue(*b));
    auto m1 = makeRef<APMPMapValue>();
    auto m2 = makeRef<APMPMapValue>();
    m1->setValue(a, u"k");
    m2->setValue(b, u"k");
    EXPECT_TRUE(m1->isEqualToRuntimeValue(*m2));
    m2->setValue(APMPNumber(1), u"j");
    EXPECT_FALSE(m1->isEqualToRuntimeValue(*m2));
    EXPECT_FALSE(APMPNumberValue(1).isEqualToRuntimeValue(APMPStringValue(u"1")));
    // Return control values compare the data they carry.
    EXPECT_TRUE(APMPControlValue::returnValueWithData(a)->isEqualToRuntimeValue(
        *APMPControlValue::returnValueWithData(b)));
    EXPECT_FALSE(APMPArrayValue::emptyValue()->isEqualToRuntimeValue(APMPRuntimeValue()));
    // Statements compare opcode and arguments.
    EXPECT_TRUE(parse(R"((0 1 (15 "x")))")[0]->isEqualToRuntimeValue(*parse(R"((0 1 (15 "x")))")[0]));
    EXPECT_FALSE(parse(R"((0 1 2))")[0]->isEqualToRuntimeValue(*parse(R"((0 1 3))")[0]));
    // Functions: by name unless anonymous.
    APMPRuntime runtime(true);
    // Two functions named f are equal even though they were made separately. Anonymous functions
    // are equal only to themselves.
    const Outcome made = runIn(runtime, R"((41 "f1" "f2" "a1" "a2") (3 "f1" (51 "f" (7))) (3 "f2" (51 "f" (7)))
                                          (3 "a1" (51 "" (7))) (3 "a2" (51 "" (7))))");
    auto& scope = runtime.globalScope();
    EXPECT_TRUE(scope.valueForName(u"f1")->isEqualToRuntimeValue(*scope.valueForName(u"f2")));
    EXPECT_FALSE(scope.valueForName(u"a1")->isEqualToRuntimeValue(*scope.valueForName(u"a2")));
    EXPECT_TRUE(scope.valueForName(u"a1")->isEqualToRuntimeValue(*scope.valueForName(u"a1")));
}

// Values that contain themselves: joining gives an empty text for the inner
// occurrence, comparing ends, and copying out is an error; none of them
// recurses without end.
TEST(SelfContainingValues, JoinCompareAndCopyOutEnd) {
    APMPRuntime runtime(true);
    // The script leaves a holding itself after 1. Its text is "1," because the inner occurrence
    // joins as empty text.
    EXPECT_EQ(runIn(runtime, R"((41 "a" "b") (3 "a" (7 1)) (43 (15 "a") 1 (15 "a")) (0 (15 "a") ""))"),
              (Outcome{R"("1,")", 0}));
    // b is built the same way. The in-script comparison of a and b gives false, while the
    // structural comparison below ends despite both cycles and finds them equal.
    EXPECT_EQ(runIn(runtime, R"((3 "b" (7 1)) (43 (15 "b") 1 (15 "b")) (12 (15 "a") (15 "b")))"),
              (Outcome{"false", 0}));
    auto a = runtime.globalScope().valueForName(u"a");
    auto b = runtime.globalScope().valueForName(u"b");
    EXPECT_TRUE(a->isEqualToRuntimeValue(*b));

    APMPErrorSlot error;
    // Copying a cycle out stops with kAPMPErrorNestingTooDeep.
    APMPRuntimeEntityConverter::objectFromRuntimeValue(*a, error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, kAPMPErrorNestingTooDeep);

    // A map holding itself.
    error.reset();
    runIn(runtime, R"((41 "m") (3 "m" (8)) (43 (15 "m") "self" (15 "m")))");
    APMPRuntimeEntityConverter::objectFromRuntimeValue(*runtime.globalScope().valueForName(u"m"), error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, kAPMPErrorNestingTooDeep);
}

// Shared sub-values are compared once, so a chain of arrays that each hold
// the previous one twice compares in linear time, not 2^n.
TEST(SelfContainingValues, SharedSubValuesCompareOnce) {
    Ref<APMPArrayValue> x = makeRef<APMPArrayValue>();
    Ref<APMPArrayValue> y = makeRef<APMPArrayValue>();
    // After 200 levels each tree has 2^200 paths to its leaves. x and y share nothing with each
    // other, only within themselves, so the comparison finishes only because repeated pairs are
    // skipped.
    for (int i = 0; i < 200; ++i) {
        x = makeRef<APMPArrayValue>(APMPValueList{x, x});
        y = makeRef<APMPArrayValue>(APMPValueList{y, y});
    }
    EXPECT_TRUE(x->isEqualToRuntimeValue(*y));
}

}  // namespace
