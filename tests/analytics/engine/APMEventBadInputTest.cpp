// Hostile parameter dictionaries: huge texts, many parameters, bytes that
// are not UTF-8, NULs and items nested in items. Each answer is checked
// against the rules, so nothing the rules refuse is kept.

#include "APMEventTestSupport.h"
#include "analytics/engine/APMDataTypeValidator.h"
#include "analytics/engine/APMEvent.h"
#include "analytics/engine/APMUTF32String.h"
#include "analytics/proto/APMPBMessages.h"

namespace {

using eventtest::repeat;
using D = rt::Value::Dictionary;
using A = rt::Value::Array;

constexpr std::size_t kOneMegabyte = 1 << 20;

class APMEventBadInputTest : public eventtest::EventTest {
protected:
    static std::shared_ptr<APMEvent> make(const std::string& name, const D& parameters, bool isPublic = true) {
        return APMEvent::initWithOrigin("app", isPublic, name, 1, 0, APMParameterObjectsFromDictionary(parameters));
    }
    static std::optional<rt::Value> param(const APMEvent& event, const std::string& name) {
        auto it = event.parameters().find(name);
        if (it == event.parameters().end()) return std::nullopt;
        return it->second.value();
    }

    // What every sanitised event holds: valid names, texts that are UTF-8
    // and within the internal limit, items only as one level of dictionaries.
    static void expectWithinTheRules(const APMEvent& event) {
        for (const auto& [name, value] : event.parameters()) {
            EXPECT_TRUE(APMDataTypeValidator::isValidInternalEventParameterName(name, nullptr)) << name;
            if (auto text = value.stringValue()) {
                const auto length = apm_UTF32Length(*text);
                ASSERT_TRUE(length) << name;
                EXPECT_LE(*length, 256u + 3u) << name;
            }
            if (const auto* items = value.arrayValue()) {
                EXPECT_LE(items->size(), 200u);
                for (const auto& item : *items) {
                    ASSERT_TRUE(item.asDictionary());
                    for (const auto& [childName, child] : *item.asDictionary()) {
                        EXPECT_FALSE(child.asArray()) << childName;
                        EXPECT_FALSE(child.asDictionary()) << childName;
                        EXPECT_TRUE(APMDataTypeValidator::isValidInternalEventParameterName(childName, nullptr));
                    }
                }
            }
        }
    }
};

TEST_F(APMEventBadInputTest, OneMegabyteTexts) {
    const std::string huge = repeat("\xE2\x82\xAC", kOneMegabyte / 3 + 1);  // euro signs
    const std::size_t characters = kOneMegabyte / 3 + 1;
    auto value = make("level_up", {{"huge", huge}, {"ok", 1}});
    ASSERT_TRUE(value);
    EXPECT_FALSE(param(*value, "huge"));
    EXPECT_EQ(param(*value, "_err"), rt::Value(4));
    EXPECT_EQ(param(*value, "_el"), rt::Value(static_cast<long long>(characters)));
    expectWithinTheRules(*value);

    auto name = make("level_up", {{huge, 1}});
    ASSERT_TRUE(name);
    EXPECT_EQ(param(*name, "_err"), rt::Value(3));
    EXPECT_EQ(param(*name, "_ev"), rt::Value(repeat("\xE2\x82\xAC", 40) + "..."));
    EXPECT_EQ(param(*name, "_el"), rt::Value(static_cast<long long>(characters)));
    expectWithinTheRules(*name);

    EXPECT_FALSE(make(huge, {}, false));
    EXPECT_FALSE(APMEvent::initWithOrigin(huge, false, "_e", 1, 0, APMParameters{}));

    // An engine event that is neither public nor internal-like keeps long
    // values, but its error name is still trimmed.
    auto engine = make("_e", {{"_ev", huge}}, false);
    EXPECT_EQ(param(*engine, "_ev"), rt::Value(repeat("\xE2\x82\xAC", 256) + "..."));
    expectWithinTheRules(*engine);
}

TEST_F(APMEventBadInputTest, TenThousandParameters) {
    D many;
    for (int i = 0; i < 10000; ++i) many.emplace("p" + std::to_string(10000 + i), i);
    auto event = make("level_up", many);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->parameters().size(), 25u + 2u);  // the first 25, "_o" and "_err"
    EXPECT_TRUE(param(*event, "p10024"));
    EXPECT_FALSE(param(*event, "p10025"));
    EXPECT_EQ(param(*event, "_err"), rt::Value(5));

