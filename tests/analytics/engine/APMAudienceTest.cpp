// Audience evaluation over a real database file: definitions replaced and
// refused, events and user properties evaluated into filter bits and times
// computed by hand, the results handed to bundles, session-scoped results
// cleared, stale results deleted, and corrupt rows and failing SQLite
// statements answered with their codes and without half-written state.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>

#include "APMEventTestSupport.h"
#include "AudienceTestSupport.h"
#include "analytics/engine/APMAudience.h"
#include "analytics/engine/APMAudienceResultData.h"
#include "analytics/engine/APMAudienceTimestampsCache.h"
#include "analytics/engine/APMEvent.h"
#include "analytics/engine/APMMeasurementEngineServices.h"
#include "analytics/proto/APMPBSlots.h"
#include "analytics/storage/APMDatabase.h"
#include "analytics/storage/APMEventAggregates.h"
#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/storage/APMUserAttribute.h"

namespace {

using namespace audiencetest;
using Words = std::vector<std::uint64_t>;

// Tests drive APMAudience against an APMDatabase opened on a file named audience.sql, using
// helpers that turn definitions, events and user properties into engine calls and read back what
// was stored. Each test defines audiences with define, feeds events or properties through logEvent
// or setProperty, and may share one APMAudienceTimestampsCache across those calls. It then
// inspects the stored row with stored, or with bits, which decodes the current result bytes into a
// Bits record. The raw SQLite helpers open a second connection on the same path to delete rows,
// drop tables or add aborting triggers, so storage failures are forced from outside the engine.
// Reports gathered by the inherited monitor_ are cleared before the steps whose codes are checked.
APMValue text(const std::string& value) { return *APMValue::initWithString(rt::Value(value)); }
// Unlike text, this needs no dereference because initWithInt64 returns the value itself.
APMValue integer(std::int64_t value) { return APMValue::initWithInt64(value); }

// What one stored result data holds, read back field by field.
struct Bits {
    // Filter ID n is bit n % 64 of word n / 64, so filter 64 sets bit 0 of a second word.
    Words status;
    Words results;
    // Dynamic filter ID mapped to its one stored time in whole seconds; 1000.7 is stored as 1000.
    std::map<std::int32_t, std::int64_t> dynamic;
    // Sequence filter ID mapped to its stored times, in the order they were stored.
    std::map<std::int32_t, std::vector<std::int64_t>> sequence;
};

// In each timestamp entry, field 0 is the filter ID and field 1 holds the time or times. A
// repeated filter ID overwrites the dynamic time but appends to the sequence list.
Bits bitsOf(const APMPBResultData* data) {
    Bits bits;
    bits.status = APMAudienceResultData::words(data, APMResultDataSlot::kStatus);
    bits.results = APMAudienceResultData::words(data, APMResultDataSlot::kResults);
    for (const auto& entry : APMPBGetRepeatedMessages(data, APMResultDataSlot::kDynamicTimestamps,
                                                      &APMPBDynamicFilterResultTimestamp::messageClass())) {
        bits.dynamic[APMPBGetInt32(entry.get(), 0)] = APMPBGetInt64(entry.get(), 1);
    }
    for (const auto& entry : APMPBGetRepeatedMessages(data, APMResultDataSlot::kSequenceTimestamps,
                                                      &APMPBSequenceFilterResultTimestamp::messageClass())) {
        auto& times = bits.sequence[APMPBGetInt32(entry.get(), 0)];
        // An entry without field 1 still creates an empty list for its filter instead of being
        // skipped.
        for (const auto& time : APMPBGetRepeated(entry.get(), 1).value_or(std::vector<APMPBObject>{})) {
            // std::get throws if the element holds anything other than an rt::Value.
            times.push_back(*std::get<rt::Value>(time).asInt());
        }
    }
    return bits;
}

class APMAudienceTest : public eventtest::EventTest {
protected:
    // Services are installed first, then the database is opened and the audience is built on it.
    // Reports raised during this setup are cleared so that they reach no test.
    APMAudienceTest() {
        APMMeasurementEngineServices::installIfNeeded();
        APMError error;
        database_ = std::shared_ptr<APMDatabase>(
            APMDatabase::initWithDatabaseName("audience.sql", APMPersistedConfig::sharedInstance(), &error));
        // EXPECT is used because gtest's fatal assertions cannot be used in a constructor; a null
        // database_ then makes the later calls fail.
        EXPECT_TRUE(database_) << error.description;
        // No factory is installed in a fresh runtime: this is the engine's own.
        audience_ = APMAudience::initWithDatabase(database_);
        monitor_->reports.clear();
    }

    // Widens the audience pointers to the base-message type that updateAudiences takes. The bool
    // it returns is the only success signal the tests check.
    bool define(const std::vector<std::shared_ptr<APMPBAudience>>& audiences) {
        return audience_->updateAudiences(std::vector<std::shared_ptr<NANOMessageBase>>(audiences.begin(), audiences.end()));
    }

