// Audience results travel in the bundles the bundler writes: raw events and
// the stored user properties are evaluated against the stored audiences,
// and each bundle carries every audience's bits, with the previous ones
// when they changed. Checked in the decoded queue rows.

#include "AudienceTestSupport.h"
#include "BundlingTestSupport.h"
#include "analytics/engine/APMAudience.h"
#include "analytics/engine/APMAudienceResultData.h"
#include "analytics/proto/APMPBSlots.h"
#include "analytics/storage/APMUserAttribute.h"

using namespace bundlingtest;

namespace {

using audiencetest::EventSpec;
using audiencetest::Number;
using audiencetest::Text;
using audiencetest::Value;
using Words = std::vector<std::uint64_t>;

class AudienceBundlingTest : public BundlingTest {
protected:
    void define(const std::vector<std::shared_ptr<APMPBAudience>>& audiences) {
        bool stored = false;
        auto m = measurement_;
        m->scheduler()->scheduleOnWorkerQueueBlockID("test", [&] {
            stored = m->audience()->updateAudiences(
                std::vector<std::shared_ptr<NANOMessageBase>>(audiences.begin(), audiences.end()));
        });
        drain();
        ASSERT_TRUE(stored);
    }

    // Metadata whose user properties hold one text property; the bundles of
    // its raw events carry it.
    std::int64_t metadataWithProperty(const std::string& name, const std::string& value) {
        auto attribute = APMUserAttribute::initWithOrigin("app", name, *APMValue::initWithString(rt::Value(value)), 1);
        EXPECT_TRUE(attribute);
        auto bundle = metadata(kAppID);
        std::vector<APMPBObject> properties{std::shared_ptr<NANOMessageBase>(attribute->protoUserAttribute())};
        APMPBSetRepeated(bundle.get(), APMBundleSlot::kUserAttributes, &properties);
        return storeMetadata(*bundle);
    }

    static std::vector<std::shared_ptr<NANOMessageBase>> resultsOf(const APMPBMeasurementBundle& bundle) {
        return APMPBGetRepeatedMessages(&bundle, APMBundleSlot::kAudienceEvaluationResults,
                                        &APMPBAudienceLeafFilterResult::messageClass());
    }
    static Words wordsOf(const NANOMessageBase& leaf, std::int32_t dataSlot, std::int32_t wordsSlot) {
        auto data = APMPBGetMessage<APMPBResultData>(&leaf, dataSlot);
        return APMAudienceResultData::words(data.get(), wordsSlot);
    }
};

TEST_F(AudienceBundlingTest, EachBundleCarriesTheAudienceBitsOfItsEventsAndProperties) {
    const std::int64_t withTier = metadataWithProperty("tier", "gold");
    define({audiencetest::audience(
        11,
        {{0, "shop", {{.number = Number{audiencetest::kGreater, "10"}, .parameter = "cost"}}},
         {1, "shop", {}, Number{audiencetest::kGreater, "1"}}},
        {{.id = 2, .name = "tier", .filter = Value{.text = Text{audiencetest::kExact, "GOLD"}}}})});

    // The first purchase is cheap and the first of its name; the second is
    // neither. Then the bundle's user property matches.
    insert(event("shop", kBeforeTheHour - 100, {{"cost", integer(5)}}), withTier);
    insert(event("shop", kBeforeTheHour - 99, {{"cost", integer(20)}}), withTier);
    ASSERT_TRUE(bundle());
    auto rows = queue();
    ASSERT_EQ(rows.size(), 1u);
    auto results = resultsOf(*rows[0].bundle);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(APMPBGetInt32(results[0].get(), 0), 11);
    EXPECT_EQ(wordsOf(*results[0], 1, APMResultDataSlot::kStatus), (Words{0b111}));
    EXPECT_EQ(wordsOf(*results[0], 1, APMResultDataSlot::kResults), (Words{0b111}));
    EXPECT_FALSE(APMPBHasField(results[0].get(), 2));
    EXPECT_TRUE(APMPBGetBool(results[0].get(), 3));

    // Nothing changes with a later cheap purchase: the next bundle reports
    // the same bits against the last bundle's, without repeating them.
    // (A bundle deletes the metadata its run no longer needs: store it again.)
    insert(event("shop", kBeforeTheHour - 50, {{"cost", integer(1)}}), metadataWithProperty("tier", "gold"));
    ASSERT_TRUE(bundle());
    rows = queue();
    ASSERT_EQ(rows.size(), 2u);
    results = resultsOf(*rows[1].bundle);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(wordsOf(*results[0], 1, APMResultDataSlot::kResults), (Words{0b111}));
    EXPECT_FALSE(APMPBHasField(results[0].get(), 2));
    EXPECT_FALSE(APMPBGetBool(results[0].get(), 3));
}

// A bundle with a session start first clears the session-scoped results;
// the events of that bundle then evaluate them afresh.
TEST_F(AudienceBundlingTest, ASessionStartClearsSessionScopedFiltersBeforeItsEvents) {
    define({audiencetest::audience(
        12, {{.id = 0, .name = "shop", .count = Number{audiencetest::kGreater, "1"}, .sessionScoped = true},
             {.id = 1, .name = "view"}})});
    insert("shop", kBeforeTheHour - 100);
    insert("shop", kBeforeTheHour - 99);
    insert("view", kBeforeTheHour - 98);
    ASSERT_TRUE(bundle());
    auto results = resultsOf(*queue()[0].bundle);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(wordsOf(*results[0], 1, APMResultDataSlot::kResults), (Words{0b11}));

    // The new session's first purchase: its session count is 1, not above 1.
    insert("_s", kBeforeTheHour - 50);
    insert("shop", kBeforeTheHour - 49);
    ASSERT_TRUE(bundle());
    results = resultsOf(*queue()[1].bundle);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(wordsOf(*results[0], 1, APMResultDataSlot::kStatus), (Words{0b11}));
    EXPECT_EQ(wordsOf(*results[0], 1, APMResultDataSlot::kResults), (Words{0b10}));
    // Changed since the last bundle: the previous bits come along.
    EXPECT_EQ(wordsOf(*results[0], 2, APMResultDataSlot::kResults), (Words{0b11}));
}

}  // namespace
