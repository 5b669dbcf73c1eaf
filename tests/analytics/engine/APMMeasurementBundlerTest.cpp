// Raw events becoming queued bundles, checked in the database file and in
// the decoded bundles.

#include "BundlingTestSupport.h"
#include "analytics/engine/APMConsentSettingsUtil.h"
#include "analytics/proto/APMPBSlots.h"
#include "analytics/storage/APMAppMetadata.h"
#include "analytics/storage/APMDailyCounts.h"
#include "analytics/storage/APMUserAttribute.h"

using namespace bundlingtest;

namespace {

// Converts seconds to the milliseconds stored in bundles, truncating: 1.5 becomes 1500. Queue rows
// keep their endTimestamp in seconds.
std::int64_t ms(double seconds) { return static_cast<std::int64_t>(seconds * 1000); }

// A source whose every roll comes out as the given number.
APMEventSampler::RandomSource always(std::uint64_t roll) {
    // The argument passed to the source is ignored, and every call returns the same roll.
    return [roll](std::uint64_t) { return roll; };
}

TEST_F(BundlingTest, OneBundlePerClockHourWithTheRunningIndexAndThePreviousBundleTimes) {
    // A nonzero suspended-upload timestamp shows that storing a bundle resets it to 0.
    measurement_->setSuspendedUploadTimestamp(42);
    insert("shop", kBeforeTheHour);
    insert("shop", kBeforeTheHour + 1);
    insert("shop", kBeforeTheHour + 2);

    // The first bundle takes only the event at kBeforeTheHour and leaves the two after it. The
    // second call takes those two together.
    EXPECT_TRUE(bundle());
    EXPECT_EQ(measurement_->suspendedUploadTimestamp(), 0);
    EXPECT_EQ(rawEventNames(), (std::vector<std::string>{"shop", "shop"}));
    EXPECT_TRUE(bundle());
    EXPECT_TRUE(rawEventNames().empty());
    EXPECT_FALSE(bundle()) << "nothing left to bundle";

    auto rows = queue();
    ASSERT_EQ(rows.size(), 2u);
    const auto& first = *rows[0].bundle;
    EXPECT_EQ(eventNamesOf(first), (std::vector<std::string>{"shop"}));
    EXPECT_EQ(APMPBGetInt32(&first, APMBundleSlot::kBundleIndex), 1);
    EXPECT_EQ(APMPBGetInt64(&first, APMBundleSlot::kStartTimestamp), ms(kBeforeTheHour));
    EXPECT_EQ(APMPBGetInt64(&first, APMBundleSlot::kEndTimestamp), ms(kBeforeTheHour));
    EXPECT_FALSE(APMPBHasField(&first, APMBundleSlot::kPreviousStartTimestamp));
    EXPECT_FALSE(APMPBHasField(&first, APMBundleSlot::kPreviousEndTimestamp));
    EXPECT_EQ(APMPBGetString(&first, APMBundleSlot::kAppID), kAppID);
    EXPECT_EQ(rows[0].endTimestamp, kBeforeTheHour);
    EXPECT_FALSE(rows[0].realtime);

    const auto& second = *rows[1].bundle;
    EXPECT_EQ(eventNamesOf(second), (std::vector<std::string>{"shop", "shop"}));
    EXPECT_EQ(APMPBGetInt32(&second, APMBundleSlot::kBundleIndex), 2);
    EXPECT_EQ(APMPBGetInt64(&second, APMBundleSlot::kStartTimestamp), ms(kBeforeTheHour + 1));
    EXPECT_EQ(APMPBGetInt64(&second, APMBundleSlot::kEndTimestamp), ms(kBeforeTheHour + 2));
    // The previous start and end both equal the first bundle's only event time, kBeforeTheHour, in
    // milliseconds.
    EXPECT_EQ(APMPBGetInt64(&second, APMBundleSlot::kPreviousStartTimestamp), ms(kBeforeTheHour));
    EXPECT_EQ(APMPBGetInt64(&second, APMBundleSlot::kPreviousEndTimestamp), ms(kBeforeTheHour));

    // Each event carries the time of the one before it of its name.
    auto events = eventsOf(second);
    // Field 3 holds the previous time of the same name. The event at +1 gets the one bundled
    // earlier at kBeforeTheHour, and the event at +2 gets +1.
    EXPECT_EQ(APMPBGetInt64(events[0].get(), 3), ms(kBeforeTheHour));
    EXPECT_EQ(APMPBGetInt64(events[1].get(), 3), ms(kBeforeTheHour + 1));
    auto shop = aggregates("shop");
    ASSERT_TRUE(shop);
    // The aggregates count all three events across both bundles, and the last fire time is that of
    // the event at +2.
    EXPECT_EQ(shop->lifetimeCount(), 3);
    EXPECT_EQ(shop->lastFireTimestamp(), kBeforeTheHour + 2);

    APMError error;
    auto app = database().queryAppMetadata(&error);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->lastBundleIndex(), 2);
    EXPECT_EQ(app->lastBundleEndTimestamp(), kBeforeTheHour + 2);
    EXPECT_EQ(count("raw_events_metadata"), 0) << "the metadata goes with its last raw event";
    EXPECT_TRUE(monitor_->hasCode(23116));
}