    // lifetime is the event count that count filters see. For example, a purchase logged with
    // lifetime 2 satisfies a count filter of greater than 1, while one logged with lifetime 1 does
    // not.
    bool logEvent(const std::string& name, const APMParameters& parameters, double time = 1000, int lifetime = 1,
                  APMAudienceTimestampsCache* cache = nullptr) {
        auto aggregates = APMEventAggregates::initWithName(name, lifetime, 0, 1, time);
        // With a null cache each call saves its result at once, which the tests that read bits
        // right after logEvent rely on.
        return audience_->evaluateFiltersForEventName(name, parameters, &*aggregates, time, cache);
    }

    bool setProperty(const std::string& name, const APMValue& value, double time,
                     APMAudienceTimestampsCache* cache = nullptr) {
        auto attribute = APMUserAttribute::initWithOrigin("app", name, value, time);
        EXPECT_TRUE(attribute);
        // The attribute's set time also serves as the evaluation time.
        return audience_->evaluateFiltersForUserProperty(*attribute, cache, time);
    }

    // Returns empty when the audience has no result row, which tests use to show a result was
    // never written or was deleted.
    std::optional<APMFilterResult> stored(std::int32_t audienceID) {
        APMError error;
        return database_->filterResultForAudienceID(audienceID, &error);
    }

    std::optional<Bits> bits(std::int32_t audienceID) {
        auto result = stored(audienceID);
        if (!result) return std::nullopt;
        // Only the current bytes are decoded; previousResults is checked through stored.
        auto data = APMAudienceResultData::decode(result->currentResults());
        return bitsOf(data.get());
    }

    std::size_t resultCount() {
        APMError error;
        // A failed read counts as zero rows.
        return database_->allFilterResults(&error).value_or(std::map<std::int64_t, APMFilterResult>{}).size();
    }

    // Writes chosen bits directly, without evaluation, so bundling and pruning can be tested on
    // known rows.
    void store(std::int32_t audienceID, const Words& status, const Words& results,
               std::optional<std::vector<std::uint8_t>> previous = std::nullopt) {
        auto data = APMPBResultData::initWithBuffer({});
        APMAudienceResultData::setWords(*data, APMResultDataSlot::kStatus, status);
        APMAudienceResultData::setWords(*data, APMResultDataSlot::kResults, results);
        // value() throws if the result data cannot be encoded.
        storeBytes(audienceID, APMAudienceResultData::encode(*data).value(), std::move(previous));
    }

    // Takes raw bytes, so a test can plant current data that does not decode.
    void storeBytes(std::int32_t audienceID, std::vector<std::uint8_t> current,
                    std::optional<std::vector<std::uint8_t>> previous = std::nullopt) {
        APMError error;
        // A failing ASSERT here only returns from this helper; the calling test keeps running.
        ASSERT_TRUE(database_->updateFilterResults(
            {std::make_shared<APMFilterResult>(audienceID, std::move(current), std::move(previous))}, &error))
            << error.description;
    }

    // A separate connection on the same file reaches the rows, tables and triggers that the
    // engine's database uses.
    void execute(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(database_->databasePath().c_str(), &db), SQLITE_OK);
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << sql << ": " << message;
        // sqlite3_free does nothing when no error message was set.
        sqlite3_free(message);
        sqlite3_close(db);
    }

