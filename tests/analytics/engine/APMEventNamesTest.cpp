// The shared name tables, the error-event functions and the error
// parameters they write.

#include "APMEventTestSupport.h"
#include "analytics/engine/APMEventNames.h"
#include "analytics/engine/APMEventParameters.h"
#include "analytics/engine/APMUTF32String.h"

namespace {

using eventtest::repeat;

// Fixture for the name tables and error helpers; it declares only param(), and the monitor_,
// frontEnd_ and message() used by the tests are not declared here.
class APMEventNamesTest : public eventtest::EventTest {
protected:
    // Returns the plain value stored under a name, or nullopt when the name is absent, so one
    // EXPECT_EQ checks both whether the parameter exists and what it holds.
    static std::optional<rt::Value> param(const APMParameters& parameters, const std::string& name) {
        auto it = parameters.find(name);
        if (it == parameters.end()) return std::nullopt;
        return it->second.value();
    }
};

TEST_F(APMEventNamesTest, TheInternalNamesAreTheInverseOfThePublicOnes) {
    const auto& publicNames = APMPublicToInternalEventNames();
    const auto& internalNames = APMInternalToPublicEventNames();
    EXPECT_EQ(publicNames.size(), 32u);
    EXPECT_EQ(internalNames.size(), 31u);  // "_cmp" has two public spellings
    // Each internal name must lead back to a public name that maps to it. With 32 public entries
    // and 31 internal ones, exactly one internal name is reached from two public spellings, and
    // the inverse keeps only one of them.
    for (const auto& [internalName, publicName] : internalNames) {
        EXPECT_EQ(publicNames.at(publicName), internalName);
    }
    EXPECT_EQ(publicNames.at("first_open"), "_f");
    EXPECT_EQ(publicNames.at("error"), "_err");
    EXPECT_EQ(internalNames.at("_vs"), "screen_view");
    EXPECT_EQ(internalNames.at("_cmp"), "ra_campaign");
    EXPECT_EQ(APMAllowedReservedPublicEventNames(), (std::map<std::string, std::string>{{"ad_impression", "_ai"}}));
    // 25 codes spread over the keys 0 to 28, with 24 among the missing keys, so codes are looked
    // up with at() and count() and never by position.
    EXPECT_EQ(APMErrorCodeNames().size(), 25u);
    EXPECT_EQ(APMErrorCodeNames().at(0), "NoError");
    EXPECT_EQ(APMErrorCodeNames().at(1), "InvalidVUVAppID");
    EXPECT_EQ(APMErrorCodeNames().at(28), "ItemScopedCustomParameterLimitReached");
    EXPECT_EQ(APMErrorCodeNames().count(24), 0u);
}

TEST_F(APMEventNamesTest, NamePredicates) {
    EXPECT_EQ(APMIsEcommerceEvent("purchase"), true);
    EXPECT_EQ(APMIsEcommerceEvent("view_search_results"), true);
    EXPECT_EQ(APMIsEcommerceEvent("_iap"), false);
    EXPECT_EQ(APMIsStandardItemParameter("item_category5"), true);
    EXPECT_EQ(APMIsStandardItemParameter("item_category6"), false);
    for (const char* name : {"ecommerce_purchase", "_f", "_iap", "purchase", "refund"}) {
        EXPECT_TRUE(APMIsPurchaseEventName(name)) << name;
    }
    EXPECT_FALSE(APMIsPurchaseEventName("add_to_cart"));
    // The check is on the internal spelling: "_err" counts as an error event, while the public
    // spelling "error" does not.
    EXPECT_FALSE(APMIsNotErrorEventName("_err"));
    EXPECT_TRUE(APMIsNotErrorEventName("error"));

    EXPECT_TRUE(APMIsPublicName("level_up"));
    EXPECT_FALSE(APMIsPublicName("_e"));
    // Valid names and names that are merely internal report nothing. Only an empty name (18003) or
    // a value that is not a string (18002) is reported.
    EXPECT_TRUE(monitor_->reports.empty());
    EXPECT_FALSE(APMIsPublicName(""));
    EXPECT_EQ(message(18003), "Cannot check the name. Name is empty");
    EXPECT_FALSE(APMIsPublicName(rt::Value(1)));
    EXPECT_EQ(message(18002), "Cannot check the name. Name is not a string");

    // "_sc" marks screen parameters, but the origin parameter "_o" does not.
    EXPECT_FALSE(APMHasScreenParameters({{"_o", APMValue::initWithInt64(1)}}));
    EXPECT_TRUE(APMHasScreenParameters({{"_sc", APMValue::initWithInt64(1)}}));
}

TEST_F(APMEventNamesTest, ErrorEventsGoToTheFrontEnd) {
    // Code 0 means no error, so neither function sends an event.
    APMLogErrorEvent(0);
    APMLogErrorEventWithNameAndValue(0, "x", 40, nullptr);
    EXPECT_TRUE(frontEnd_->events.empty());

    // A code with no name is sent as an "_err" event from origin "auto" that carries only the
    // "_err" parameter.
    APMLogErrorEvent(9);
    ASSERT_EQ(frontEnd_->events.size(), 1u);
    EXPECT_EQ(frontEnd_->events[0].origin, "auto");
    EXPECT_EQ(frontEnd_->events[0].name, "_err");
    EXPECT_EQ(frontEnd_->events[0].parameters, (APMParameters{{"_err", APMValue::initWithInt64(9)}}));

    struct Case {
        std::int64_t code;
        rt::Value name;
        std::optional<rt::Value> value;
        std::string errorName;
        std::optional<std::int64_t> errorLength;
    };
    const std::vector<Case> cases = {
        // The value's length counts when it is above the limit, or for codes 4 and 7.
        {2, "bad name", rt::Value("bad name"), "bad name", {}},
        {2, repeat("n", 41), rt::Value(repeat("n", 41)), repeat("n", 40) + "...", 41},
        {4, "p", rt::Value("short"), "p", 5},
        {7, "prop", rt::Value("v"), "prop", 1},
        {13, "first_open", std::nullopt, "first_open", {}},
        {4, "p", rt::Value(rt::Value::Array{1, 2, 3}), "p", 3},
        {4, "p", rt::Value(2.5), "p", 0},
        {3, rt::Value(), std::nullopt, "(nil)", {}},
        {3, rt::Value(12), std::nullopt, "NSNumber", {}},
    };
    // The captured events are cleared on each pass so that exactly one event is inspected. For
    // example, code 2 with a 41-character name gives _ev as 40 "n" plus "..." with _el 41; code 4
    // with a three-element array gives _el 3, and with 2.5 it gives _el 0.
    for (const auto& c : cases) {
        frontEnd_->events.clear();
        // The value is passed by pointer, and null means no value. In that case no _el is written
        // unless the rule for the code adds one.
        APMLogErrorEventWithNameAndValue(c.code, c.name, 40, c.value ? &*c.value : nullptr);
        ASSERT_EQ(frontEnd_->events.size(), 1u);
        const auto& parameters = frontEnd_->events[0].parameters;
        EXPECT_EQ(param(parameters, "_err"), rt::Value(c.code)) << c.errorName;
        EXPECT_EQ(param(parameters, "_ev"), rt::Value(c.errorName));
        // An empty errorLength means _el must be missing altogether, not zero.
        EXPECT_EQ(param(parameters, "_el"), c.errorLength ? std::optional<rt::Value>(*c.errorLength) : std::nullopt)
            << c.errorName;
    }
}

TEST_F(APMEventNamesTest, ErrorParametersAreNeverOverwritten) {
    APMParameters parameters;
    // The first call writes _err 3 and _ev "first". The second call, the code-only helper and the
    // name-only helper all find these keys already present and leave both unchanged.
    APMAddErrorToParameters(parameters, 3, "first", 40, nullptr);
    APMAddErrorToParameters(parameters, 4, "second", 40, nullptr);
    APMAddErrorCodeIfAbsent(parameters, 5);
    APMAddErrorNameAndValue(parameters, "third", 40, nullptr);
    EXPECT_EQ(parameters, (APMParameters{{"_err", APMValue::initWithInt64(3)},
                                         {"_ev", APMValue(APMValueType::String, rt::Value("first"))}}));

    // A length alone also blocks a later name, and a code alone a later error.
    APMParameters lengthOnly{{"_el", APMValue::initWithInt64(2)}};
    APMAddErrorNameAndValue(lengthOnly, "x", 40, nullptr);
    EXPECT_EQ(lengthOnly.size(), 1u);
    APMParameters codeOnly{{"_err", APMValue::initWithInt64(2)}};
    APMAddErrorToParameters(codeOnly, 4, "x", 40, nullptr);
    EXPECT_EQ(codeOnly.size(), 1u);

    // Each case maps an array failure code to the error code it writes and the name in _ev.
    struct ArrayCase {
        int failure;
        std::optional<std::int64_t> error;
        std::string errorName;
    };
    // 10 writes 21 with the event name. 11, 12 and 13 write 20, 17 and 22 with the parameter name.
    // 14 and 0 write nothing.
    for (const auto& c : std::vector<ArrayCase>{{10, 21, "level_up"}, {11, 20, "products"}, {12, 17, "products"},
                                                {13, 22, "products"}, {14, {}, ""}, {0, {}, ""}}) {
        APMParameters errors;
        APMAddArrayErrorToParameters(errors, c.failure, "products", "level_up");
        EXPECT_EQ(param(errors, "_err"), c.error ? std::optional<rt::Value>(*c.error) : std::nullopt) << c.failure;
        if (c.error) {
            EXPECT_EQ(param(errors, "_ev"), rt::Value(c.errorName)) << c.failure;
        }
    }
}

TEST_F(APMEventNamesTest, NamesAreTrimmedInCharacters) {
    const std::string wide = "\xF0\x9D\x92\x9C";  // one character, four bytes
    // The limit counts characters, not bytes: 41 four-byte characters become 40 characters plus
    // "...", while exactly 40 stay as they are.
    EXPECT_EQ(APMTrimmedString(repeat(wide, 41), 40), repeat(wide, 40) + "...");
    EXPECT_EQ(APMTrimmedString(repeat(wide, 40), 40), repeat(wide, 40));
    EXPECT_EQ(APMTrimmedString("e\xCC\x81" "abc", 2), "e\xCC\x81...");  // a combining mark is a character
    EXPECT_EQ(APMTrimmedString("", 0), "");
    // 3 four-byte characters plus 2 ASCII characters make 5 characters, not 14 bytes.
    EXPECT_EQ(apm_UTF32Length(repeat(wide, 3) + "ab"), 5u);
    EXPECT_FALSE(apm_UTF32Length("\xC0\xAF"));  // an overlong encoding is no text
    // Bytes that are not UTF-8 come out as a text all the same.
    const std::string repaired = APMTrimmedString("ab\xFF" "cd", 3);
    // The invalid byte becomes a three-byte replacement sequence that counts as one character.
    // With a limit of 3, "ab" plus that character fill the limit, and "..." replaces "cd".
    EXPECT_EQ(repaired, "ab\xEF\xBF\xBD...");
    EXPECT_TRUE(APMIsValidUTF8(repaired));

    APMParameters parameters;
    // Names for _ev are repaired in the same way, and the repair is reported under code 18001.
    APMAddErrorNameAndValue(parameters, "x\xFFy", 40, nullptr);
    EXPECT_EQ(param(parameters, "_ev"), rt::Value("x\xEF\xBF\xBDy"));
    EXPECT_EQ(message(18001), "Trimmed UTF32 string was nil");
}

}  // namespace
