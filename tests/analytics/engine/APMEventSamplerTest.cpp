// Sampling of the events of one bundle, with scripted and seeded rolls, and
// the sampling state it leaves in the aggregates.

#include <algorithm>

#include "BundlingTestSupport.h"

using namespace bundlingtest;

namespace {

// Used to turn a time stamp into a day index, as checked against dayOf at the end of the time-zone
// test.
constexpr double kSecondsPerDay = 86400;
// 2026-12-10 03:00:00 UTC.
constexpr double kThreeInTheMorning = 1796871600;

// Fixture that builds event messages, stores aggregates and runs APMEventSampler with a random
// source chosen by each test.
class SamplingTest : public BundlingTest {
protected:
    // Sampling enabled, "tap" sampled at the rate given.
    void sampleTapAt(std::int32_t rate, std::map<std::string, std::string> settings = {}) {
        // The sampling flag is added to the caller's settings, and only "tap" gets an event config
        // with a rate.
        settings["measurement.event_sampling_enabled"] = "1";
        auto c = config(settings);
        addEventConfig(*c, {"tap", false, false, rate});
        configure(std::move(c));
    }
    // Stored aggregates of a name, as bundling leaves them before sampling.
    void storeAggregates(const std::string& name, std::int32_t lastBundledDay) {
        auto a = APMEventAggregates::initWithName(name, 1, 1, 1, 0);
        ASSERT_TRUE(a);
        a->setLastBundledDay(lastBundledDay);
        APMError error;
        ASSERT_TRUE(database().updateEventAggregates(&*a, &error));
    }
    // An event counts as public unless its name starts with "_". The extra integer parameters are
    // added straight to the proto, which skips APMEvent's checks so that a preset "_sr" can be
    // tested.
    static std::shared_ptr<APMPBEvent> message(const std::string& name, double timestamp,
                                               const std::map<std::string, std::int64_t>& parameters = {},
                                               double previousTimestamp = 0) {
        auto made = APMEvent::initWithOrigin("app", name[0] != '_', name, timestamp, previousTimestamp,
                                             APMParameterObjects{});
        EXPECT_TRUE(made);
        // protoEvent() returns a unique owner, and release() hands the message to the shared_ptr
        // the sampler works with.
        std::shared_ptr<APMPBEvent> proto(made->protoEvent().release());
        for (const auto& [key, value] : parameters) addParameter(*proto, key, value);
        return proto;
    }
    // Each call builds a new sampler with the given random source. On failure the expectation
    // fails and an empty list is returned.
    std::vector<std::shared_ptr<APMPBEvent>> sample(const std::vector<std::shared_ptr<APMPBEvent>>& events,
                                                    APMEventSampler::RandomSource random) {
        APMEventSampler sampler(database(), measurement_->remoteConfigInstance(), std::move(random));
        APMError error;
        auto kept = sampler.sampleEvents(events, &error);
        EXPECT_TRUE(kept);
        return kept.value_or(std::vector<std::shared_ptr<APMPBEvent>>{});
    }
    std::int32_t dayOf(double timestamp) {
        // The random source is null here because only the day index is computed.
        return APMEventSampler(database(), measurement_->remoteConfigInstance(), nullptr).samplingDayIndex(timestamp);
    }
};

// A random source that ignores its argument and always returns the same roll. In these tests roll
// 0 picks an event, while rolls 1 and 3 do not.
APMEventSampler::RandomSource always(std::uint64_t roll) {
    return [roll](std::uint64_t) { return roll; };
}

TEST_F(SamplingTest, RatesOutsideTheRangeNeverSample) {
    // The test treats rate 1 like 0, negative values and values above 65535: both events pass
    // unsampled, no "_sr" is added, and 23154 is reported.
    for (std::int32_t rate : {1, 0, -3, 65536, 70000}) {
        SCOPED_TRACE(rate);
        sampleTapAt(rate);
        monitor_->reports.clear();
        // Today's day is stored as the last bundled day, so neither event opens a new day and only
        // the rate could drop them.
        storeAggregates("tap", dayOf(kBeforeTheHour));
        auto kept = sample({message("tap", kBeforeTheHour), message("tap", kBeforeTheHour + 1)}, always(1));
        ASSERT_EQ(kept.size(), 2u);
        EXPECT_EQ(parametersOf(*kept[0]).count("_sr"), 0u);
        EXPECT_TRUE(monitor_->hasCode(23154));
    }
    // The largest rate admitted does sample.
    sampleTapAt(65535);
    // With roll 1 at rate 65535 the single event is dropped, so this rate is sampled.
    EXPECT_EQ(sample({message("tap", kBeforeTheHour)}, always(1)).size(), 0u);
}

// The stored day is yesterday, so the first "tap" of today is exempt: it is kept with "_sr" 10 and
// "_efs" 1, and the nine others fail roll 3. "other" has no config and passes untouched.
TEST_F(SamplingTest, OnlyTheFirstEventOfANewDayIsKeptWhenNoRollPicks) {
    sampleTapAt(10);
    const std::int32_t today = dayOf(kBeforeTheHour);
    storeAggregates("tap", today - 1);
    std::vector<std::shared_ptr<APMPBEvent>> events;
    for (int i = 0; i < 10; ++i) events.push_back(message("tap", kBeforeTheHour + i, {{"_eid", 70 + i}}));
    events.push_back(message("other", kBeforeTheHour + 20));

    auto kept = sample(events, always(3));
    ASSERT_EQ(kept.size(), 2u);
    auto first = parametersOf(*kept[0]);
    EXPECT_EQ(kept[0], events[0]);
    EXPECT_EQ(first.at("_sr").asInt(), 10);
    EXPECT_EQ(first.at("_efs").asInt(), 1);
    // The getters index fields by proto field number minus one: 1 reads the name (field_2), and in
    // the seeded test 2 reads the time stamp (field_3).
    EXPECT_EQ(APMPBGetString(kept[1].get(), 1), "other");
    EXPECT_EQ(parametersOf(*kept[1]).count("_sr"), 0u);

    auto tap = aggregates("tap");
    ASSERT_TRUE(tap);
    EXPECT_EQ(tap->lastBundledDay(), today);
    EXPECT_EQ(tap->lastBundledTimestamp(), kBeforeTheHour);
    EXPECT_EQ(tap->lastSamplingRate(), 10);
    EXPECT_TRUE(tap->lastExemptFromSampling());
    // The dropped events carry "_eid" 71 to 79, so the last one is 79.
    EXPECT_EQ(tap->lastSampledComplexEventID(), 79) << "the last dropped event's complex-event ID";
}

TEST_F(SamplingTest, APickedEventCarriesTheRateAndMakesItsDayTheLastBundledDay) {
    sampleTapAt(4);
    const std::int32_t today = dayOf(kBeforeTheHour);
    storeAggregates("tap", today - 3);
    {
        auto a = aggregates("tap");
        a->setLastSampledComplexEventID(5);
        APMError error;
        ASSERT_TRUE(database().updateEventAggregates(&*a, &error));
    }
    // Already carrying "_sr": no second one is added.
    auto kept = sample({message("tap", kBeforeTheHour), message("tap", kBeforeTheHour + 1, {{"_sr", 99}})},
                       always(0));
    ASSERT_EQ(kept.size(), 2u);
    auto first = parametersOf(*kept[0]);
    EXPECT_EQ(first.at("_sr").asInt(), 4);
    EXPECT_EQ(first.count("_efs"), 0u);
    EXPECT_EQ(parametersOf(*kept[1]).at("_sr").asInt(), 99);
    // That event has just two parameters, "_o" and its preset "_sr", which shows no second "_sr"
    // was added.
    EXPECT_EQ(APMPBGetRepeatedMessages(kept[1].get(), 0, &APMPBEventParam::messageClass()).size(), 2u);
    EXPECT_EQ(countOf(23156), 1);

    auto tap = aggregates("tap");
    EXPECT_EQ(tap->lastBundledDay(), today);
    // After a pick, the aggregates hold the last picked event's time, the stored complex-event ID
    // is cleared and the exemption flag is false.
    EXPECT_EQ(tap->lastBundledTimestamp(), kBeforeTheHour + 1);
    EXPECT_FALSE(tap->lastSampledComplexEventID());
    EXPECT_FALSE(tap->lastExemptFromSampling());
}

// Without a last bundled day the event's previous time stamp decides whether
// it opens a new day; the account's time zone shifts the day boundary.
TEST_F(SamplingTest, TheSamplingDayFollowsThePreviousTimestampAndTheAccountTimeZone) {
    struct Case {
        const char* name;
        std::string offsetMinutes;
        double timestamp;
        double previousTimestamp;
        bool kept;
    };
    // The stored day is 0, so the previous time stamp decides. At -300 minutes, 03:00 UTC is 22:00
    // of the day before, and the previous 23:00 UTC is 18:00 of that same day, so the event is
    // dropped. At +300 minutes, 22:00 UTC moves to 03:00 the next day while 17:00 UTC stays on the
    // same day, so the event is kept.
    const std::vector<Case> cases = {
        {"previous event the same day", "0", kThreeInTheMorning, kThreeInTheMorning - 3600, false},
        {"previous event the day before", "0", kThreeInTheMorning, kThreeInTheMorning - 4 * 3600, true},
        {"no previous event", "0", kThreeInTheMorning, 0, true},
        {"03:00 UTC at -300 minutes is the day before", "-300", kThreeInTheMorning, kThreeInTheMorning - 4 * 3600,
         false},
        {"+300 minutes moves 22:00 UTC to the next day", "300", kThreeInTheMorning + 19 * 3600,
         kThreeInTheMorning + 14 * 3600, true},
        {"+300 minutes: 20:00 and 22:00 UTC are one day", "300", kThreeInTheMorning + 19 * 3600,
         kThreeInTheMorning + 17 * 3600, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sampleTapAt(10, {{"measurement.account.time_zone_offset_minutes", c.offsetMinutes}});
        storeAggregates("tap", 0);
        auto kept = sample({message("tap", c.timestamp, {}, c.previousTimestamp)}, always(1));
        EXPECT_EQ(kept.size(), c.kept ? 1u : 0u);
    }
    sampleTapAt(10, {{"measurement.account.time_zone_offset_minutes", "-300"}});
    // The offset moves the day boundary: at -300 minutes, 03:00 UTC falls into the day before the
    // UTC day.
    EXPECT_EQ(dayOf(kThreeInTheMorning), static_cast<std::int32_t>(kThreeInTheMorning / kSecondsPerDay) - 1);
}

// 2000 events at rate 10 should keep about 200, and the bounds 130 to 270 allow for chance. The
// same seed must keep the same time stamps, and another seed must keep different ones.
TEST_F(SamplingTest, ASeededSourceKeepsAboutOneInRateAndTheSameEventsEveryTime) {
    sampleTapAt(10);
    auto run = [&](std::uint64_t seed) {
        storeAggregates("tap", dayOf(kBeforeTheHour));
        std::vector<std::shared_ptr<APMPBEvent>> events;
        for (int i = 0; i < 2000; ++i) events.push_back(message("tap", kBeforeTheHour + i * 0.5));
        std::vector<std::int64_t> times;
        for (const auto& e : sample(events, APMEventSampler::seededRandomSource(seed))) {
            times.push_back(APMPBGetInt64(e.get(), 2));
            EXPECT_EQ(parametersOf(*e).at("_sr").asInt(), 10);
        }
        return times;
    };
    auto first = run(2026);
    EXPECT_GT(first.size(), 130u);
    EXPECT_LT(first.size(), 270u);
    EXPECT_EQ(run(2026), first);
    EXPECT_NE(run(7), first);
}

TEST_F(SamplingTest, AnEventWithoutANameIsDropped) {
    sampleTapAt(10);
    auto unnamed = message("tap", kBeforeTheHour);
    // Field 1 holds the name, so clearing it leaves a message with no name. The sampler drops it
    // and reports 23155 while still handling the next event.
    APMPBClearField(unnamed.get(), 1);
    auto kept = sample({unnamed, message("other", kBeforeTheHour)}, always(0));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(APMPBGetString(kept[0].get(), 1), "other");
    EXPECT_TRUE(monitor_->hasCode(23155));
}

}  // namespace