    // Every statement of that operation on that table aborts with 'disk full' until the trigger
    // named fail_<operation>_<table> is dropped.
    void failOn(const std::string& operation, const std::string& table) {
        execute("CREATE TRIGGER fail_" + operation + "_" + table + " BEFORE " + operation + " ON " + table +
                " BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    }

    std::vector<std::shared_ptr<APMPBAudienceLeafFilterResult>> bundle() {
        std::vector<std::shared_ptr<APMPBAudienceLeafFilterResult>> results;
        // EXPECT rather than ASSERT, because this helper returns a value.
        EXPECT_TRUE(audience_->resultsForBundling(&results));
        return results;
    }

    std::shared_ptr<APMDatabase> database_;
    std::shared_ptr<APMAudience> audience_;
};

// MARK: - Definitions

TEST_F(APMAudienceTest, ValidDefinitionsAreStoredUnderInternalNamesAndReplaceTheOldOnes) {
    // The definition names engagement_time_msec, yet the stored filter carries _et.
    const Value positive{.number = Number{kGreater, "0"}, .parameter = "engagement_time_msec"};
    // The audience with no filters and the second audience 1 are refused. The first audience 1 is
    // stored, and define still returns true.
    ASSERT_TRUE(define({
        audience(1, {{.id = 0, .name = "first_open", .parameters = {positive}, .sessionScoped = true}},
                 {{.id = 1, .name = "first_open_time", .filter = Value{.number = Number{kGreater, "0"}}, .dynamic = true}}),
        audience(2, {}),                  // no filters
        audience(1, {{0, "other"}}),      // duplicate ID
    }));
    // Exactly two reports, both 6009, matching the two audiences refused above.
    EXPECT_EQ(monitor_->codes(), (std::vector<std::int64_t>{6009, 6009}));

    APMError error;
    // first_open is stored under _f, and the filters of the refused duplicate under other are
    // absent.
    auto events = database_->eventFiltersForEventName("_f", &error);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    const auto& stored = events->front();
    EXPECT_EQ(stored.audienceID(), 1);
    EXPECT_EQ(stored.filterID(), 0);
    EXPECT_TRUE(stored.isSessionScoped());
    // The stored bytes form an event filter: field 1 is the event name, and field 2 holds
    // parameter filters, whose field 3 is the parameter name.
    auto message = APMPBEventFilter::initWithBuffer(stored.data());
    ASSERT_TRUE(message);
    EXPECT_EQ(APMPBGetString(message.get(), 1), "_f");
    auto parameters = APMPBGetRepeatedMessages(message.get(), 2, &APMPBFilter::messageClass());
    ASSERT_EQ(parameters.size(), 1u);
    EXPECT_EQ(APMPBGetString(parameters[0].get(), 3), "_et");
    EXPECT_TRUE(database_->eventFiltersForEventName("other", &error)->empty());

    // first_open_time is stored under _fot as a dynamic filter without session scope.
    auto properties = database_->propertyFiltersForPropertyName("_fot", &error);
    ASSERT_TRUE(properties);
    ASSERT_EQ(properties->size(), 1u);
    EXPECT_TRUE(properties->front().isDynamic());
    EXPECT_FALSE(properties->front().isSessionScoped());

    // A new configuration replaces every stored filter.
    ASSERT_TRUE(define({audience(3, {{0, "buy"}})}));
    // Filters from the earlier call are gone under both event and property names.
    EXPECT_TRUE(database_->eventFiltersForEventName("_f", &error)->empty());
    EXPECT_TRUE(database_->propertyFiltersForPropertyName("_fot", &error)->empty());
    EXPECT_EQ(database_->eventFiltersForEventName("buy", &error)->size(), 1u);
}

TEST_F(APMAudienceTest, TooManyAudiencesStoreNothing) {
    ASSERT_TRUE(define({audience(1, {{0, "kept"}})}));
    std::vector<std::shared_ptr<APMPBAudience>> many;
    // Builds 101 audiences with IDs 0 through 100, one more than the default maximum.
    for (int id = 0; id < 101; ++id) many.push_back(audience(id, {{0, "new"}}));
    monitor_->reports.clear();
    // Refusing the whole set still returns true; it only logs 6008 and keeps the earlier filters.
    EXPECT_TRUE(define(many));
    EXPECT_TRUE(logged(6008));
    APMError error;
    EXPECT_EQ(database_->eventFiltersForEventName("kept", &error)->size(), 1u);
    EXPECT_TRUE(database_->eventFiltersForEventName("new", &error)->empty());

    // One hundred is the default maximum.
    many.pop_back();
    EXPECT_TRUE(define(many));
    // One filter per audience gives 100 rows, all under the event name new.
    EXPECT_EQ(database_->eventFiltersForEventName("new", &error)->size(), 100u);
}

// MARK: - Events

TEST_F(APMAudienceTest, EventsSetFilterBitsThatStayTrue) {
    setSetting("measurement.audience.filter_max_count_per_audience", "100");
    ASSERT_TRUE(define({
        audience(1, {{0, "buy", {{.number = Number{kGreater, "10"}, .parameter = "value"}}},
                     {1, "buy", {}, Number{kGreater, "1"}},
                     {64, "view"}}),
        audience(2, {{3, "buy", {{.text = Text{kExact, "gold"}, .parameter = "tier"}}}}),
        audience(3, {{.id = 0, .name = "buy", .parameters = {{.number = Number{kGreater, "10"}, .parameter = "value"}},
                      .dynamic = true}}),
    }));

    // Filter 0 true, filter 1 false (first purchase); audience 2 false.
    ASSERT_TRUE(logEvent("buy", {{"value", integer(20)}, {"tier", text("silver")}}, 1000, 1));
    // Filters 0 and 1 were evaluated, so both status bits are set. Only filter 0 matched, since
    // value 20 is over 10 but lifetime 1 is not over 1.
    EXPECT_EQ(bits(1)->status, (Words{0b11}));
    EXPECT_EQ(bits(1)->results, (Words{0b01}));
    // Filter 3 was evaluated and set its status bit, but tier silver is not gold, so its result
    // bit stays clear.
    EXPECT_EQ(bits(2)->status, (Words{1u << 3}));
    EXPECT_EQ(bits(2)->results, (Words{0}));

    // Filter 64 lives in a second word; the first word is unchanged.
    ASSERT_TRUE(logEvent("view", {}, 1001));
    // Filter 64 is bit 0 of word 1 in both status and results.
    EXPECT_EQ(bits(1)->status, (Words{0b11, 1}));
    EXPECT_EQ(bits(1)->results, (Words{0b01, 1}));

    // A cheap second purchase: filter 0 stays true, filter 1 becomes true.
    // The dynamic filter is evaluated again, false, and stays true with the
    // time it last matched.
    ASSERT_TRUE(logEvent("buy", {{"value", integer(5)}, {"tier", text("gold")}}, 1002, 2));
    // Value 5 fails filter 0, yet its true bit is not cleared. Lifetime 2 now passes filter 1's
    // count test.
    EXPECT_EQ(bits(1)->results, (Words{0b11, 1}));
    EXPECT_EQ(bits(2)->results, (Words{1u << 3}));
    // The dynamic filter of audience 3 fails this time but keeps its bit and its 1000 s time.
    EXPECT_EQ(bits(3)->results, (Words{1}));
    EXPECT_EQ(bits(3)->dynamic, (std::map<std::int32_t, std::int64_t>{{0, 1000}}));
    // Non-dynamic filters record no times.
    EXPECT_TRUE(bits(1)->dynamic.empty());
    EXPECT_TRUE(bits(1)->sequence.empty());

    // An event without filters writes nothing.
    monitor_->reports.clear();
    ASSERT_TRUE(logEvent("other", {}));
    // The same three rows remain and no report is raised.
    EXPECT_EQ(resultCount(), 3u);
    EXPECT_TRUE(monitor_->reports.empty());

    // The event object's own name, parameters and time are used.
    auto event = APMEvent::initWithOrigin("app", true, "view", 1003, 0, APMParameters{});
    ASSERT_TRUE(event);
    auto aggregates = APMEventAggregates::initWithName("view", 1, 0, 1, 1003);
    EXPECT_TRUE(audience_->evaluateFiltersForEvent(*event, &*aggregates, nullptr));
}

// Within one bundle the times of dynamic and sequence filters collect in one
// cache; each call saves the audience's result with both bits.
TEST_F(APMAudienceTest, DynamicAndSequenceTimesOfOneBundle) {
    // Audience 9 holds a dynamic filter 0, a sequence filter 1 and a plain filter 2.
    ASSERT_TRUE(define({audience(9, {{.id = 0, .name = "tap", .dynamic = true},
                                     {.id = 1, .name = "tap", .sequence = true},
                                     {.id = 2, .name = "swipe"}})}));
    // A single cache spans all four calls below, so times collect across them.
    APMAudienceTimestampsCache cache;
    ASSERT_TRUE(logEvent("tap", {}, 1000.7, 1, &cache));
    monitor_->reports.clear();
    ASSERT_TRUE(logEvent("tap", {}, 1000.7, 2, &cache));
    // A tap at the same 1000.7 logs 6037 and adds no second 1000 to the sequence.
    EXPECT_TRUE(logged(6037));  // the same time again
    ASSERT_TRUE(logEvent("tap", {}, 1005, 3, &cache));
    ASSERT_TRUE(logEvent("swipe", {}, 1006, 1, &cache));

    const auto stored = bits(9);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, (Words{0b111}));
    EXPECT_EQ(stored->results, (Words{0b111}));
    // The dynamic filter keeps only its latest time, 1005.
    EXPECT_EQ(stored->dynamic, (std::map<std::int32_t, std::int64_t>{{0, 1005}}));
    // The sequence holds 1000 and 1005 once each; the repeated 1000.7 was not added.
    EXPECT_EQ(stored->sequence, (std::map<std::int32_t, std::vector<std::int64_t>>{{1, {1000, 1005}}}));

    // A new pass starts from the stored times: the sequence keeps its last.
    APMAudienceTimestampsCache next;
    ASSERT_TRUE(logEvent("tap", {}, 1010, 4, &next));
    EXPECT_EQ(bits(9)->dynamic, (std::map<std::int32_t, std::int64_t>{{0, 1010}}));
    EXPECT_EQ(bits(9)->sequence, (std::map<std::int32_t, std::vector<std::int64_t>>{{1, {1005, 1010}}}));
}

// One bundle reads its filters once, yet a damaged filter is reported at
// every event it meets and new definitions count from the next event on.
TEST_F(APMAudienceTest, FiltersOfOneBundleFollowNewDefinitions) {
    const Value a{.text = Text{kExact, "a"}};
    const Value b{.text = Text{kExact, "b"}};
    ASSERT_TRUE(define({audience(1, {{0, "tap"}}, {{.id = 1, .name = "tier", .filter = a}})}));
    APMError error;
    // A row with undecodable bytes is added under audience 3, after define, so evaluation meets
    // it.
    ASSERT_TRUE(database_->updateEventFilters(
        {std::make_shared<APMEventFilter>(3, 0, "tap", std::vector<std::uint8_t>{0xFF, 0xFF}, false, true, false)},
        &error));
    APMAudienceTimestampsCache cache;
    monitor_->reports.clear();
    ASSERT_TRUE(logEvent("tap", {}, 1000, 1, &cache));
    ASSERT_TRUE(logEvent("tap", {}, 1001, 2, &cache));
    ASSERT_TRUE(setProperty("tier", text("b"), 1001.5, &cache));
    // Two 6035 reports arrive, one per tap, even though both taps share one cache.
    EXPECT_EQ(monitor_->codes(), (std::vector<std::int64_t>{6035, 6035}));
    // The tap filter and the tier filter were both evaluated, but tier b does not match a, so only
    // filter 0 is true.
    EXPECT_EQ(bits(1)->status, (Words{0b11}));
    EXPECT_EQ(bits(1)->results, (Words{0b01}));

    // With the same cache still in use, audience 1 gains tap filter 1 and audience 2 matches tier
    // b.
    ASSERT_TRUE(define({audience(2, {{0, "tap"}}, {{.id = 1, .name = "tier", .filter = b}}), audience(1, {{1, "tap"}})}));
    ASSERT_TRUE(logEvent("tap", {}, 1002, 3, &cache));
    ASSERT_TRUE(setProperty("tier", text("b"), 1003, &cache));
    // Audience 1 keeps filter 0 and adds filter 1 from the next tap, giving 0b11; audience 2
    // matches both its tap and tier filters, also giving 0b11.
    EXPECT_EQ(bits(1)->results, (Words{0b11}));
    EXPECT_EQ(bits(2)->results, (Words{0b11}));
}

// A bundle's pass keeps its results in memory and saves them once: nothing
// is stored until then, and what is stored is byte for byte what saving
// after every event stores, with dynamic, sequence, count and number
// filters, an invalid number filter reported at every event, and a user
// property evaluated into the same pass.
TEST_F(APMAudienceTest, KeptResultsAreSavedOnceAsEveryEventWouldSaveThem) {
    const Value gold{.text = Text{kExact, "gold"}};
    ASSERT_TRUE(define({
        audience(1, {{.id = 0, .name = "tap", .dynamic = true},
                     {.id = 1, .name = "tap", .sequence = true},
                     {.id = 2, .name = "tap", .parameters = {{.number = Number{kBetween, {}, "2", "4"}, .parameter = "n"}}},
                     {.id = 3, .name = "tap", .count = Number{kGreater, "2"}}},
                 {{.id = 4, .name = "tier", .filter = gold, .dynamic = true}}),
        audience(2, {{.id = 0, .name = "tap", .parameters = {{.number = Number{kLess, "3"}, .parameter = "n"}}}}),
    }));
    // Stored after definition, as a damaged row would be, so that it is
    // evaluated and refused at every event.
    APMError error;
    // The bound x is not a number, so this filter is refused each time it is evaluated.
    auto bad = eventFilter({.id = 5, .name = "tap", .parameters = {{.number = Number{kGreater, "x"}, .parameter = "n"}}});
    ASSERT_TRUE(database_->updateEventFilters(
        {std::make_shared<APMEventFilter>(1, 5, "tap", bad->protoBuffer()->toVector(), false, false, false)}, &error));

    // Five taps carry n = 1 to 5 at times 1010 to 1050, with lifetime equal to n. Then tier is set
    // to gold at 1060.
    auto pass = [&](APMAudienceTimestampsCache& cache) {
        for (int i = 1; i <= 5; ++i) {
            ASSERT_TRUE(logEvent("tap", {{"n", integer(i)}}, 1000 + 10 * i, i, &cache));
        }
        ASSERT_TRUE(setProperty("tier", text("gold"), 1060, &cache));
    };
    // Maps each audience ID to its raw current and previous bytes, so the two passes can be
    // compared exactly.
    auto storedRows = [&] {
        std::map<std::int64_t, std::pair<std::optional<std::vector<std::uint8_t>>, std::optional<std::vector<std::uint8_t>>>> rows;
        for (const auto& [id, result] : database_->allFilterResults(&error).value_or(std::map<std::int64_t, APMFilterResult>{})) {
            rows[id] = {result.currentResults(), result.previousResults()};
        }
        return rows;
    };

    APMAudienceTimestampsCache everyEvent;
    monitor_->reports.clear();
    pass(everyEvent);
    const auto savedEveryEvent = storedRows();
    const auto reportsEveryEvent = monitor_->codes();
    ASSERT_EQ(savedEveryEvent.size(), 2u);
    // Code 8008 appears five times, once per tap that meets the invalid filter.
    EXPECT_EQ(std::count(reportsEveryEvent.begin(), reportsEveryEvent.end(), 8008), 5);
    // This cache never kept results, so saving writes nothing and the rows stay the same.
    EXPECT_TRUE(audience_->saveEvaluationResults(&everyEvent));  // nothing kept
    EXPECT_EQ(storedRows(), savedEveryEvent);

    // Clearing the rows makes the kept pass start from the same empty state as the first pass.
    execute("DELETE FROM audience_filter_values");
    APMAudienceTimestampsCache kept;
    kept.keepResultsUntilSaved();
    monitor_->reports.clear();
    pass(kept);
    EXPECT_EQ(resultCount(), 0u);
    EXPECT_EQ(monitor_->codes(), reportsEveryEvent);
    ASSERT_TRUE(audience_->saveEvaluationResults(&kept));
    EXPECT_EQ(storedRows(), savedEveryEvent);
    // Audience 1 sets all five bits: dynamic, sequence, n = 2 within 2 to 4, lifetime 3 over 2,
    // and tier gold. The invalid filter 5 sets none.
    EXPECT_EQ(bits(1)->results, (Words{0b11111}));
    // For audience 2, n = 1 at the first tap is under 3.
    EXPECT_EQ(bits(2)->results, (Words{0b1}));
}

// A kept pass whose save fails reports it with the last evaluation that
// changed a result and stores nothing.
TEST_F(APMAudienceTest, KeptResultsThatCannotBeSavedAreReported) {
    ASSERT_TRUE(define({audience(1, {{0, "tap"}}), audience(2, {{0, "swipe"}})}));
    APMAudienceTimestampsCache kept;
    kept.keepResultsUntilSaved();
    ASSERT_TRUE(logEvent("tap", {}, 1000, 1, &kept));
    ASSERT_TRUE(logEvent("swipe", {}, 1001, 1, &kept));
    // The other event has no filters, so swipe is the last evaluation that changed a result.
    ASSERT_TRUE(logEvent("other", {}, 1002, 1, &kept));
    // The trigger is added after evaluation, so only the save meets it.
    failOn("INSERT", "audience_filter_values");
    monitor_->reports.clear();
    EXPECT_FALSE(audience_->saveEvaluationResults(&kept));
    EXPECT_EQ(monitor_->codes(), (std::vector<std::int64_t>{6003}));
    // The report's context is swipe, not the later other event.
    EXPECT_EQ(*monitor_->reports.at(0).contexts.at(0).string(), "swipe");
    EXPECT_EQ(resultCount(), 0u);
}

// MARK: - User properties

TEST_F(APMAudienceTest, PropertyFiltersFollowTheirDynamicRules) {
    const Value gold{.text = Text{kExact, "gold"}};
    ASSERT_TRUE(define({audience(5, {}, {{.id = 0, .name = "tier", .filter = gold},
                                        {.id = 1, .name = "tier", .filter = gold, .dynamic = true},
                                        {.id = 2, .name = "tier", .filter = gold, .dynamic = true, .sessionScoped = true}})}));
    ASSERT_TRUE(setProperty("tier", text("gold"), 100));
    EXPECT_EQ(bits(5)->status, (Words{0b111}));
    EXPECT_EQ(bits(5)->results, (Words{0b111}));
    // Only the dynamic filters 1 and 2 record the 100 s time.
    EXPECT_EQ(bits(5)->dynamic, (std::map<std::int32_t, std::int64_t>{{1, 100}, {2, 100}}));

    // Only the dynamic filter that is not session scoped turns false; its
    // status bit stays.
    ASSERT_TRUE(setProperty("tier", text("silver"), 200));
    EXPECT_EQ(bits(5)->status, (Words{0b111}));
    EXPECT_EQ(bits(5)->results, (Words{0b101}));
}

TEST_F(APMAudienceTest, UserPropertyFromItsWireForm) {
    ASSERT_TRUE(define({audience(6, {}, {{.id = 0, .name = "level", .filter = Value{.number = Number{kGreater, "2"}},
                                         .dynamic = true}})}));
    auto proto = APMPBUserAttribute::initWithBuffer({});
    // Field 0 is the set time in milliseconds; 300500 is stored as 300 s.
    APMPBSetInt64Field(proto.get(), 0, 300500);  // set at 300.5 s
    APMPBSetStringField(proto.get(), 1, "level");
    // Field 3 holds the integer value 3, which passes greater than 2.
    APMPBSetInt64Field(proto.get(), 3, 3);
    // With no evaluation time passed, the attribute's own set time is used.
    ASSERT_TRUE(audience_->evaluateFiltersForNanoUserProperty(*proto, nullptr, std::nullopt));
    EXPECT_EQ(bits(6)->results, (Words{1}));
    EXPECT_EQ(bits(6)->dynamic, (std::map<std::int32_t, std::int64_t>{{0, 300}}));

    // An explicit time of 400.0 replaces the set time as the dynamic filter's time.
    ASSERT_TRUE(audience_->evaluateFiltersForNanoUserProperty(*proto, nullptr, 400.0));
    EXPECT_EQ(bits(6)->dynamic, (std::map<std::int32_t, std::int64_t>{{0, 400}}));

    // A double wins over an integer; no value at all is refused.
    APMPBSetDoubleField(proto.get(), 5, 1.5);
    ASSERT_TRUE(audience_->evaluateFiltersForNanoUserProperty(*proto, nullptr, 500.0));
    EXPECT_EQ(bits(6)->results, (Words{0}));
    auto empty = APMPBUserAttribute::initWithBuffer({});
    APMPBSetStringField(empty.get(), 1, "level");
    // A property with a name but no value returns false and logs 6039.
    EXPECT_FALSE(audience_->evaluateFiltersForNanoUserProperty(*empty, nullptr, std::nullopt));
    EXPECT_TRUE(logged(6039));
}

// MARK: - Bundles

TEST_F(APMAudienceTest, BundlesCarryCurrentAndPreviousResults) {
    ASSERT_TRUE(define({audience(1, {{0, "tap"}, {1, "swipe"}})}));
    ASSERT_TRUE(logEvent("tap", {}));
    // Captured before bundling, to compare with what later bundles carry.
    const auto firstData = stored(1)->currentResults();

    // Never bundled before: no previous data, field 4 YES.
    auto first = bundle();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(APMPBGetInt32(first[0].get(), 0), 1);
    EXPECT_EQ(APMPBGetMessage<APMPBResultData>(first[0].get(), 1)->protoBuffer()->toVector(), *firstData);
    EXPECT_FALSE(APMPBHasField(first[0].get(), 2));
    EXPECT_TRUE(APMPBGetBool(first[0].get(), 3));
    // Bundling copies the current bytes into the stored previous results.
    EXPECT_EQ(stored(1)->previousResults(), firstData);

    // Unchanged since: no previous data, field 4 NO.
    auto second = bundle();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_FALSE(APMPBHasField(second[0].get(), 2));
    EXPECT_TRUE(APMPBHasField(second[0].get(), 3));
    EXPECT_FALSE(APMPBGetBool(second[0].get(), 3));

    // Changed: the previous data is what the last bundle carried.
    ASSERT_TRUE(logEvent("swipe", {}));
    auto third = bundle();
    ASSERT_EQ(third.size(), 1u);
    auto previous = APMPBGetMessage<APMPBResultData>(third[0].get(), 2);
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous->protoBuffer()->toVector(), *firstData);
    EXPECT_EQ(bitsOf(APMPBGetMessage<APMPBResultData>(third[0].get(), 1).get()).results, (Words{0b11}));
}

