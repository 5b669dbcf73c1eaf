/*
 * Checks that rt::Value keeps integers, doubles, strings and bools apart, and that JSON and both
 * property list forms give back an equal value. Malformed input must give an empty result and a
 * message, never a crash. One sample dictionary holding each scalar kind, a nested array and a
 * nested dictionary feeds the round-trip tests, and the property list test extends it with bytes,
 * a date and a large integer.
 */
#include <gtest/gtest.h>

#include "runtime/Value.h"

namespace {

using rt::Value;

// Covers each scalar kind, including a negative int, a double with no fraction, a non-ASCII string
// and an empty nested array.
Value sample() {
    return Value(Value::Dictionary{
        {"int", 42},
        {"negative", -7},
        {"double", 1.5},
        {"wholeDouble", 2.0},
        {"bool", true},
        {"text", "héllo"},
        {"list", Value::Array{1, "two", Value::Array{}}},
        {"nested", Value::Dictionary{{"k", false}}},
    });
}

// Each accessor answers only for its own type, so an int read as a bool and a bool read as an int
// both come back empty.
TEST(Value, IntegersAndDoublesStayApart) {
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_EQ(Value(1).type(), Value::Type::Int);
    EXPECT_EQ(Value(1.0).type(), Value::Type::Double);
    EXPECT_EQ(Value("x").type(), Value::Type::String);  // never a bool
    EXPECT_FALSE(Value(1).asBool());
    EXPECT_FALSE(Value(true).asInt());
    EXPECT_EQ(Value(3).asDouble(), 3.0);  // an integer widens for a number read
    EXPECT_FALSE(Value(3.5).asInt());
}

TEST(Value, JsonRoundTripKeepsTypes) {
    const Value v = sample();
    auto back = Value::fromJSON(v.toJSON());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);
    // A literal with a decimal point parses as a double and one without parses as an int, so the
    // JSON text decides the type.
    EXPECT_EQ(Value::fromJSON("[1, 1.0, 1e2]")->asArray()->at(1).type(), Value::Type::Double);
    EXPECT_EQ(Value::fromJSON("[1, 1.0, 1e2]")->asArray()->at(0).type(), Value::Type::Int);
}

TEST(Value, BadJsonIsAnErrorNotACrash) {
    std::string error;
    // Each input is malformed in a different way: empty, unclosed, a trailing comma, a missing
    // colon, an invalid byte and a truncated literal.
    for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "\xff", "nul"}) {
        EXPECT_FALSE(Value::fromJSON(bad, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
    // Nesting 100000 levels deep must come back as a failure rather than a crash.
    EXPECT_FALSE(Value::fromJSON(std::string(100000, '['), &error));
}

TEST(Value, PropertyListRoundTripInBothForms) {
    Value v = sample();
    v.asDictionary()->emplace("data", Value::Bytes{0, 1, 254, 255});
    // XML property lists keep dates to the whole second.
    v.asDictionary()->emplace("date", Value::Date{1700000000.0});
    // Too large for 32 bits, so both plist forms must store it at full width.
    v.asDictionary()->emplace("big", static_cast<long long>(-9000000000LL));

    const std::string xml = v.toPlistXML();
    EXPECT_NE(xml.find("<plist"), std::string::npos);
    auto fromXml = Value::fromPlist(Value::Bytes(xml.begin(), xml.end()));
    ASSERT_TRUE(fromXml);
    EXPECT_EQ(*fromXml, v);

    auto fromBin = Value::fromPlist(v.toPlistBinary());
    ASSERT_TRUE(fromBin);
    EXPECT_EQ(*fromBin, v);

    // Bytes that are neither XML nor binary plist, and an empty buffer, both give no value.
    EXPECT_FALSE(Value::fromPlist(Value::Bytes{'n', 'o', 'p', 'e'}));
    EXPECT_FALSE(Value::fromPlist(Value::Bytes{}));
}

}  // namespace
