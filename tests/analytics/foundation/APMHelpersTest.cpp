/*
 * Tests of the shared helper functions: decimal-string checks, parsing, precision and ordering,
 * MD5 digests and their low 64 bits, query-string encoding and decoding, bit strings and UTF-32
 * conversion, error out-parameter helpers, the public-to-internal name tables, and the names used
 * in log output. Failures are read from the recording monitor's reports, which each case clears
 * first.
 */
#include <cstdio>
#include <cstring>

#include "FoundationTestSupport.h"
#include "analytics/foundation/APMDataMD5.h"
#include "analytics/foundation/APMEngineNames.h"
#include "analytics/foundation/APMDecimalNumber.h"
#include "analytics/foundation/APMDictionaryQuery.h"
#include "analytics/foundation/APMError.h"
#include "analytics/foundation/APMLogging.h"
#include "analytics/foundation/APMNameTables.h"
#include "analytics/foundation/APMProcessInfo.h"
#include "analytics/foundation/APMStringBit.h"

namespace {

using StorageTest = foundationtest::FoundationTest;
using APMHelpersTest = StorageTest;

TEST_F(APMHelpersTest, DecimalStringTest) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"7", true},   {"+7", true},  {"-7", true},  {"7.", true},   {".7", true},  {"-.5", true},
        {"0.25", true}, {"", false},   {".", false},  {"+", false},   {"-", false},  {"7.7.7", false},
        {"1e5", false}, {" 7", false}, {"7 ", false}, {"0x10", false}, {"+-1", false},
    };
    // Only an optional sign, digits and at most one point with at least one digit are accepted;
    // exponents, hex, surrounding spaces and double signs are rejected.
    for (const auto& [text, decimal] : cases) EXPECT_EQ(APMIsDecimalNumberString(text), decimal) << text;
}

TEST_F(APMHelpersTest, DecimalParsingAndPrecisionCheck) {
    struct Case {
        std::string text;
        std::optional<std::string> value;  // nothing when refused
        std::int64_t code;                 // the code logged when refused
    };
    const std::vector<Case> cases = {
        {".5", "0.5", 0},
        {"-.5", "-0.5", 0},
        {"+.25", "0.25", 0},
        {"-3.25", "-3.25", 0},
        {"1.50", "1.5", 0},
        {"007", "7", 0},
        {"7.", "7", 0},
        {"100", "100", 0},
        {"-0", "0", 0},
        {"0.000001", "0.000001", 0},
        {"12345678901234567890123456789012345678", "12345678901234567890123456789012345678", 0},
        {"1e5", std::nullopt, 26001},
        {"abc", std::nullopt, 26001},
        {"123456789012345678901234567890123456789", std::nullopt, 26003},
        {"1.23456789012345678901234567890123456789", std::nullopt, 26003},
    };
    // Reports are cleared for each case, so a refusal must log exactly one code and a success
    // none.
    for (const auto& c : cases) {
        monitor_->reports.clear();
        auto number = APMDecimalNumberFromString(c.text);
        if (c.value) {
            ASSERT_TRUE(number) << c.text;
            EXPECT_EQ(number->stringValue(), *c.value) << c.text;
            EXPECT_TRUE(monitor_->reports.empty()) << c.text;
        } else {
            EXPECT_FALSE(number) << c.text;
            // 26001 marks a string that is not a decimal. 26003 marks one past the precision
            // limit: 38 digits pass, 39 are refused whether or not there is a point.
            ASSERT_EQ(monitor_->codes(), std::vector<std::int64_t>{c.code}) << c.text;
            EXPECT_EQ(monitor_->reports.front().level, 2);
        }
    }
    // doubleValue returns the same number as a binary double: -3.25 is exact in binary.
    EXPECT_DOUBLE_EQ(APMDecimalNumberFromString("-3.25")->doubleValue(), -3.25);
}

// Decimals order exactly, whatever their digits and exponents.
TEST_F(APMHelpersTest, DecimalOrder) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    const Case cases[] = {
        {"12.50", "12.5", 0},   {"0", "-0.0", 0},         {"100", "99.999", 1},
        {"0.001", "0.01", -1},  {"-1", "-1.5", 1},        {"-0.1", "0", -1},
        {"1.05", "1.5", -1},    {"9007199254740993", "9007199254740992", 1},
        {"123", "1230", -1},    {"5", "5.0000000000000000000000000000000001", -1},
    };
    for (const auto& c : cases) {
        auto a = APMDecimalNumber::fromString(c.a);
        auto b = APMDecimalNumber::fromString(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        // Only the sign of compare matters. Each pair is also checked in reverse, so the order
        // must be antisymmetric.
        const int order = a->compare(*b);
        // 9007199254740993 and 9007199254740992 are equal as doubles (above 2^53), so ordering
        // them shows the comparison is exact.
        EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " vs " << c.b;
        EXPECT_EQ((b->compare(*a) > 0) - (b->compare(*a) < 0), -c.order) << c.b << " vs " << c.a;
    }
}