TEST_F(APMAudienceTest, UnchangedSequenceIsCutToItsLastTime) {
    ASSERT_TRUE(define({audience(4, {{.id = 0, .name = "tap", .sequence = true}})}));
    APMAudienceTimestampsCache cache;
    ASSERT_TRUE(logEvent("tap", {}, 100, 1, &cache));
    ASSERT_TRUE(logEvent("tap", {}, 200, 2, &cache));
    auto first = bundle();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(bitsOf(APMPBGetMessage<APMPBResultData>(first[0].get(), 1).get()).sequence.at(0),
              (std::vector<std::int64_t>{100, 200}));

    // With no change since the last bundle, the sequence is cut to its last time, 200, both in the
    // bundle and in storage.
    auto second = bundle();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(bitsOf(APMPBGetMessage<APMPBResultData>(second[0].get(), 1).get()).sequence.at(0),
              (std::vector<std::int64_t>{200}));
    EXPECT_EQ(bits(4)->sequence.at(0), (std::vector<std::int64_t>{200}));
}

TEST_F(APMAudienceTest, ResultsWithoutStatusOrDataAreNotBundled) {
    // Audience 1 has no status bit set, and audience 2 has bytes that do not decode; only audience
    // 3 should be bundled.
    store(1, {0, 0}, {0, 0});
    storeBytes(2, {0xFF, 0xFF, 0xFF});
    store(3, {0b1}, {0b1});
    auto results = bundle();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(APMPBGetInt32(results[0].get(), 0), 3);
    EXPECT_TRUE(logged(6021));
    EXPECT_TRUE(logged(6020));
}