// Bundles never mix fingerprints: a run of another app ID or advertising
// identifier travels in a bundle of its own, with its own header, and a
// fingerprint between two runs ends the first at the gap.
TEST_F(BundlingTest, RunsOfAnotherAppOrAdvertisingIdentifierStayInBundlesOfTheirOwn) {
    // Events inserted without a handle use the default metadata, with kAppID and no advertising
    // identifier. The two stored here differ from it in app ID or in advertising identifier.
    const auto otherApp = storeMetadata(*metadata("1:999:ios:other", "AD-ID-OTHER"));
    const auto otherAd = storeMetadata(*metadata(kAppID, "AD-ID-NEW"));
    insert(event("a1", kBeforeTheHour - 10));
    insert(event("b1", kBeforeTheHour - 9), otherApp);
    insert(event("a2", kBeforeTheHour - 8));
    insert(event("c1", kBeforeTheHour - 7), otherAd);
    insert(event("b2", kBeforeTheHour - 6), otherApp);

    // No two neighbouring events share metadata, so the five events make five bundles in insertion
    // order. b1 and b2 are not joined across the gap between them.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(bundle()) << i;
    EXPECT_FALSE(bundle());

    struct Expected {
        std::vector<std::string> events;
        std::string appID;
        std::optional<std::string> advertisingID;
    };
    const std::vector<Expected> expected = {
        {{"a1"}, kAppID, std::nullopt},
        {{"b1"}, "1:999:ios:other", "AD-ID-OTHER"},
        {{"a2"}, kAppID, std::nullopt},
        {{"c1"}, kAppID, "AD-ID-NEW"},
        {{"b2"}, "1:999:ios:other", "AD-ID-OTHER"},
    };
    auto rows = queue();
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& b = *rows[i].bundle;
        EXPECT_EQ(eventNamesOf(b), expected[i].events) << i;
        EXPECT_EQ(APMPBGetString(&b, APMBundleSlot::kAppID), expected[i].appID) << i;
        EXPECT_EQ(APMPBGetString(&b, APMBundleSlot::kResettableDeviceID), expected[i].advertisingID) << i;
        // The bundle index runs from 1 to 5 across all five bundles, whatever their app ID.
        EXPECT_EQ(APMPBGetInt32(&b, APMBundleSlot::kBundleIndex), static_cast<std::int32_t>(i + 1));
    }
    EXPECT_EQ(count("raw_events"), 0);
    EXPECT_EQ(count("raw_events_metadata"), 0);
}