TEST_F(APMHelpersTest, Digests) {
    const APMBytes abc = {'a', 'b', 'c'};
    const auto digest = apm_MD5Data(abc);
    char hex[33] = {};
    // Each of the 16 digest bytes becomes two lowercase hex digits; the 33rd char holds the
    // terminator.
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_STREQ(hex, "900150983cd24fb0d6963f7d28e17f72");
    // The 64-bit value is the digest's last 8 bytes read big-endian: ...d6963f7d28e17f72.
    EXPECT_EQ(static_cast<std::uint64_t>(apm_64LSBMD5(abc)), 0xd6963f7d28e17f72ULL);
    // Bytes are read big-endian: 0x01, 0x02 gives 0x0102 = 258.
    EXPECT_EQ(apm_64LeastSignificantBits({0x01, 0x02}), 258);
    // Only the last 8 of 9 bytes count, so the leading 0xff is dropped and the result is 1.
    EXPECT_EQ(apm_64LeastSignificantBits({0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}), 1);
    EXPECT_EQ(apm_64LeastSignificantBits({}), 0);
    EXPECT_EQ(apm_MD5String("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(apm_MD5String(""), "d41d8cd98f00b204e9800998ecf8427e");
    // A string whose bytes are not valid UTF-8 gives no digest.
    EXPECT_FALSE(apm_MD5String("\xff\xfe"));
}

TEST_F(APMHelpersTest, QueryStringsRoundTrip) {
    const rt::Value::Dictionary values = {
        {"plain", rt::Value("value")},
        {"a&b", rt::Value("1=2&3+4")},
        {"space", rt::Value("x y/z?")},
        {"number", rt::Value(42)},
        {"unicode", rt::Value("\xc3\xa9t\xc3\xa9")},
    };
    const std::string query = apm_queryString(values);
    // Keys come out in sorted order; &, =, + and space are percent-escaped, while / and ? are left
    // as they are.
    EXPECT_EQ(query,
              "a%26b=1%3D2%263%2B4&number=42&plain=value&space=x%20y/z?&unicode=%C3%A9t%C3%A9");
    // Parsing the encoded string returns every original pair, with the number as its text.
    const auto parsed = apm_dictionaryWithHttpArgumentsString(query);
    EXPECT_EQ(parsed, (std::map<std::string, std::string>{{"a&b", "1=2&3+4"},
                                                          {"number", "42"},
                                                          {"plain", "value"},
                                                          {"space", "x y/z?"},
                                                          {"unicode", "\xc3\xa9t\xc3\xa9"}}));
}

TEST_F(APMHelpersTest, QueryStringParsing) {
    // A repeated key keeps its first value, and a key without = gets an empty value.
    EXPECT_EQ(apm_dictionaryWithHttpArgumentsString("a=1&b&a=2"),
              (std::map<std::string, std::string>{{"a", "1"}, {"b", ""}}));
    // Empty segments are skipped and only the first = splits the pair, so "k=v=w" gives k = "v=w".
    EXPECT_EQ(apm_dictionaryWithHttpArgumentsString("&&k=v=w&"), (std::map<std::string, std::string>{{"k", "v=w"}}));
    // A value with an invalid escape is kept as an empty string under its key.
    EXPECT_EQ(apm_dictionaryWithHttpArgumentsString("bad=%zz"), (std::map<std::string, std::string>{{"bad", ""}}));
    // Both %20 and + become spaces.
    EXPECT_EQ(apm_stringByUnescapingFromURLArgument("x%20y+z"), "x y z");
    // A truncated escape is refused, and so is an escape that yields invalid UTF-8 (%ff).
    EXPECT_FALSE(apm_stringByUnescapingFromURLArgument("50%"));
    EXPECT_FALSE(apm_stringByUnescapingFromURLArgument("%ff"));
}

TEST_F(APMHelpersTest, BitsAndUTF32) {
    // The index counts characters of the string from 0: "0101" has '1' at 3 and '0' at 2. Indexes
    // outside 0..3 are false.
    EXPECT_TRUE(isBitEnabledAtIndex("0101", 3));
    EXPECT_FALSE(isBitEnabledAtIndex("0101", 2));
    EXPECT_FALSE(isBitEnabledAtIndex("0101", 4));
    EXPECT_FALSE(isBitEnabledAtIndex("0101", -1));

    const std::string emoji = "\xf0\x9f\x98\x80";  // U+1F600
    const std::vector<std::pair<std::string, std::size_t>> lengths = {
        {"", 0}, {"abc", 3}, {emoji, 1}, {"a\xc3\xa9" + emoji, 3}};
    // Length counts code points, not bytes: "a", é (2 bytes) and the emoji (4 bytes) make 3.
    for (const auto& [text, length] : lengths) EXPECT_EQ(apm_UTF32Length(text), length) << text;

    unsigned char buffer[12] = {};
    ASSERT_TRUE(apm_getUTF32Bytes("a" + emoji, buffer, 8));
    // Each code point takes 4 little-endian bytes: 'a' is 61 00 00 00 and U+1F600 is 00 f6 01 00.
    const unsigned char expected[8] = {0x61, 0, 0, 0, 0x00, 0xf6, 0x01, 0x00};
    EXPECT_EQ(std::memcmp(buffer, expected, 8), 0);
    // The output must fit whole: 7 bytes is too small for 2 code points.
    EXPECT_FALSE(apm_getUTF32Bytes("a" + emoji, buffer, 7));
    // A lone lead byte is incomplete UTF-8 and is refused.
    EXPECT_FALSE(apm_getUTF32Bytes("\xc3", buffer, sizeof buffer));
}

TEST_F(APMHelpersTest, OutErrorHelpers) {
    // A null check with no error pointer still returns false.
    EXPECT_FALSE(APMCheckNotNil(std::shared_ptr<int>(), nullptr, 1, "x"));
    APMError error;
    EXPECT_TRUE(APMCheckNotNil(std::make_shared<int>(1), &error, 1, "x"));
    // A passing check leaves the error untouched at code 0.
    EXPECT_EQ(error.code, 0);
    EXPECT_FALSE(APMCheckNonZero(0, &error, 7, "zero"));
    EXPECT_EQ(error.code, 7);
    EXPECT_EQ(error.description, "zero");
    EXPECT_EQ(error.domain, kAPMErrorDomain);
    // The monitor context is stored on the error next to its code and description.
    APMSetErrorWithMonitorContext(&error, 3, "d", "ctx");
    EXPECT_EQ(error.monitorContext, "ctx");
    EXPECT_FALSE(APMCheckNotNULL(nullptr, nullptr, 1, "x"));
}

TEST_F(APMHelpersTest, NameTables) {
    // The sizes of the tables are asserted, so adding or removing an entry must update these
    // counts.
    EXPECT_EQ(APMPublicToInternalParameterNames().size(), 54u);
    EXPECT_EQ(APMPublicToInternalUserPropertyNames().size(), 10u);
    EXPECT_EQ(APMPublicToInternalParameterNames().at("engagement_time_msec"), "_et");
    EXPECT_EQ(APMPublicToInternalUserPropertyNames().at("user_id"), "_id");
}

class FakeEngine : public APMEngineNames {
public:
    const std::map<std::string, std::string>& publicToInternalEventNames() const override { return eventNames; }
    const std::map<std::int64_t, std::string>& errorCodeNames() const override { return errorNames; }

    std::map<std::string, std::string> eventNames = {{"screen_view", "_vs"}};
    std::map<std::int64_t, std::string> errorNames = {{13, "EVENT_NAME_INVALID"}};
};

TEST_F(APMHelpersTest, NamesForLogsInDebugMode) {
    APMEngineNames::install(std::make_shared<FakeEngine>());
    // The fake engine supplies event and error-code names. NamesForLogsNeedThePublicInterface
    // repeats the debug-mode check without registering this class and expects names unchanged.
    APMProcessInfo::current().registerClass("RIDAzeruredu");
    // Outside debug mode every name prints as itself.
    EXPECT_EQ(APMParameterNameForLogging("_et"), "_et");
    EXPECT_EQ(APMEventNameForLogging("_vs"), "_vs");

    monitor_->setDebugModeEnabled(true);
    EXPECT_EQ(APMParameterNameForLogging("_et"), "engagement_time_msec (_et)");
    // Parameters that the fake does not map, such as _c, get their public name from the built-in
    // tables.
    EXPECT_EQ(APMParameterNameForLogging("_c"), "ra_conversion (_c)");
    EXPECT_EQ(APMParameterNameForLogging("_unknown"), "_unknown");
    EXPECT_EQ(APMParameterNameForLogging("public_name"), "public_name");
    EXPECT_EQ(APMEventNameForLogging("_vs"), "screen_view (_vs)");
    EXPECT_EQ(APMUserPropertyNameForLogging("_fot"), "first_open_time (_fot)");
    // An internal _exp_ name with any suffix maps to experiment_id.
    EXPECT_EQ(APMUserPropertyNameForLogging("_exp_123"), "experiment_id (_exp_123)");

    APMParameters parameters = {{"_err", APMValue::initWithInt64(13)}, {"_et", APMValue::initWithInt64(5)}};
    // Entries are ordered by their logged name (engagement... before ra_error), not by their keys,
    // where _err would sort before _et. The _err value is also named through errorCodeNames.
    EXPECT_EQ(APMDescriptionForLogging(parameters),
              "{\n    engagement_time_msec (_et) = 5;\n    ra_error (_err) = EVENT_NAME_INVALID (13);\n}");
}

TEST_F(APMHelpersTest, NamesForLogsNeedThePublicInterface) {
    monitor_->setDebugModeEnabled(true);
    // Debug mode alone is not enough: without the registration, the internal name is printed as it
    // is.
    EXPECT_EQ(APMParameterNameForLogging("_et"), "_et");
}

}  // namespace