// MARK: - Sessions

TEST_F(APMAudienceTest, SessionStartClearsSessionScopedResults) {
    ASSERT_TRUE(define({audience(1, {{.id = 0, .name = "tap", .sessionScoped = true}, {.id = 1, .name = "tap"}}),
                        audience(2, {{.id = 0, .name = "swipe", .sessionScoped = true}})}));
    ASSERT_TRUE(logEvent("tap", {}, 50));
    ASSERT_TRUE(logEvent("swipe", {}, 60));
    const auto before = stored(1)->currentResults();
    // Session-scoped filter 0 stored its 50 s time, though it is neither dynamic nor a sequence
    // filter.
    EXPECT_EQ(bits(1)->dynamic, (std::map<std::int32_t, std::int64_t>{{0, 50}}));

    // Clears filter 0's status bit, result bit and time, and keeps filter 1.
    ASSERT_TRUE(audience_->clearEvaluationResultsForSessionScopedFilters());
    EXPECT_EQ(bits(1)->status, (Words{0b10}));
    EXPECT_EQ(bits(1)->results, (Words{0b10}));
    EXPECT_TRUE(bits(1)->dynamic.empty());
    // The data from before clearing becomes the previous results.
    EXPECT_EQ(stored(1)->previousResults(), before);
    // Its only evaluated filter was session scoped: the result goes.
    EXPECT_FALSE(stored(2));
}

