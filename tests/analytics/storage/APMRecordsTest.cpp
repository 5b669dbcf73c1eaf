/*
 * Unit tests for the in-memory record types built on APMValue. They cover value construction and
 * tagging, daily counters, counters that wrap at INT_MAX, records that consult the installed
 * engine's validators, and the sequence-timestamp cache with its wire messages. Failures are
 * observed through monitor_ reports. Some tests clear the reports between steps, so each
 * expectation on codes covers only the calls made since the last clear.
 */
#include <climits>

#include "StorageTestSupport.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBSequenceFilterResultTimestamp.h"
#include "analytics/proto/APMPBUserAttribute.h"
#include "analytics/storage/APMAppMetadata.h"
#include "analytics/storage/APMDailyCounts.h"
#include "analytics/storage/APMEventAggregates.h"
#include "analytics/storage/APMSequenceTimestampsCache.h"
#include "analytics/storage/APMUserAttribute.h"
#include "analytics/foundation/APMValue.h"

namespace {

using storagetest::StorageTest;
using APMRecordsTest = StorageTest;

// A subclass that inherits APMValue's constructors. ValueReadersEqualityAndCopy uses it to show
// that equality tells it apart from a plain value, while its copy() compares equal.
class PublicValue : public APMValue {
public:
    using APMValue::APMValue;
};

// Each case gives an object, whether arrays are allowed, and the expected type, or nullopt when no
// value should come back.
TEST_F(APMRecordsTest, ValueFromObject) {
    struct Case {
        rt::Value object;
        bool allowArray;
        std::optional<APMValueType> type;
    };
    // Doubles map to Double, and both integers and booleans map to Int64. Strings map to String,
    // and arrays map to Array only when allowArray is set. Dictionaries, bytes and disallowed
    // arrays give nothing.
    const std::vector<Case> cases = {
        {rt::Value(3.0), false, APMValueType::Double},
        {rt::Value(3), false, APMValueType::Int64},
        {rt::Value(true), false, APMValueType::Int64},
        {rt::Value("s"), false, APMValueType::String},
        {rt::Value(rt::Value::Array{rt::Value(1)}), false, std::nullopt},
        {rt::Value(rt::Value::Array{rt::Value(1)}), true, APMValueType::Array},
        {rt::Value(rt::Value::Dictionary{}), true, std::nullopt},
        {rt::Value(rt::Value::Bytes{1}), false, std::nullopt},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so a refusal must report exactly one code, 35001, and an accepted
        // value none.
        monitor_->reports.clear();
        auto value = APMValue::valueFromObject(c.object, c.allowArray);
        ASSERT_EQ(value.has_value(), c.type.has_value()) << c.object.toJSON();
        if (value) {
            EXPECT_EQ(value->valueType(), *c.type) << c.object.toJSON();
            EXPECT_TRUE(monitor_->reports.empty());
        } else {
            EXPECT_EQ(monitor_->codes(), std::vector<std::int64_t>{35001});
        }
    }
    monitor_->reports.clear();
    // An absent object is refused with a different code, 35000.
    EXPECT_FALSE(APMValue::valueFromObject(std::optional<rt::Value>(), false));
    EXPECT_EQ(monitor_->codes(), std::vector<std::int64_t>{35000});
    EXPECT_FALSE(APMValue::initWithString(rt::Value(1)));
    EXPECT_FALSE(APMValue::initWithArray(std::nullopt));
    // The list grows across the three calls: 35000 from the absent object, then 35003 from
    // initWithString given a non-string, then 35004 from initWithArray given nothing.
    EXPECT_EQ(monitor_->codes(), (std::vector<std::int64_t>{35000, 35003, 35004}));
}

TEST_F(APMRecordsTest, ValueReadersEqualityAndCopy) {
    // Readers do not convert between types. A Double 3 gives int64Value 0, an Int64 3 gives
    // doubleValue 0.0, and stringValue gives nothing for a non-string.
    const APMValue d = APMValue::initWithDouble(3);
    const APMValue i = APMValue::initWithInt64(3);
    // The same number under different types is not equal, so equality compares the type as well as
    // the payload.
    EXPECT_FALSE(d == i);
    EXPECT_EQ(d.int64Value(), 0);
    EXPECT_EQ(i.doubleValue(), 0.0);
    EXPECT_FALSE(i.stringValue());
    EXPECT_EQ(i.int64Value(), 3);
    EXPECT_EQ(*APMValue::initWithString(rt::Value("x"))->stringValue(), "x");
    EXPECT_TRUE(i == APMValue::initWithInt64(3));
    EXPECT_EQ(i.hash(), APMValue::initWithInt64(3).hash());

    const PublicValue sub(APMValueType::Int64, rt::Value(3));
    // The subclass value holds the same type and payload, yet it is not equal to i; its copy is.
    EXPECT_FALSE(i == sub);
    EXPECT_TRUE(sub.copy() == i);

    // A copy is tagged by what it holds.
    const APMValue mistagged = APMValue::initWithValueType(APMValueType::Array, rt::Value("text"));
    EXPECT_EQ(mistagged.copy().valueType(), APMValueType::String);
}

TEST_F(APMRecordsTest, DailyCounts) {
    // The first argument is the day (100); the other six are starting counts.
    APMDailyCounts counts(100, 1, 2, 3, 4, 5, 6);
    // Day 101 differs from 100, so all counts restart before this increment. That is why
    // conversions, all events and public each read 1, not their starting value plus one, and the
    // error and realtime counts read 0.
    counts.incrementCountsForCurrentDay(101, true, true);
    EXPECT_EQ(counts.day(), 101);
    EXPECT_EQ(counts.conversionsCount(), 1);
    EXPECT_EQ(counts.allEventsCount(), 1);
    EXPECT_EQ(counts.publicEventsCount(), 1);
    EXPECT_EQ(counts.errorEventsCount(), 0);
    EXPECT_EQ(counts.realtimeCount(), 0);
    EXPECT_EQ(counts.dcuRealtimeCount(), 0);

    // The public count stays 1 because both flags are false here. The all-events count goes from 1
    // to 7 through this increment of 5 and the other calls on the same day.
    counts.incrementCountsForCurrentDay(101, false, false, 5);
    counts.incrementErrorEventsCountForCurrentDay(101);
    counts.incrementRealtimeCountsForCurrentDay(101);
    counts.incrementDCURealtimeCountsForCurrentDay(101);
    EXPECT_EQ(counts.allEventsCount(), 7);
    EXPECT_EQ(counts.publicEventsCount(), 1);
    EXPECT_EQ(counts.errorEventsCount(), 1);
    EXPECT_EQ(counts.realtimeCount(), 1);
    EXPECT_EQ(counts.dcuRealtimeCount(), 1);

    APMDailyCounts empty(1, 0, 0, 0, 0, 0, 0);
    // Decrementing a zero count leaves it at zero instead of going negative.
    empty.decrementAllEventsCount();
    EXPECT_EQ(empty.allEventsCount(), 0);
}

TEST_F(APMRecordsTest, CountersWrapAtTheLargestIndex) {
    // A negative bundle index is refused and reports 4000.
    EXPECT_FALSE(APMAppMetadata::initWithLastBundleIndex(-1, 0, 0));
    EXPECT_EQ(monitor_->codes(), std::vector<std::int64_t>{4000});
    auto metadata = APMAppMetadata::initWithLastBundleIndex(INT_MAX, 1, 2);
    // Incrementing from INT_MAX wraps to 0, with report 4001 at level 5, instead of overflowing.
    metadata->incrementLastBundleIndex();
    EXPECT_EQ(metadata->lastBundleIndex(), 0);
    EXPECT_EQ(monitor_->reports.back().code, 4001);
    EXPECT_EQ(monitor_->reports.back().level, 5);

    // Both the lifetime and bundle counts start at INT_MAX, so each increment below wraps to 0.
    auto aggregates = APMEventAggregates::initWithName("_e", INT_MAX, INT_MAX, 1, 10);
    ASSERT_TRUE(aggregates);
    EXPECT_EQ(aggregates->lastSamplingRate(), 1);
    EXPECT_FALSE(aggregates->lastSampledComplexEventID());
    aggregates->incrementLifetimeCount();
    aggregates->incrementCurrentBundleCount();
    aggregates->incrementCurrentSessionCount();
    EXPECT_EQ(aggregates->lifetimeCount(), 0);
    EXPECT_EQ(aggregates->currentBundleCount(), 0);
    // The session count has no wrap here: it only rises by one, to 2.
    EXPECT_EQ(aggregates->currentSessionCount(), 2);
    // Nothing was cleared, so the list holds every report since the test began: the two metadata
    // codes, then 17001 and 17002 from the two wrapped counts.
    EXPECT_EQ(monitor_->codes(), (std::vector<std::int64_t>{4000, 4001, 17001, 17002}));
    // A negative count in the constructor is refused and reports 17000.
    EXPECT_FALSE(APMEventAggregates::initWithName("_e", 1, -1, 0, 0));
    EXPECT_EQ(monitor_->reports.back().code, 17000);
}

// Refuses the name "bad" for both attributes and events, and any array as an attribute value;
// everything else passes.
class RefusingEngine : public storagetest::TestEngine {
public:
    bool isValidInternalUserAttributeName(const std::string& name, int*) const override { return name != "bad"; }
    bool isValidInternalUserAttributeValue(const APMValue& value, const std::string&, int*) const override {
        return !value.isArray();
    }
    bool isValidInternalEventName(const std::string& name, int*) const override { return name != "bad"; }
};

// Installs the refusing engine so that each record constructor's validation runs through it.
TEST_F(APMRecordsTest, RecordsAskTheEngineValidator) {
    storagetest::TestEngine::install(std::make_shared<RefusingEngine>());
    EXPECT_FALSE(APMUserAttribute::initWithOrigin("app", "bad", APMValue::initWithInt64(1), 0));
    EXPECT_FALSE(APMUserAttribute::initWithOrigin("app", "ok", *APMValue::initWithArray(rt::Value(rt::Value::Array{})), 0));
    EXPECT_FALSE(APMEventAggregates::initWithName("bad", 0, 0, 0, 0));
    // A refusal by the engine's validators adds no monitor report.
    EXPECT_TRUE(monitor_->reports.empty());

    auto attribute = APMUserAttribute::initWithOrigin("auto", "_fot", APMValue::initWithDouble(1.0), 1.5);
    ASSERT_TRUE(attribute);
    EXPECT_FALSE(attribute->isPublic());
    // Seconds become milliseconds: 1.5 s gives 1500.
    EXPECT_EQ(attribute->lastSetTimestampMilliseconds(), 1500);
    // The attribute with origin "app" is public, while the "auto" attribute "_fot" is not.
    EXPECT_TRUE(APMUserAttribute::initWithOrigin("app", "color", APMValue::initWithInt64(1), -0.0019)->isPublic());

    // The wire message carries the time in milliseconds and the value in the
    // field of its kind.
    auto message = attribute->protoUserAttribute();
    ASSERT_TRUE(message);
    // Field 0 holds the millisecond time, field 1 the name, field 2 a string value, field 3 an
    // integer value and field 5 a double value. Only the field matching the value's type is set.
    EXPECT_EQ(APMPBGetInt64(message.get(), 0), 1500);
    EXPECT_EQ(APMPBGetString(message.get(), 1), "_fot");
    EXPECT_EQ(APMPBGetDouble(message.get(), 5), 1.0);
    EXPECT_FALSE(APMPBHasField(message.get(), 2));
    EXPECT_FALSE(APMPBHasField(message.get(), 3));
    auto integer = APMUserAttribute::initWithOrigin("app", "n", APMValue::initWithInt64(-9), 2)->protoUserAttribute();
    EXPECT_EQ(APMPBGetInt64(integer.get(), 3), -9);
    EXPECT_FALSE(APMPBHasField(integer.get(), 5));
    auto text = APMUserAttribute::initWithOrigin("app", "s", *APMValue::initWithString(rt::Value("v")), 2)->protoUserAttribute();
    EXPECT_EQ(APMPBGetString(text.get(), 2), "v");
    // -0.0019 s is -1.9 ms, which comes out as -1. The conversion drops the fraction toward zero;
    // it does not floor (which would give -2).
    EXPECT_EQ(APMUserAttribute::initWithOrigin("app", "c", APMValue::initWithInt64(1), -0.0019)->lastSetTimestampMilliseconds(), -1);
}

TEST_F(APMRecordsTest, SequenceTimestamps) {
    // The cache needs an audience ID; without one no cache is made.
    EXPECT_FALSE(APMSequenceTimestampsCache::initWithAudienceID(std::nullopt));
    auto cache = APMSequenceTimestampsCache::initWithAudienceID(4);
    ASSERT_TRUE(cache);
    cache->addEventFilterTimestamp(10.2, 1);
    // A second timestamp of 10.7 after 10.2 is not stored, and nothing is reported.
    cache->addEventFilterTimestamp(10.7, 1);
    EXPECT_EQ(cache->sequenceTimestampsForFilterID(1), std::vector<double>{10.2});
    EXPECT_TRUE(monitor_->reports.empty());
    // An earlier timestamp (9.0 after 10.2) is appended in arrival order and reports 42000.
    cache->addEventFilterTimestamp(9.0, 1);
    EXPECT_EQ(cache->sequenceTimestampsForFilterID(1), (std::vector<double>{10.2, 9.0}));
    EXPECT_EQ(monitor_->codes(), std::vector<std::int64_t>{42000});

    cache->setUserPropertyTimestamp(20, 0);
    // A user property keeps a single timestamp: 15 replaces 20, and moving back in time reports
    // 42001.
    cache->setUserPropertyTimestamp(15, 0);
    EXPECT_EQ(cache->sequenceTimestampsForFilterID(0), std::vector<double>{15});
    EXPECT_EQ(monitor_->reports.back().code, 42001);
    // A timestamp without a filter ID is ignored. Lookups for a missing ID, or for an unknown one
    // such as 9, give nothing.
    cache->addEventFilterTimestamp(1, std::nullopt);
    EXPECT_FALSE(cache->sequenceTimestampsForFilterID(std::nullopt));
    EXPECT_FALSE(cache->sequenceTimestampsForFilterID(9));

    // One message per filter, ordered by filter ID, so filter 0 comes before filter 1.
    const auto messages = cache->sequenceFilterResultTimestamps();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(APMPBGetInt32(messages[0].get(), 0), 0);
    EXPECT_EQ(APMPBGetInt32(messages[1].get(), 0), 1);
    auto times = APMPBGetRepeated(messages[1].get(), 1);
    ASSERT_TRUE(times);
    ASSERT_EQ(times->size(), 2u);
    // The wire holds whole numbers in ascending order: stored 10.2 and 9.0 go out as 9 then 10.
    EXPECT_EQ(std::get<rt::Value>(times->at(0)), rt::Value(9));
    EXPECT_EQ(std::get<rt::Value>(times->at(1)), rt::Value(10));
    // A cache with no timestamps produces no messages.
    EXPECT_TRUE(APMSequenceTimestampsCache::initWithAudienceID(1)->sequenceFilterResultTimestamps().empty());
}

}  // namespace