TEST_F(BundlingTest, AtMostTheEventLimitPerBundle) {
    // A single transaction holds all 1001 inserts. The times run one second apart, from
    // kBeforeTheHour - 3000 to kBeforeTheHour - 2000.
    ASSERT_TRUE(database().performTransaction([&] {
        for (int i = 0; i < 1001; ++i) insert("tick", kBeforeTheHour - 3000 + i);
        return true;
    }));
    EXPECT_TRUE(bundle());
    EXPECT_TRUE(bundle());
    auto rows = queue();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(eventsOf(*rows[0].bundle).size(), 1000u);
    EXPECT_EQ(eventsOf(*rows[1].bundle).size(), 1u);
    // Field 2 is the event time. The lone event in the second bundle is the 1001st, at
    // kBeforeTheHour - 2000.
    EXPECT_EQ(APMPBGetInt64(eventsOf(*rows[1].bundle)[0].get(), 2), ms(kBeforeTheHour - 3000 + 1000));
}

// An event whose encoded size alone reaches the size limit still leaves: it
// is the first row of a bundle of its own, and the events behind it follow.
TEST_F(BundlingTest, AnEventOverTheSizeLimitTravelsAloneAndDoesNotHoldBackLaterEvents) {
    rt::Value::Array items;
    // The items are 200 dictionaries of five 100-character strings (99 letters plus a digit),
    // about 100,000 characters in all. The assertion further down confirms that this is at least
    // the limit in both cases.
    for (int i = 0; i < 200; ++i) {
        rt::Value::Dictionary item;
        for (const char* name : {"item_id", "item_name", "item_brand", "item_category", "item_variant"}) {
            item[name] = rt::Value(std::string(99, 'a' + i % 26) + std::to_string(i % 10));
        }
        items.emplace_back(std::move(item));
    }
    auto big = event("view_item_list", kBeforeTheHour - 100, {{"items", rt::Value(items)}});
    ASSERT_TRUE(big);
    ASSERT_EQ(big->parameters().at("items").arrayValue()->size(), 200u);
    const auto bigSize = big->protoEvent()->protoBuffer()->size();

    struct Case {
        const char* name;
        std::optional<std::string> limit;  // nothing: the default 65536
        std::vector<std::size_t> bundleSizes;
    };
    // With the default limit, the big event goes alone and the two small ones follow together.
    // With a limit of 0 every event reaches the limit, so each goes in a bundle of its own.
    const std::vector<Case> cases = {
        {"default limit", std::nullopt, {1, 2}},
        {"limit 0", "0", {1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> settings;
        // Each case replaces the configuration. Without a limit the setting is left out, so the
        // default applies.
        if (c.limit) settings["measurement.upload.max_batch_size"] = *c.limit;
        configure(config(settings));
        ASSERT_GE(static_cast<std::int64_t>(bigSize), measurement_->remoteConfigInstance()->uploadMaxSizeLimitBytes());
        // The queue keeps the first case's bundles, so only the rows added after this point are
        // counted.
        const auto before = queue().size();

        insert(big);
        insert("small", kBeforeTheHour - 99);
        insert("small", kBeforeTheHour - 98);
        std::vector<std::size_t> sizes;
        // Bundles until nothing is left.
        while (bundle()) {}
        auto rows = queue();
        for (std::size_t i = before; i < rows.size(); ++i) sizes.push_back(eventsOf(*rows[i].bundle).size());
        EXPECT_EQ(sizes, c.bundleSizes);
        EXPECT_TRUE(rawEventNames().empty());
        ASSERT_GT(rows.size(), before);
        auto bigBack = eventsOf(*rows[before].bundle);
        ASSERT_EQ(bigBack.size(), 1u);
        EXPECT_EQ(APMPBGetString(bigBack[0].get(), 1), "view_item_list");
        // The big event reaches the bundle with both of its parameters intact.
        EXPECT_EQ(APMPBGetRepeatedMessages(bigBack[0].get(), 0, &APMPBEventParam::messageClass()).size(), 2u)
            << "\"items\" and \"_o\"";
    }
}

// A stored row whose event the engine refuses (here: an empty name) is
// skipped like a row that cannot be read: logged, left out of the bundle and
// deleted with the run after it. A run of such rows alone fails the reading.
TEST_F(BundlingTest, RowsWhoseEventIsRefusedAreSkipped) {
    insert("shop", kBeforeTheHour);
    insert("gone", kBeforeTheHour + 1);
    insert("shop", kBeforeTheHour + 2);
    // SQL empties the name directly, since the engine would not build an event with an empty name.
    query("UPDATE raw_events SET name = '' WHERE name = 'gone'", [](sqlite3_stmt*) {});

    EXPECT_TRUE(bundle());
    // The first bundle reads the refused row after the first "shop" and logs 23096, but leaves the
    // row in place. The second bundle reads it again, logs a second 23096, and deletes it along
    // with the "shop" after it.
    EXPECT_EQ(countOf(23096), 1);
    EXPECT_EQ(rawEventNames(), (std::vector<std::string>{"", "shop"}));
    EXPECT_TRUE(bundle());
    EXPECT_EQ(countOf(23096), 2);
    EXPECT_TRUE(rawEventNames().empty());
    auto rows = queue();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(eventNamesOf(*rows[0].bundle), (std::vector<std::string>{"shop"}));
    EXPECT_EQ(eventNamesOf(*rows[1].bundle), (std::vector<std::string>{"shop"}));
    EXPECT_EQ(countOf(23097), 0);

    insert("gone", kBeforeTheHour + 3);
    // Only the new row is left, so every row is now refused. bundle() answers false, logs 23097
    // once and stores no bundle.
    query("UPDATE raw_events SET name = ''", [](sqlite3_stmt*) {});
    EXPECT_FALSE(bundle());
    EXPECT_EQ(countOf(23096), 3);
    EXPECT_EQ(countOf(23097), 1);
    EXPECT_EQ(queue().size(), 2u);
}

TEST_F(BundlingTest, RemovalRenamingAndDailyLimitsAtBundling) {
    // The conversion limit and the real-time limit are both 1 per day. "spam" is configured so
    // that it is dropped with 23099, and "signup" so that it gets the conversion mark "_c".
    auto c = config({{"measurement.collection.redundant_engagement_removal_enabled", "1"},
                     {"measurement.upload.max_conversions_per_day", "1"},
                     {"measurement.upload.max_realtime_events_per_day", "1"}});
    addEventConfig(*c, {"spam", true});
    addEventConfig(*c, {"signup", false, true});
    configure(std::move(c));

    insert("_e", kBeforeTheHour - 20, {{"_fr", integer(1)}, {"_et", integer(10)}});
    insert("spam", kBeforeTheHour - 19);
    insert("ad_impression", kBeforeTheHour - 18);
    insert("signup", kBeforeTheHour - 17);
    insert("signup", kBeforeTheHour - 16);
    auto alert = event("alert", kBeforeTheHour - 15);
    alert->setRealtime(true);
    insert(alert);
    insert("_e", kBeforeTheHour - 14, {{"_et", integer(10)}});

    EXPECT_TRUE(bundle());
    auto rows = queue();
    ASSERT_EQ(rows.size(), 1u);
    const auto& b = *rows[0].bundle;
    // Bundled order follows event time. "ad_impression" arrives as "_ai" and "spam" is gone. Only
    // one "_e" remains, the one at -14, placed last.
    EXPECT_EQ(eventNamesOf(b), (std::vector<std::string>{"_ai", "signup", "signup", "alert", "_e"}));
    EXPECT_EQ(countOf(23099), 1) << "the blocklisted event";
    auto events = eventsOf(b);
    auto firstSignup = parametersOf(*events[1]);
    auto secondSignup = parametersOf(*events[2]);
    EXPECT_EQ(firstSignup.count("_c"), 1u);
    EXPECT_EQ(secondSignup.count("_c"), 0u) << "over the daily conversion limit";
    EXPECT_TRUE(monitor_->hasCode(23102));
    // The first conversion takes the one real-time slot of the day; the
    // real-time event after it loses its mark.
    EXPECT_EQ(firstSignup.count("_r"), 1u);
    EXPECT_EQ(parametersOf(*events[3]).count("_r"), 0u);
    EXPECT_TRUE(monitor_->hasCode(23104));
    EXPECT_TRUE(rows[0].realtime);

    APMError error;
    auto counts = database().dailyCounts(&error);
    ASSERT_TRUE(counts);
    // The daily counts store what the bundle used: one conversion and one real-time slot.
    EXPECT_EQ(counts->conversionsCount(), 1);
    EXPECT_EQ(counts->realtimeCount(), 1);
    EXPECT_EQ(count("raw_events"), 0);
}

TEST_F(BundlingTest, RunsWithNothingLeftAreDeletedWithoutABundle) {
    // "spam" is configured as in the test above, and "tap" carries 10, which later appears as
    // "_sr" and as the last sampling rate.
    auto c = config({{"measurement.event_sampling_enabled", "1"}});
    addEventConfig(*c, {"spam", true});
    addEventConfig(*c, {"tap", false, false, 10});
    configure(std::move(c));

    // Every event rejected: the rows go, the answer is NO.
    insert("spam", kBeforeTheHour - 30);
    insert("spam", kBeforeTheHour - 29);
    // The rows are deleted but nothing is queued, and the answer is false with 23100.
    EXPECT_FALSE(bundle());
    EXPECT_EQ(count("raw_events"), 0);
    EXPECT_EQ(count("raw_events_metadata"), 0);
    EXPECT_TRUE(queue().empty());
    EXPECT_TRUE(monitor_->hasCode(23100));

    // The first "tap" of the day is kept and marked exempt ...
    insert("tap", kBeforeTheHour - 20);
    // The source returns the same roll for every event, so whether an event is kept depends on the
    // recorder's own rules, such as the first-of-day exemption marked by "_efs".
    EXPECT_TRUE(bundle(always(1)));
    ASSERT_EQ(queue().size(), 1u);
    auto kept = parametersOf(*eventsOf(*queue()[0].bundle)[0]);
    EXPECT_EQ(kept.at("_sr").asInt(), 10);
    EXPECT_EQ(kept.at("_efs").asInt(), 1);

    // ... the rest of the day's are sampled away: the raw events are deleted,
    // no bundle is stored, and the answer is YES.
    measurement_->setSuspendedUploadTimestamp(7);
    insert("tap", kBeforeTheHour - 10);
    insert("tap", kBeforeTheHour - 9);
    EXPECT_TRUE(bundle(always(1)));
    EXPECT_EQ(measurement_->suspendedUploadTimestamp(), 0);
    EXPECT_EQ(queue().size(), 1u);
    EXPECT_EQ(count("raw_events"), 0);
    EXPECT_TRUE(monitor_->hasCode(23159));
    EXPECT_EQ(aggregates("tap")->lastSamplingRate(), 10);

    // In debug mode nothing is sampled.
    APMMeasurement::monitor()->setDebugModeEnabled(true);
    insert("tap", kBeforeTheHour - 5);
    EXPECT_TRUE(bundle(always(1)));
    // Debug mode is switched off right after the call, since the monitor is reached through a
    // static accessor and would otherwise stay on for what follows.
    APMMeasurement::monitor()->setDebugModeEnabled(false);
    ASSERT_EQ(queue().size(), 2u);
    EXPECT_EQ(parametersOf(*eventsOf(*queue()[1].bundle)[0]).count("_sr"), 0u);
}

TEST_F(BundlingTest, EngagementAddsUpInTheLifetimeAndSessionProperties) {
    for (auto [name, value] : {std::pair{"_lte", 5000}, std::pair{"_se", 1000}}) {
        // Starting values are 5000 for "_lte" and 1000 for "_se", both with set time 1.
        auto stored = APMUserAttribute::initWithOrigin("auto", name, APMValue::initWithInt64(value), 1);
        ASSERT_TRUE(stored);
        APMError error;
        ASSERT_TRUE(database().updateUserAttribute(&*stored, &error));
    }
    auto propertiesOf = [](const APMPBMeasurementBundle& b) {
        std::map<std::string, std::int64_t> out;
        for (const auto& p :
             APMPBGetRepeatedMessages(&b, APMBundleSlot::kUserAttributes, &APMPBUserAttribute::messageClass())) {
            out[APMPBGetString(p.get(), 1).value_or("")] = APMPBGetInt64(p.get(), 3);
        }
        return out;
    };
    auto stored = [&](const std::string& name) {
        APMError error;
        auto attribute = database().userAttributeWithName(name, &error);
        // -1 means the attribute could not be read.
        return attribute ? attribute->value().int64Value() : -1;
    };

    insert("_e", kBeforeTheHour - 50, {{"_et", integer(300)}});
    insert("_e", kBeforeTheHour - 49, {{"_et", integer(99)}, {"_fr", integer(1)}});
    EXPECT_TRUE(bundle());
    // Only the 300 is added, 5000 + 300 and 1000 + 300. The 99 carried by the event marked "_fr"
    // adds nothing.
    EXPECT_EQ(stored("_lte"), 5300);
    EXPECT_EQ(stored("_se"), 1300);
    EXPECT_EQ(propertiesOf(*queue()[0].bundle), (std::map<std::string, std::int64_t>{{"_lte", 5300}, {"_se", 1300}}));

    // A session start begins the session's engagement afresh.
    insert("_s", kBeforeTheHour - 40);
    insert("_e", kBeforeTheHour - 39, {{"_et", integer(200)}});
    EXPECT_TRUE(bundle());
    // "_lte" goes on from 5300 to 5500, while "_se" restarts from the session start and holds only
    // the 200.
    EXPECT_EQ(stored("_lte"), 5500);
    EXPECT_EQ(stored("_se"), 200);
    EXPECT_EQ(propertiesOf(*queue()[1].bundle), (std::map<std::string, std::int64_t>{{"_lte", 5500}, {"_se", 200}}));
}

TEST_F(BundlingTest, HeaderFieldsFollowTheConfigurationAndConsent) {
    struct Case {
        const char* name;
        const char* stitchingEnabled;
        bool analyticsStorageDenied;
        bool tokenKept;
    };
    const std::vector<Case> cases = {
        {"stitching off", "0", false, false},
        {"stitching on", "1", false, true},
        {"stitching on, analytics storage denied", "1", true, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        auto settings = config({{"measurement.session_stitching_token_enabled", c.stitchingEnabled}});
        // Field 0 of the settings is 42, and the bundle carries it as its config version.
        APMPBSetInt64Field(settings.get(), 0, 42);
        configure(std::move(settings));
        APMConsentSettingsUtil::clearAllSettings();
        if (c.analyticsStorageDenied) {
            APMConsentSettingsUtil::updateSettings(
                {{"analytics_storage", *APMValue::initWithString(rt::Value("denied"))}}, 10);
        }
        ASSERT_EQ(APMConsentSettingsUtil::isAnalyticsStorageDenied(), c.analyticsStorageDenied);
        // Setting the flag before bundling should lead to exactly one "setPersonalizedAds" call,
        // and bundling clears the flag.
        measurement_->setShouldUpdateNPAUserProperty(true);
        calls_->clear();

        auto withToken = metadata(kAppID);
        // Each case uses its own token and an event time one second later than the case before, so
        // its bundle is the last row of the queue.
        APMPBSetStringField(withToken.get(), APMBundleSlot::kSessionStitchingToken, "token-" + std::to_string(i));
        insert(event("shop", kBeforeTheHour - 60 + i), storeMetadata(*withToken));
        EXPECT_TRUE(bundle());

        const auto rows = queue();
        const auto& b = *rows.back().bundle;
        // The token survives only when stitching is on and analytics storage is not denied.
        EXPECT_EQ(APMPBHasField(&b, APMBundleSlot::kSessionStitchingToken), c.tokenKept);
        EXPECT_EQ(APMPBGetInt64(&b, APMBundleSlot::kConfigVersion), 42);
        EXPECT_EQ(std::count(calls_->begin(), calls_->end(), "setPersonalizedAds"), 1);
        EXPECT_FALSE(measurement_->shouldUpdateNPAUserProperty());
    }
}

// The audience evaluation sees every event of the bundle and its results
// travel in it.
TEST_F(BundlingTest, TheBundleCarriesTheAudienceResultsOfItsEvents) {
    // The audience has ID 7 and one event filter, ID 3, on "shop".
    auto audience = std::shared_ptr<APMPBAudience>(APMPBAudience::initWithBuffer({}).release());
    APMPBSetInt32Field(audience.get(), 0, 7);
    std::shared_ptr<NANOMessageBase> filter = APMPBEventFilter::initWithBuffer({});
    APMPBSetInt32Field(filter.get(), 0, 3);
    APMPBSetStringField(filter.get(), 1, "shop");
    std::vector<APMPBObject> filters{filter};
    APMPBSetRepeated(audience.get(), 2, &filters);
    bool stored = false;
    auto m = measurement_;
    // The audiences are updated on the worker queue, and drain() waits for that block before the
    // result is checked.
    m->scheduler()->scheduleOnWorkerQueueBlockID("test", [&] { stored = m->audience()->updateAudiences({audience}); });
    drain();
    ASSERT_TRUE(stored);

    insert("shop", kBeforeTheHour - 30);
    EXPECT_TRUE(bundle());
    auto rows = queue();
    ASSERT_EQ(rows.size(), 1u);
    auto results = APMPBGetRepeatedMessages(rows[0].bundle.get(), APMBundleSlot::kAudienceEvaluationResults,
                                            &APMPBAudienceLeafFilterResult::messageClass());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(APMPBGetInt32(results[0].get(), 0), 7);
    auto current = APMPBGetMessage<APMPBResultData>(results[0].get(), 1);
    ASSERT_TRUE(current);
    auto words = *APMPBGetRepeated(current.get(), 1);
    ASSERT_EQ(words.size(), 1u);
    // The result for audience 7 holds a single word in which bit 3 (value 8) is set, for filter 3.
    EXPECT_EQ(std::get<rt::Value>(words[0]).asInt(), 1 << 3) << "filter 3 evaluated true";
}

// A failure late in the block leaves every row as it was: no bundle, the raw
// events still there, no count or aggregate changed.
TEST_F(BundlingTest, AFailedInsertRollsEverythingBack) {
    insert("shop", kBeforeTheHour - 5);
    insert("shop", kBeforeTheHour - 4);
    // With the queue table dropped, the bundle cannot be stored, and the failure comes after the
    // steps that would change counts and aggregates.
    query("DROP TABLE queue", [](sqlite3_stmt*) {});

    EXPECT_FALSE(bundle());
    EXPECT_TRUE(monitor_->hasCode(23115));
    EXPECT_EQ(rawEventNames(), (std::vector<std::string>{"shop", "shop"}));
    // The single metadata row is still there, no "shop" aggregates exist, and the last bundle
    // index is still 0.
    EXPECT_EQ(count("raw_events_metadata"), 1);
    EXPECT_FALSE(aggregates("shop"));
    APMError error;
    EXPECT_EQ(database().queryAppMetadata(&error)->lastBundleIndex(), 0);
}

}  // namespace