// MARK: - Stale results

TEST_F(APMAudienceTest, StaleResultsGoOnceThereAreTooMany) {
    // A limit of 1 makes the three rows stored below too many.
    setSetting("measurement.audience.filter_result_max_count", "1");
    ASSERT_TRUE(define({audience(1, {{0, "tap"}})}));
    store(1, {1}, {1});
    store(2, {1}, {1});
    store(3, {1}, {1});
    monitor_->reports.clear();
    // Audience 1 is the previous configuration's and 2 the new one's.
    ASSERT_TRUE(define({audience(2, {{0, "tap"}})}));
    EXPECT_TRUE(logged(6016));
    EXPECT_TRUE(stored(1));
    EXPECT_TRUE(stored(2));
    EXPECT_FALSE(stored(3));
}

// MARK: - Bad input and failing storage

TEST_F(APMAudienceTest, CorruptStoredFiltersAreSkipped) {
    ASSERT_TRUE(define({audience(4, {{0, "tap"}}, {{.id = 1, .name = "tier", .filter = Value{.text = Text{kExact, "a"}}}})}));
    APMError error;
    ASSERT_TRUE(database_->updateEventFilters(
        {std::make_shared<APMEventFilter>(3, 0, "tap", std::vector<std::uint8_t>{0xFF, 0xFF}, false, true, false)},
        &error));
    // Damaged property filter bytes, also under audience 3.
    ASSERT_TRUE(database_->updatePropertyFilters(
        {std::make_shared<APMPropertyFilter>(3, 1, "tier", std::vector<std::uint8_t>{0x0A, 0x7F}, false, false, false)},
        &error));
    // A damaged row may carry any filter ID.
    ASSERT_TRUE(database_->updateEventFilters(
        {std::make_shared<APMEventFilter>(5, 2000000000, "tap", std::vector<std::uint8_t>{0x08, 0x01}, false, false,
                                          false)},
        &error));

    EXPECT_TRUE(logEvent("tap", {}));
    EXPECT_TRUE(logged(6035));
    EXPECT_TRUE(setProperty("tier", text("a"), 10));
    EXPECT_TRUE(logged(6036));
    // Both valid filters of audience 4 still count despite the damaged rows.
    EXPECT_EQ(bits(4)->results, (Words{0b11}));
    EXPECT_FALSE(stored(3));
    EXPECT_FALSE(stored(5));
}

