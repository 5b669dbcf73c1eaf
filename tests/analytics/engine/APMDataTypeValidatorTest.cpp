// The name and value rules of the data type validator: limits, reserved
// names and prefixes, the letters of every script, failure codes, message
// codes, texts and levels, and limits that follow the remote settings.

#include <functional>

#include "APMEventTestSupport.h"
#include "analytics/engine/APMDataTypeValidator.h"

namespace {

// Uses EventTest for monitor_ reports, which each check clears and reads, and for its setSetting
// and logged helpers.
class APMDataTypeValidatorTest : public eventtest::EventTest {};
using eventtest::repeat;
using V = APMDataTypeValidator;

using NameCheck = std::function<bool(const rt::Value&, int*)>;

// One row of the name table: the check's label, the name given, the failure code it must write and
// the code of the last report, if any.
struct NameCase {
    const char* check;
    rt::Value name;
    int failure;           // 0: accepted
    std::int64_t logCode;  // 0: nothing logged
};

// Maps a label to the validator's static check; an unknown label adds a test failure and returns
// an empty function, which throws std::bad_function_call when the loop calls it.
NameCheck nameCheck(const std::string& check) {
    if (check == "publicEvent") return V::isValidPublicEventName;
    if (check == "internalEvent") return V::isValidInternalEventName;
    if (check == "publicParam") return V::isValidPublicEventParameterName;
    if (check == "internalParam") return V::isValidInternalEventParameterName;
    if (check == "publicProperty") return V::isValidPublicUserAttributeName;
    if (check == "internalProperty") return V::isValidInternalUserAttributeName;
    if (check == "origin") return V::isValidInternalEventOrigin;
    if (check == "forwarded") return V::isValidForwardedEventOrigin;
    if (check == "cupOrigin") return V::isValidConditionalUserPropertyOrigin;
    if (check == "cupName") return V::isValidConditionalUserPropertyName;
    if (check == "screen") return V::isValidScreenParameterValue;
    ADD_FAILURE() << "no check " << check;
    return nullptr;
}

// U+1D49C, a letter outside the Basic Multilingual Plane (four UTF-8 bytes).
const std::string kWideLetter = "\xF0\x9D\x92\x9C";

// Each row runs one check with a failure out-parameter and again with nullptr, so the verdict must
// not depend on whether the code is asked for.
TEST_F(APMDataTypeValidatorTest, NameRulesAnswerTheirFailureAndMessageCodes) {
    // Limits in the rows: public event and parameter names 40, user property and conditional
    // property names 24, origins 32, screen values 100, all in characters, so a plus 39 four-byte
    // letters passes at 40. Public names must start with a letter; internal names may start with a
    // digit or underscore. An exact reserved name such as rozivide_campaign reports 13006 although
    // it also carries a reserved prefix. A forwarded origin needs the +rtm suffix and is judged on
    // the part before it; without the suffix it fails without a report.
    const std::vector<NameCase> cases = {
        // Lengths, counted in characters.
        {"publicEvent", repeat("a", 40), 0, 0},
        {"publicEvent", repeat("a", 41), V::kTooLong, 13000},
        {"publicEvent", "a" + repeat(kWideLetter, 39), 0, 0},
        {"publicEvent", "a" + repeat(kWideLetter, 40), V::kTooLong, 13000},
        {"publicEvent", repeat("\xC3\xA9", 40), 0, 0},  // é, two bytes each
        {"internalEvent", repeat("_", 40), 0, 0},
        {"publicParam", repeat("p", 41), V::kTooLong, 13000},
        {"publicProperty", repeat("u", 24), 0, 0},
        {"publicProperty", repeat("u", 25), V::kTooLong, 13000},
        {"internalProperty", repeat("_", 25), V::kTooLong, 13000},
        {"origin", repeat("o", 32), 0, 0},
        {"origin", repeat("o", 33), V::kTooLong, 13000},
        {"cupOrigin", repeat("o", 33), V::kTooLong, 13000},
        {"cupName", repeat("n", 24), 0, 0},
        {"cupName", repeat("n", 25), V::kTooLong, 13000},
        // Missing and of the wrong type.
        {"publicEvent", "", V::kMissing, 13001},
        {"publicEvent", rt::Value(), V::kMissing, 13001},
        {"internalEvent", rt::Value(7), V::kWrongType, 13000},
        {"internalParam", "bad\xFF" "utf8", V::kWrongType, 13000},
        {"internalParam", "\xC3", V::kWrongType, 13000},
        // Letters of every script, digits and underscores; nothing else.
        {"publicEvent", "\xCE\xB1\xCE\xB2\xCE\xB3", 0, 0},                          // Greek αβγ
        {"publicEvent", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", 0, 0},  // Cyrillic привет
        {"publicEvent", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 0, 0},              // CJK 日本語
        {"publicEvent", "a_1\xD9\xA3", 0, 0},                                       // an Arabic-Indic digit
        {"publicEvent", "e\xCC\x81", V::kBadCharacters, 13002},                     // e + combining acute
        {"internalEvent", "\xCC\x81" "e", V::kBadCharacters, 13002},
        {"publicEvent", "ab-c", V::kBadCharacters, 13002},
        {"publicEvent", "ab c", V::kBadCharacters, 13002},
        {"publicEvent", std::string("a\0b", 3), V::kBadCharacters, 13002},
        {"publicEvent", "\xE2\x85\xA0x", V::kBadCharacters, 13002},  // Roman numeral one is no digit
        {"publicEvent", "1abc", V::kBadCharacters, 13003},
        {"publicEvent", "_abc", V::kBadCharacters, 13003},
        {"internalEvent", "1abc", 0, 0},
        {"publicParam", "9lives", V::kBadCharacters, 13003},
        {"internalParam", "9lives", 0, 0},
        {"publicProperty", "_x", V::kBadCharacters, 13003},
        // Reserved names and prefixes.
        {"publicEvent", "screen_view", 0, 0},
        {"publicEvent", "ad_impression", 0, 0},
        {"publicEvent", "first_open", V::kReserved, 13006},
        {"publicEvent", "error", V::kReserved, 13006},
        {"publicEvent", "rozivide_campaign", V::kReserved, 13006},
        {"publicEvent", "rozivide_x", V::kReserved, 13007},
        {"publicEvent", "rureri_x", V::kReserved, 13007},
        {"publicEvent", "ra_x", V::kReserved, 13007},
        {"publicEvent", "rax", 0, 0},
        {"internalEvent", "rozivide_x", 0, 0},
        {"publicParam", "rozivide_x", V::kReserved, 13008},
        {"publicParam", "rureri_x", V::kReserved, 13008},
        {"publicParam", "ra_x", V::kReserved, 13008},
        {"publicParam", "first_open", 0, 0},
        {"publicProperty", "first_open_time", V::kReserved, 13009},
        {"publicProperty", "user_id", V::kReserved, 13009},
        {"publicProperty", "rozivide_x", V::kReserved, 13010},
        {"publicProperty", "rureri_x", V::kReserved, 13010},
        {"publicProperty", "ra_x", V::kReserved, 13010},
        {"internalProperty", "_id", 0, 0},
        // Origins.
        {"forwarded", "app+rtm", 0, 0},
        {"forwarded", "app", V::kNotForwardedOrigin, 0},
        {"forwarded", "", V::kMissing, 0},
        {"forwarded", rt::Value(), V::kMissing, 0},
        {"forwarded", "+rtm", V::kMissing, 13001},
        {"forwarded", "a-b+rtm", V::kBadCharacters, 13002},
        {"forwarded", repeat("o", 32) + "+rtm", 0, 0},
        {"forwarded", repeat("o", 33) + "+rtm", V::kTooLong, 13000},
        {"origin", "app", 0, 0},
        {"origin", "app+rtm", V::kBadCharacters, 13002},
        // Screen values are texts of 1 to 100 characters.
        {"screen", "Main Screen!", 0, 0},
        {"screen", "", V::kMissing, 13001},
        {"screen", repeat("s", 101), V::kTooLong, 13000},
        {"screen", rt::Value(3), V::kWrongType, 13000},
    };
    for (const auto& c : cases) {
        monitor_->reports.clear();
        // Starting at -1 makes a check that never writes the code fail the comparison, accepted
        // names included, which must write 0.
        int failure = -1;
        const bool valid = nameCheck(c.check)(c.name, &failure);
        // Labels the row by check and the name as JSON, since names may hold unprintable bytes.
        SCOPED_TRACE(std::string(c.check) + " " + c.name.toJSON());
        EXPECT_EQ(valid, c.failure == 0);
        EXPECT_EQ(failure, c.failure);
        if (c.logCode == 0) {
            // The message is streamed only when the expectation fails, that is when reports is not
            // empty, so front() is never read from an empty list.
            EXPECT_TRUE(monitor_->reports.empty()) << monitor_->reports.front().message;
        } else {
            ASSERT_FALSE(monitor_->reports.empty());
            // Only the last report is compared, pinning the final message code of the row.
            EXPECT_EQ(monitor_->reports.back().code, c.logCode);
            // Every name failure in the table reports at level 0.
            EXPECT_EQ(monitor_->reports.back().level, 0);
        }
        // The failure code is optional.
        EXPECT_EQ(nameCheck(c.check)(c.name, nullptr), valid);
    }
}

// Each failing call must leave exactly one report whose code, level and full text match; tail
// words such as value, Name or Parameters are part of the expected text.
TEST_F(APMDataTypeValidatorTest, MessagesNameTheKindOfDatumAndTheLimit) {
    struct Case {
        std::function<bool()> check;
        std::int64_t code;
        std::int64_t level;
        std::string message;
    };
    // Value failures for public user properties and event parameters report at level 3, while name
    // failures and conditional user property values report at level 0. isValidString takes a
    // minimum, a maximum and a kind, so ab against 3 to 5 is too short.
    const std::vector<Case> cases = {
        {[] { return V::isValidPublicEventName(repeat("a", 41), nullptr); }, 13000, 0,
         "Event name is too long. The maximum supported length is 40"},
        {[] { return V::isValidInternalEventName(rt::Value(), nullptr); }, 13001, 0,
         "Event name is required and can't be nil"},
        {[] { return V::isValidInternalEventParameterName("", nullptr); }, 13001, 0,
         "Event parameter name is required and can't be empty"},
        {[] { return V::isValidInternalEventOrigin(rt::Value(1.5), nullptr); }, 13000, 0,
         "Event origin must be of type NSString"},
        {[] { return V::isValidPublicUserAttributeName("a-b", nullptr); }, 13002, 0,
         "User property name must contain only letters, numbers, or underscores"},
        {[] { return V::isValidConditionalUserPropertyName("a b", nullptr); }, 13002, 0,
         "Conditional user property name must contain only letters, numbers, or underscores"},
        {[] { return V::isValidConditionalUserPropertyOrigin("a b", nullptr); }, 13002, 0,
         "Conditional user property origin must contain only letters, numbers, or underscores"},
        {[] { return V::isValidPublicEventParameterName("1a", nullptr); }, 13003, 0,
         "Event parameter name must start with a letter"},
        {[] { return V::isValidPublicEventName("first_open", nullptr); }, 13006, 0,
         "Event name is reserved. Ignoring event"},
        {[] { return V::isValidPublicEventName("ra_x", nullptr); }, 13007, 0,
         "Event name uses reserved prefix. Ignoring event"},
        {[] { return V::isValidPublicEventParameterName("ra_x", nullptr); }, 13008, 0,
         "Parameter name uses reserved prefix. Ignoring parameter"},
        {[] { return V::isValidPublicUserAttributeName("user_id", nullptr); }, 13009, 0,
         "User property name is reserved. Ignoring user property"},
        {[] { return V::isValidPublicUserAttributeName("ra_x", nullptr); }, 13010, 0,
         "User property name uses reserved prefix. Ignoring user property"},
        {[] { return V::isValidPublicUserAttributeValue(APMValue::initWithString(repeat("v", 37)), nullptr); }, 13000,
         3, "User property value is too long. The maximum supported length is 36"},
        {[] { return V::isValidPublicEventParameterValue(APMValue::initWithString(repeat("v", 101)), nullptr); },
         13000, 3, "Event parameter value is too long. The maximum supported length is 100"},
        {[] { return V::isValidConditionalUserPropertyValue(APMValue::initWithString(repeat("v", 37)), nullptr); },
         13000, 0, "Conditional user property value is too long. The maximum supported length is 36"},
        {[] { return V::isValidConditionalUserPropertyValue(APMValue::initWithString(""), nullptr); }, 13001, 0,
         "Conditional user property value is required and can't be empty"},
        {[] { return V::isValidString("ab", 3, 5, 42, nullptr); }, 13000, 0,
         "Object is too short. The minimum supported length is 3"},
        {[] { return V::isValidPublicUserAttributeValue(std::nullopt, nullptr); }, 13004, 3,
         "User property value cannot be nil"},
        {[] { return V::isValidValue(rt::Value(rt::Value::Dictionary{}), 0, 10, V::kEventParameterValue, nullptr); },
         13005, 3, "Event parameter value must be a APMValue instance. value"},
        {[] { return V::isValidNumericValue(APMValue::initWithString("1"), nullptr); }, 13011, 3,
         "Event parameter value must be specified with a numeric type. value"},
        {[] { return V::isValidCurrencyCode(APMValue::initWithString("US"), nullptr); }, 13012, 3,
         "Event parameter value must contain a 3-letter ISO_4217 currency code. value"},
        {[] { return V::isValidArrayParamForEvent("purchase", "items", 1, true, nullptr); }, 13013, 0,
         "Nested array parameters are not allowed. Name"},
        {[] { return V::isValidArrayParamForEvent("level_up", "items", 1, false, nullptr); }, 13013, 0,
         "Only ecommerce events are allowed to contain array parameters. Invalid ecommerce name"},
        {[] { return V::isValidArrayParamForEvent("purchase", "products", 1, false, nullptr); }, 13013, 0,
         "Event parameter name is an invalid ecommerce items. The name of array parameters for ecommerce should be "
         "\"items\". Invalid parameter name"},
        {[] { return V::isValidArrayParamForEvent("purchase", "items", 201, false, nullptr); }, 13013, 0,
         "Array parameter has too many items. The maximum number of supported items is 200. Invalid array size"},
        {[] { return V::isValidArrayParamItem(rt::Value("item"), nullptr); }, 13014, 0,
         "Array param must be a dictionary. Parameters"},
    };
    for (const auto& c : cases) {
        monitor_->reports.clear();
        EXPECT_FALSE(c.check());
        // ASSERT returns from the whole test when the count differs, so reports[0] below is never
        // read from an empty list and later rows are skipped.
        ASSERT_EQ(monitor_->reports.size(), 1u) << c.message;
        EXPECT_EQ(monitor_->reports[0].code, c.code) << c.message;
        EXPECT_EQ(monitor_->reports[0].level, c.level) << c.message;
        EXPECT_EQ(monitor_->reports[0].message, c.message);
    }
}

// Same shape as the name table but over APMValue inputs; internalProperty builds a check bound to
// one user property name, copied into the lambda.
TEST_F(APMDataTypeValidatorTest, ValueRulesAnswerTheirFailureCodes) {
    using ValueCheck = std::function<bool(const std::optional<APMValue>&, int*)>;
    const ValueCheck publicParam = V::isValidPublicEventParameterValue;
    const ValueCheck internalParam = V::isValidInternalEventParameterValue;
    const ValueCheck publicProperty = V::isValidPublicUserAttributeValue;
    const ValueCheck cupValue = V::isValidConditionalUserPropertyValue;
    auto internalProperty = [](const std::string& name) {
        return ValueCheck([name](const std::optional<APMValue>& value, int* failure) {
            return V::isValidInternalUserAttributeValue(value, name, failure);
        });
    };
    auto text = [](const std::string& s) { return APMValue::initWithString(s); };
    struct Case {
        ValueCheck check;
        std::optional<APMValue> value;
        int failure;
        bool logs;
    };
    // Value lengths count characters, so 100 four-byte letters pass; integers, a double of 1e300
    // and an array are accepted as parameter values. Internal parameters allow 256. Among internal
    // user properties, _fot keeps the public limit of 36 while _id, _rbraid and _psmvalue allow
    // 256. An empty user property value fails as missing without a report, while an absent
    // parameter value is reported.
    const std::vector<Case> cases = {
        {publicParam, text(""), 0, false},
        {publicParam, text(repeat("v", 100)), 0, false},
        {publicParam, text(repeat("v", 101)), V::kTooLong, true},
        {publicParam, text(repeat(kWideLetter, 100)), 0, false},
        {publicParam, APMValue::initWithInt64(1), 0, false},
        {publicParam, APMValue::initWithDouble(1e300), 0, false},
        {publicParam, APMValue(APMValueType::Array, rt::Value(rt::Value::Array{})), 0, false},
        {publicParam, std::nullopt, V::kMissing, true},
        {publicParam, APMValue(APMValueType::String, rt::Value("\xFF")), V::kWrongType, true},
        {internalParam, text(repeat("v", 256)), 0, false},
        {internalParam, text(repeat("v", 257)), V::kTooLong, true},
        // An empty value is refused without a log line.
        {publicProperty, text(""), V::kMissing, false},
        {publicProperty, text(repeat("v", 36)), 0, false},
        {publicProperty, text(repeat("v", 37)), V::kTooLong, true},
        {internalProperty("_fot"), text(repeat("v", 37)), V::kTooLong, true},
        {internalProperty("_id"), text(repeat("v", 200)), 0, false},
        {internalProperty("_id"), text(repeat("v", 256)), 0, false},
        {internalProperty("_id"), text(repeat("v", 257)), V::kTooLong, true},
        {internalProperty("_rbraid"), text(repeat("v", 256)), 0, false},
        {internalProperty("_psmvalue"), text(repeat("v", 256)), 0, false},
        {internalProperty("_id"), text(""), V::kMissing, false},
        {cupValue, text(repeat("v", 36)), 0, false},
        {cupValue, text(repeat("v", 37)), V::kTooLong, true},
    };
    // Rows have no printable label, so failures name them by index.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        monitor_->reports.clear();
        int failure = -1;
        EXPECT_EQ(c.check(c.value, &failure), c.failure == 0) << "case " << i;
        EXPECT_EQ(failure, c.failure) << "case " << i;
        // Only the presence of a report is checked; codes and texts are pinned in the message
        // test.
        EXPECT_EQ(!monitor_->reports.empty(), c.logs) << "case " << i;
    }
    // An empty value where one is required fails quietly; an empty name does not.
    monitor_->reports.clear();
    int failure = -1;
    EXPECT_FALSE(V::isValidString("", 1, 10, V::kEventParameterValue, &failure));
    EXPECT_EQ(failure, V::kMissing);
    EXPECT_TRUE(monitor_->reports.empty());
    EXPECT_FALSE(V::isValidString("", 1, 10, V::kEventName, &failure));
    EXPECT_TRUE(logged(13001));
}

// Numeric accepts only integer and double values, not text that reads as a number; a currency code
// is exactly three letters in any case, and nullopt fails both. Each call writes 0 on success or
// its own code, so one failure variable serves both calls.
TEST_F(APMDataTypeValidatorTest, NumericAndCurrencyChecks) {
    struct Case {
        std::optional<APMValue> value;
        bool numeric;
        bool currency;
    };
    const std::vector<Case> cases = {
        {APMValue::initWithInt64(3), true, false},
        {APMValue::initWithDouble(9.99), true, false},
        {APMValue::initWithString("9.99"), false, false},
        {std::nullopt, false, false},
        {APMValue::initWithString("USD"), false, true},
        {APMValue::initWithString("usd"), false, true},
        {APMValue::initWithString("uSd"), false, true},
        {APMValue::initWithString("US1"), false, false},
        {APMValue::initWithString("USDX"), false, false},
        {APMValue::initWithString("US"), false, false},
        {APMValue::initWithString(""), false, false},
        {APMValue::initWithString("U D"), false, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        int failure = -1;
        EXPECT_EQ(V::isValidNumericValue(cases[i].value, &failure), cases[i].numeric) << i;
        EXPECT_EQ(failure, cases[i].numeric ? 0 : V::kNotNumeric) << i;
        EXPECT_EQ(V::isValidCurrencyCode(cases[i].value, &failure), cases[i].currency) << i;
        EXPECT_EQ(failure, cases[i].currency ? 0 : V::kNotCurrencyCode) << i;
    }
}

// Rules apply in a fixed order: nesting first, then whether the event is an ecommerce one, then
// the parameter name items, then at most 200 items. Rows break several rules so the first failing
// one decides the code; the screen_view row with 201 products reports the non-ecommerce event, and
// marked nested it reports the nesting. Zero items pass, and _iap is no ecommerce event.
TEST_F(APMDataTypeValidatorTest, ArrayRulesAreCheckedInOrder) {
    struct Case {
        const char* event;
        const char* param;
        std::size_t count;
        bool nested;
        int failure;
    };
    const std::vector<Case> cases = {
        {"purchase", "items", 200, false, 0},
        {"view_search_results", "items", 0, false, 0},
        {"purchase", "items", 201, false, V::kTooManyItems},
        {"purchase", "products", 201, false, V::kArrayNotNamedItems},
        {"screen_view", "products", 201, false, V::kArrayOnNonEcommerceEvent},
        {"_iap", "items", 1, false, V::kArrayOnNonEcommerceEvent},
        {"screen_view", "products", 201, true, V::kNestedArray},
    };
    for (const auto& c : cases) {
        int failure = -1;
        EXPECT_EQ(V::isValidArrayParamForEvent(c.event, c.param, c.count, c.nested, &failure), c.failure == 0)
            << c.event << " " << c.param;
        EXPECT_EQ(failure, c.failure) << c.event << " " << c.param;
    }
    int failure = -1;
    // An item must be a dictionary; an empty one passes and an array does not.
    EXPECT_TRUE(V::isValidArrayParamItem(rt::Value(rt::Value::Dictionary{}), &failure));
    EXPECT_EQ(failure, 0);
    EXPECT_FALSE(V::isValidArrayParamItem(rt::Value(rt::Value::Array{}), &failure));
    EXPECT_EQ(failure, V::kArrayItemNotDictionary);
}

// Limits are read from remote settings at each call: the default public limit rejects 150
// characters, and raising it to 200 accepts them for parameters and screen values alike.
TEST_F(APMDataTypeValidatorTest, ValueLimitsFollowTheRemoteSettingsAtEachCall) {
    const auto value = APMValue::initWithString(repeat("v", 150));
    EXPECT_FALSE(V::isValidPublicEventParameterValue(value, nullptr));
    EXPECT_FALSE(V::isValidScreenParameterValue(rt::Value(repeat("v", 150)), nullptr));

    setSetting("measurement.upload.max_event_parameter_value_length", "200");
    EXPECT_TRUE(V::isValidPublicEventParameterValue(value, nullptr));
    EXPECT_TRUE(V::isValidScreenParameterValue(rt::Value(repeat("v", 150)), nullptr));
    // The internal limit is the public one, but never below 256.
    EXPECT_TRUE(V::isValidInternalEventParameterValue(APMValue::initWithString(repeat("v", 256)), nullptr));
    EXPECT_FALSE(V::isValidInternalEventParameterValue(APMValue::initWithString(repeat("v", 257)), nullptr));

    // At 400 the internal limit follows the public one upward, being the larger of the two.
    setSetting("measurement.upload.max_event_parameter_value_length", "400");
    EXPECT_TRUE(V::isValidInternalEventParameterValue(APMValue::initWithString(repeat("v", 400)), nullptr));
    EXPECT_FALSE(V::isValidPublicEventParameterValue(APMValue::initWithString(repeat("v", 401)), nullptr));

    // Out of its bounds the setting falls back to its default.
    setSetting("measurement.upload.max_event_parameter_value_length", "600");
    EXPECT_FALSE(V::isValidPublicEventParameterValue(value, nullptr));
}

// Prefixes match only at the start and are case-sensitive, so Ra_x and x_ra_ have none; a stem
// without its underscore, an empty name and a non-text value have none either.
TEST_F(APMDataTypeValidatorTest, ReservedPrefixes) {
    for (const char* name : {"rozivide_", "rozivide_x", "rureri_x", "ra_x"}) EXPECT_TRUE(V::hasReservedPrefixes(name));
    for (const char* name : {"ra", "rax", "x_ra_", "Ra_x", "rozivide", ""}) EXPECT_FALSE(V::hasReservedPrefixes(name));
    EXPECT_FALSE(V::hasReservedPrefixes(rt::Value(3)));
}

}  // namespace