    D refused;
    for (int i = 0; i < 10000; ++i) refused.emplace("bad name " + std::to_string(i), i);
    auto none = make("level_up", refused);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->parameters().size(), 3u);  // "_o", "_err", "_ev"
    EXPECT_EQ(param(*none, "_ev"), rt::Value("bad name 0"));

    A items;
    for (int i = 0; i < 10000; ++i) items.emplace_back(D{{"index", i}});
    auto purchase = make("purchase", {{"items", rt::Value(items)}});
    EXPECT_EQ(purchase->parameters().at("items").arrayValue()->size(), 200u);
    EXPECT_EQ(param(*purchase, "_err"), rt::Value(17));
}

TEST_F(APMEventBadInputTest, BytesThatAreNotUTF8AndEmbeddedNULs) {
    auto event = make("level_up", {{"v\xFF", 1},
                                   {"text", "ab\xC3"},
                                   {std::string("n\0m", 3), 2},
                                   {"nul", std::string("a\0b", 3)},
                                   {"ok", "fine"}});
    ASSERT_TRUE(event);
    EXPECT_FALSE(param(*event, "text"));
    EXPECT_FALSE(param(*event, "v\xFF"));
    EXPECT_FALSE(param(*event, std::string("n\0m", 3)));
    // A NUL is a character of a text value, kept as it is.
    EXPECT_EQ(param(*event, "nul"), rt::Value(std::string("a\0b", 3)));
    EXPECT_EQ(param(*event, "ok"), rt::Value("fine"));
    // The first refused name, in name order, is "n\0m".
    EXPECT_EQ(param(*event, "_err"), rt::Value(3));
    EXPECT_EQ(param(*event, "_ev"), rt::Value(std::string("n\0m", 3)));
    expectWithinTheRules(*event);

    auto badName = make("level_up", {{"\xFF\xFE", 1}});
    EXPECT_EQ(param(*badName, "_ev"), rt::Value("\xEF\xBF\xBD\xEF\xBF\xBD"));
    expectWithinTheRules(*badName);

    EXPECT_FALSE(make("level\xFF", {}));
    EXPECT_FALSE(APMEvent::initWithOrigin("ap\xFFp", false, "_e", 1, 0, APMParameters{}));
}

TEST_F(APMEventBadInputTest, ItemsNestedInItems) {
    // Three levels deep: only the first level is kept, as dictionaries of scalars.
    const rt::Value deepest(A{rt::Value(D{{"item_id", "c"}})});
    const rt::Value middle(A{rt::Value(D{{"item_id", "b"}, {"items", deepest}})});
    const rt::Value top(A{rt::Value(D{{"item_id", "a"}, {"items", middle}, {"more", middle}}),
                          rt::Value(A{rt::Value(D{{"item_id", "x"}})}), rt::Value(D{{"nested", rt::Value(D{})}})});
    auto event = make("purchase", {{"items", top}});
    ASSERT_TRUE(event);
    const auto& items = *event->parameters().at("items").arrayValue();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], rt::Value(D{{"item_id", "a"}, {"_err", 22}, {"_ev", "items"}}));
    EXPECT_EQ(items[1], rt::Value(D{}));  // its one value was of no supported type
    EXPECT_EQ(param(*event, "_err"), rt::Value(4));
    EXPECT_EQ(param(*event, "_ev"), rt::Value("items[1]"));
    expectWithinTheRules(*event);

    // Typed arrays in the parameters are kept as given (they were checked
    // when first made), but the wire message still carries one level only.
    auto copy = event->copy();
    EXPECT_EQ(copy->parameters(), event->parameters());
    auto typed = APMEvent::initWithOrigin(
        "app", false, "_x", 1, 0,
        APMParameters{{"items", APMValue(APMValueType::Array, rt::Value(A{rt::Value(D{{"deep", middle}})}))}});
    ASSERT_TRUE(typed);
    EXPECT_TRUE(typed->protoEvent());
    EXPECT_EQ(monitor_->find(16007)->message, "Nested params cannot have more than 1 level. Event name, param name");
}

}  // namespace