// A regular expression that backtracks without end is stopped by the time
// limit: the filter keeps no result and the other filters still count.
TEST_F(APMAudienceTest, RunawayRegularExpressionLeavesTheFilterUnevaluated) {
    ASSERT_TRUE(define({audience(8, {{0, "search", {{.text = Text{kRegex, "(a+)+$"}, .parameter = "q"}}},
                                     {1, "search"}})}));
    // Forty-eight a's followed by b make the pattern backtrack until the time limit stops it.
    EXPECT_TRUE(logEvent("search", {{"q", text(std::string(48, 'a') + "b")}}));
    // Filter 0's status bit stays clear; only filter 1 was evaluated.
    EXPECT_EQ(bits(8)->status, (Words{0b10}));
}

TEST_F(APMAudienceTest, FailingStorageSavesNothingOfTheCall) {
    ASSERT_TRUE(define({audience(1, {{0, "tap"}, {1, "tap"}})}));

    failOn("INSERT", "audience_filter_values");
    // The failed insert stores neither filter's bit and returns false.
    EXPECT_FALSE(logEvent("tap", {}));
    EXPECT_TRUE(logged(6003));
    EXPECT_FALSE(stored(1));
    // Dropping the trigger restores inserts for the steps that follow.
    execute("DROP TRIGGER fail_INSERT_audience_filter_values");

    failOn("DELETE", "event_filters");
    monitor_->reports.clear();
    // The failed delete makes define return false and keeps both earlier tap filters.
    EXPECT_FALSE(define({audience(2, {{0, "swipe"}})}));
    EXPECT_TRUE(logged(6010));
    APMError error;
    EXPECT_EQ(database_->eventFiltersForEventName("tap", &error)->size(), 2u);
    execute("DROP TRIGGER fail_DELETE_event_filters");

    // With the results table gone, evaluation, bundling and clearing each fail, each with its own
    // code.
    execute("DROP TABLE audience_filter_values");
    monitor_->reports.clear();
    EXPECT_FALSE(logEvent("tap", {}));
    EXPECT_TRUE(logged(6001));
    std::vector<std::shared_ptr<APMPBAudienceLeafFilterResult>> results;
    // Bundling fails and leaves the output vector empty.
    EXPECT_FALSE(audience_->resultsForBundling(&results));
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(logged(6019));
    EXPECT_FALSE(audience_->clearEvaluationResultsForSessionScopedFilters());
    EXPECT_TRUE(logged(6041));
}

}  // namespace
