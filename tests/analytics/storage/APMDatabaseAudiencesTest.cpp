// The database operations of counters, user properties, audiences,
// purchases, conditional user properties and complex events on a real file.

#include "DatabaseFixture.h"

namespace {

using storagetest::DatabaseTest;
using storagetest::TestEvent;

// Test fixture over a real database file. Its helpers set some flags in the encoded filter message
// and some in the constructor's column values, so tests can tell which source each query reads.
class APMDatabaseAudiencesTest : public DatabaseTest {
protected:
    static std::shared_ptr<APMEventFilter> eventFilter(std::int32_t audience, std::int32_t filter, const std::string& name,
                                                       bool sessionScopedInMessage, bool sessionScopedColumn) {
        // Field 0 holds the filter id. Session scoping goes into field 7 of the message, while
        // sessionScopedColumn is passed to the constructor separately, so the two can disagree.
        auto message = APMPBEventFilter::initWithBuffer({});
        APMPBSetInt32Field(message.get(), 0, filter);
        APMPBSetBoolField(message.get(), 7, sessionScopedInMessage);
        APMPBSetBoolField(message.get(), 5, true);
        return std::make_shared<APMEventFilter>(audience, filter, name, message->protoBuffer()->toVector(),
                                                sessionScopedColumn, false, false);
    }
    static std::shared_ptr<APMPropertyFilter> propertyFilter(std::int32_t audience, std::int32_t filter,
                                                             const std::string& name, bool sessionScoped) {
        // Unlike eventFilter, the same sessionScoped flag is written both into the message and
        // into the constructor.
        auto message = APMPBPropertyFilter::initWithBuffer({});
        APMPBSetInt32Field(message.get(), 0, filter);
        APMPBSetBoolField(message.get(), 5, sessionScoped);
        APMPBSetBoolField(message.get(), 4, true);
        return std::make_shared<APMPropertyFilter>(audience, filter, name, message->protoBuffer()->toVector(),
                                                   sessionScoped, false, true);
    }
    // Defaults to time 1 and origin "app". The factory's result is dereferenced, so it must not
    // fail for these inputs.
    APMUserAttribute attribute(const std::string& name, const APMValue& value, double time = 1,
                               const std::string& origin = "app") {
        return *APMUserAttribute::initWithOrigin(origin, name, value, time);
    }
    // The fixed trigger timeout of 100 and time to live of 50 are what the later advance(101) and
    // advance(51) steps cross.
    APMConditionalUserProperty conditional(const std::string& name, const std::string& origin) {
        APMConditionalUserProperty property;
        property.name = name;
        property.origin = origin;
        property.value = APMValue::initWithInt64(1);
        property.creationTimestamp = now();
        property.triggerTimeout = 100;
        property.timeToLive = 50;
        return property;
    }
    bool put(const APMUserAttribute& a, APMError* error = nullptr) { return database_->updateUserAttribute(&a, error); }
    // An absent result gives an empty list. Sorting makes comparisons independent of the order the
    // query returns rows in.
    std::vector<std::string> names(const std::optional<std::vector<APMConditionalUserProperty>>& properties) {
        std::vector<std::string> out;
        if (properties) {
            for (const auto& p : *properties) out.push_back(p.name);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(APMDatabaseAudiencesTest, EventAggregatesCountPublicNamesAndKeepTheirLimit) {
    EXPECT_EQ(database_->publicEventCount(nullptr)->asInt(), 0);
    for (const char* name : {"purchase", "_e", "xe"}) {
        // Read back below, the first count argument (3) comes out as lifetimeCount and the fourth
        // (1) as currentSessionCount.
        auto aggregates = APMEventAggregates::initWithName(name, 3, 2, 1, 10);
        aggregates->setLastSampledComplexEventID(77);
        aggregates->setLastSamplingRate(4);
        aggregates->setLastExemptFromSampling(true);
        ASSERT_TRUE(database_->updateEventAggregates(&*aggregates, nullptr));
    }
    // "_" is matched literally.
    EXPECT_EQ(database_->publicEventCount(nullptr)->asInt(), 2);
    auto read = database_->eventAggregatesWithName("purchase", nullptr);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->lifetimeCount(), 3);
    EXPECT_EQ(read->currentSessionCount(), 1);
    EXPECT_EQ(read->lastSampledComplexEventID(), 77);
    EXPECT_EQ(read->lastSamplingRate(), 4);
    EXPECT_TRUE(read->lastExemptFromSampling());
    // A name with no stored row gives an empty result, not an error.
    EXPECT_FALSE(database_->eventAggregatesWithName("none", nullptr));
    // Columns left NULL read as their defaults.
    raw("INSERT INTO events (name, lifetime_count, current_bundle_count, last_fire_timestamp) VALUES ('bare', 1, 1, 1)");
    auto bare = database_->eventAggregatesWithName("bare", nullptr);
    EXPECT_EQ(bare->lastSamplingRate(), 1);
    EXPECT_FALSE(bare->lastSampledComplexEventID());
    EXPECT_EQ(bare->currentSessionCount(), 0);

    ASSERT_TRUE(database_->clearCurrentSessionCounts(nullptr));
    EXPECT_EQ(database_->eventAggregatesWithName("purchase", nullptr)->currentSessionCount(), 0);

    APMError error;
    // A null aggregate is refused with code 3.
    EXPECT_FALSE(database_->updateEventAggregates(nullptr, &error));
    EXPECT_EQ(error.code, 3);

    // The 1001st name is refused; a stored one is still updated.
    raw("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 996) "
        "INSERT INTO events (name, lifetime_count, current_bundle_count, last_fire_timestamp) SELECT 'n' || i, 0, 0, 0 FROM n");
    ASSERT_EQ(count("events"), 1000);
    APMError full;
    auto fresh = APMEventAggregates::initWithName("new", 1, 1, 1, 1);
    EXPECT_FALSE(database_->updateEventAggregates(&*fresh, &full));
    EXPECT_EQ(full.code, 2);
    EXPECT_EQ(full.description, "Failed to insert data type. Table is full");
    // "n5" is already one of the 1000 rows, so it is updated rather than inserted, and the size
    // stays 1000.
    auto stored = APMEventAggregates::initWithName("n5", 9, 1, 1, 1);
    EXPECT_TRUE(database_->updateEventAggregates(&*stored, nullptr));
    EXPECT_EQ(database_->allEventAggregates(nullptr)->size(), 1000u);
}

TEST_F(APMDatabaseAudiencesTest, UserAttributesKeepTheirStorageClassAndFilters) {
    ASSERT_TRUE(put(attribute("n", APMValue::initWithInt64(5)), nullptr));
    ASSERT_TRUE(put(attribute("d", APMValue::initWithDouble(5.0)), nullptr));
    ASSERT_TRUE(put(attribute("s", *APMValue::initWithString(rt::Value("v")), 1, "auto"), nullptr));
    // Ordered by name, the rows are d, n and s, which gives real, integer and text for the three
    // stored values.
    auto types = database_->store()->recordsForQuery("SELECT name, typeof(value) AS t FROM user_attributes ORDER BY name",
                                                     {}, nullptr);
    EXPECT_EQ(types->at(0).at("t"), rt::Value("real"));
    EXPECT_EQ(types->at(1).at("t"), rt::Value("integer"));
    EXPECT_EQ(types->at(2).at("t"), rt::Value("text"));
    EXPECT_TRUE(database_->userAttributeWithName("n", nullptr)->value().isInt64());
    EXPECT_TRUE(database_->userAttributeWithName("d", nullptr)->value().isDouble());
    // Only "s" was stored with origin "auto".
    EXPECT_EQ(database_->userAttributeCountForOrigin("auto", nullptr)->asInt(), 1);
    EXPECT_EQ(database_->containsUserAttributeWithName("s", nullptr)->asInt(), 1);
    EXPECT_EQ(database_->containsUserAttributeWithName("x", nullptr)->asInt(), 0);

    struct Refusal {
        const char* message;
        std::int64_t code;
        std::function<bool(APMError*)> call;
    };
    const std::vector<Refusal> refusals = {
        {"Received empty string value for user property", 1,
         [&](APMError* e) { return put(attribute("e", *APMValue::initWithString(rt::Value(""))), e); }},
        {"Received user property with empty origin for getting dictionary representation", 3,
         [&](APMError* e) { return put(attribute("o", APMValue::initWithInt64(1), 1, ""), e); }},
        {"Received empty user property for getting dictionary representation", 3,
         [&](APMError* e) { return database_->updateUserAttribute(nullptr, e); }},
        {"Received empty user property origin for count query", 1,
         [&](APMError* e) { return database_->userAttributeCountForOrigin("", e).has_value(); }},
        {"Received empty user property name for exists query", 1,
         [&](APMError* e) { return database_->containsUserAttributeWithName("", e).has_value(); }},
    };
    // Each refusal gets a fresh error, and the call must return false with the listed code and
    // exactly that description.
    for (const auto& r : refusals) {
        APMError error;
        EXPECT_FALSE(r.call(&error)) << r.message;
        EXPECT_EQ(error.code, r.code) << r.message;
        EXPECT_EQ(error.description, r.message);
    }
    // value_or(1) makes a missing answer fail the check as well, so the query must return an
    // explicit 0 for the refused "e".
    EXPECT_FALSE(database_->containsUserAttributeWithName("e", nullptr)->asInt().value_or(1));

    // Internal names, reserved prefixes and public aliases stay out.
    for (const char* name : {"_fot", "firebase_x", "user_id", "color"}) {
        ASSERT_TRUE(put(attribute(name, APMValue::initWithInt64(1)), nullptr));
    }
    std::vector<std::string> visible;
    auto withoutInternal = database_->userAttributesIncludingInternal(false, nullptr);
    ASSERT_TRUE(withoutInternal);
    for (const auto& a : *withoutInternal) visible.push_back(a.name());
    // Three of the seven are hidden when internal ones are excluded, yet the public count leaves
    // out only one of them, so the two rules differ.
    EXPECT_EQ(visible, (std::vector<std::string>{"n", "d", "s", "color"}));
    EXPECT_EQ(database_->userAttributesIncludingInternal(true, nullptr)->size(), 7u);
    EXPECT_EQ(database_->publicUserAttributeCount(nullptr)->asInt(), 6);

    ASSERT_TRUE(database_->deleteUserAttributeWithName("color", nullptr));
    EXPECT_FALSE(database_->userAttributeWithName("color", nullptr));
}

TEST_F(APMDatabaseAudiencesTest, LifetimeValuePropertiesMatchTheirPrefixLiterally) {
    // Only names that begin with "_ltv_" itself, newest first: "_" matches
    // no other character and case counts.
    const std::vector<std::pair<std::string, double>> stored = {
        {"_ltv_USD", 2}, {"_ltv_EUR", 3}, {"xltvxUSD", 4}, {"_LTV_GBP", 5}, {"_ltv", 6}, {"a_ltv_x", 7}};
    // Times rise from 2 to 7, so "newest first" orders "_ltv_EUR" (3) before "_ltv_USD" (2).
    // "_ltv" lacks the trailing underscore, and "a_ltv_x" does not begin with the prefix.
    for (const auto& [name, time] : stored) {
        ASSERT_TRUE(put(attribute(name, APMValue::initWithDouble(1.5), time), nullptr));
    }
    std::vector<std::string> found;
    auto lifetime = database_->allLifetimeValueUserAttributes(nullptr);
    ASSERT_TRUE(lifetime);
    for (const auto& a : *lifetime) found.push_back(a.name());
    EXPECT_EQ(found, (std::vector<std::string>{"_ltv_EUR", "_ltv_USD"}));

    // One row that cannot be read makes the whole answer nothing.
    raw("INSERT INTO user_attributes (name, set_timestamp, value, origin) VALUES ('_ltv_BAD', 1, x'01', 'app')");
    EXPECT_FALSE(database_->allLifetimeValueUserAttributes(nullptr));
}

TEST_F(APMDatabaseAudiencesTest, FiltersReadTheirFlagsFromTheMessage) {
    // "purchase" gets two filters: filter 2 in audience 1, scoped only in its message, and filter
    // 4 in audience 3, scoped only in its column.
    ASSERT_TRUE(database_->updateEventFilters({eventFilter(1, 2, "purchase", true, false),
                                               eventFilter(3, 4, "purchase", false, true),
                                               eventFilter(3, 5, "_s", false, false)},
                                              nullptr));
    ASSERT_TRUE(database_->updatePropertyFilters({propertyFilter(3, 6, "color", true), propertyFilter(8, 1, "size", false)},
                                                 nullptr));
    auto filters = database_->eventFiltersForEventName("purchase", nullptr);
    ASSERT_EQ(filters->size(), 2u);
    // Session scoped in the message, 0 in the column: read back as session
    // scoped, and not listed among the session-scoped filters.
    EXPECT_TRUE(filters->at(0).isSessionScoped());
    // isDynamic is not set by any constructor argument the helper passes, so it comes from the
    // message the helper builds.
    EXPECT_TRUE(filters->at(0).isDynamic());
    EXPECT_FALSE(filters->at(1).isSessionScoped());
    auto properties = database_->propertyFiltersForPropertyName("color", nullptr);
    ASSERT_EQ(properties->size(), 1u);
    EXPECT_TRUE(properties->front().isSessionScoped());
    EXPECT_TRUE(properties->front().isSequence());
    auto scoped = database_->allSessionScopedFilters(nullptr);
    // Audience 3 lists event filter 4 (column set) and property filter 6. Filter 2 is missing,
    // since its message flag alone does not put it in this map.
    EXPECT_EQ(*scoped, (std::map<std::int64_t, std::vector<std::int64_t>>{{3, {4, 6}}}));
    auto audiences = database_->allAudienceIDs(nullptr);
    // Audience 3 appears three times among the filters but only once here.
    EXPECT_EQ(*audiences, (std::vector<std::int64_t>{1, 3, 8}));

    // Undecodable data reads as no flags.
    raw("UPDATE event_filters SET data = x'ffff' WHERE filter_id = 2");
    EXPECT_FALSE(database_->eventFiltersForEventName("purchase", nullptr)->at(0).isSessionScoped());

    // Rows are matched by audience and filter id, so the empty names do not matter. Only the "_s"
    // filter remains.
    ASSERT_TRUE(database_->deleteEventFilters({eventFilter(1, 2, "", false, false), eventFilter(3, 4, "", false, false)},
                                              nullptr));
    EXPECT_EQ(count("event_filters"), 1);
    // Property filter (3, 6) remains.
    ASSERT_TRUE(database_->deletePropertyFilters({propertyFilter(8, 1, "", false)}, nullptr));
    EXPECT_EQ(count("property_filters"), 1);

    struct Refusal {
        const char* message;
        std::int64_t code;
        std::function<bool(APMError*)> call;
    };
    const std::vector<Refusal> refusals = {
        {"Received empty event filters to update", 1, [&](APMError* e) { return database_->updateEventFilters({}, e); }},
        {"Received unknown data type to update event filter", 1,
         [&](APMError* e) { return database_->updateEventFilters({propertyFilter(1, 1, "p", false)}, e); }},
        {"Received event filter with empty event name for getting dictionary representation", 3,
         [&](APMError* e) { return database_->updateEventFilters({eventFilter(1, 1, "", false, false)}, e); }},
        {"Received property filter with empty data for getting dictionary representation", 3,
         [&](APMError* e) {
             return database_->updatePropertyFilters({std::make_shared<APMPropertyFilter>(1, 1, "p", std::vector<std::uint8_t>{},
                                                                                          false, false, false)},
                                                     e);
         }},
        {"Received unknown type to delete property filter", 1,
         [&](APMError* e) { return database_->deletePropertyFilters({eventFilter(1, 1, "e", false, false)}, e); }},
        {"Received empty event filters to delete", 1, [&](APMError* e) { return database_->deleteEventFilters({}, e); }},
        {"Received empty event name for getting event filters", 1,
         [&](APMError* e) { return database_->eventFiltersForEventName("", e).has_value(); }},
    };
    // Same check as the user-attribute refusals: false return, the listed code, and the exact
    // description.
    for (const auto& r : refusals) {
        APMError error;
        EXPECT_FALSE(r.call(&error)) << r.message;
        EXPECT_EQ(error.code, r.code) << r.message;
        EXPECT_EQ(error.description, r.message);
    }
    // The first bad element stops the list; earlier ones stay written.
    EXPECT_FALSE(database_->updateEventFilters({eventFilter(9, 9, "ok", false, false), eventFilter(9, 10, "", false, false)},
                                               nullptr));
    // Filter (9, 9) was stored before (9, 10) was refused, so one row exists under "ok".
    EXPECT_EQ(database_->eventFiltersForEventName("ok", nullptr)->size(), 1u);

    ASSERT_TRUE(database_->deleteAllEventFilters(nullptr));
    ASSERT_TRUE(database_->deleteAllPropertyFilters(nullptr));
    EXPECT_EQ(count("event_filters") + count("property_filters"), 0);
}

TEST_F(APMDatabaseAudiencesTest, FilterResultsByAudience) {
    // previous is optional, so an empty vector and std::nullopt can be passed separately.
    auto result = [](std::int32_t id, std::vector<std::uint8_t> current, std::optional<std::vector<std::uint8_t>> previous) {
        return std::make_shared<const APMFilterResult>(id, std::move(current), std::move(previous));
    };
    ASSERT_TRUE(database_->updateFilterResults({result(1, {1}, std::vector<std::uint8_t>{}), result(2, {2}, std::vector<std::uint8_t>{9})},
                                               nullptr));
    auto all = database_->allFilterResults(nullptr);
    ASSERT_EQ(all->size(), 2u);
    // Audience 1 was written with an empty previous vector and reads back with none.
    EXPECT_FALSE(all->at(1).previousResults());
    // The results are keyed by audience id, not by position.
    EXPECT_EQ(all->at(2).previousResults(), std::vector<std::uint8_t>{9});
    EXPECT_EQ(database_->filterResultForAudienceID(2, nullptr)->currentResults(), std::vector<std::uint8_t>{2});
    EXPECT_FALSE(database_->filterResultForAudienceID(3, nullptr));
    APMError error;
    // Empty current data with no previous data is refused.
    EXPECT_FALSE(database_->updateFilterResults({result(3, {}, std::nullopt)}, &error));
    EXPECT_EQ(error.description, "Received filter result with empty data for getting dictionary representation");
    EXPECT_FALSE(database_->deleteFilterResults({}, &error));
    EXPECT_EQ(error.description, "Received empty filter results to delete");
    // Both entries name audience 1, whose data differs from what is stored. One row remains:
    // audience 2's.
    ASSERT_TRUE(database_->deleteFilterResults({result(1, {1}, std::nullopt), result(1, {5}, std::nullopt)}, nullptr));
    EXPECT_EQ(count("audience_filter_values"), 1);
}

TEST_F(APMDatabaseAudiencesTest, PurchasesAndSubscriptionsAreDeduplicated) {
    EXPECT_EQ(database_->insertIfNotDuplicatePurchaseFingerprint("p", nullptr), std::optional<bool>(true));
    EXPECT_EQ(database_->insertIfNotDuplicatePurchaseFingerprint("p", nullptr), std::optional<bool>(false));
    // An empty fingerprint is reported as a duplicate instead of being stored.
    EXPECT_EQ(database_->insertIfNotDuplicatePurchaseFingerprint("", nullptr), std::optional<bool>(false));
    // The lambda's false return stops the transaction as soon as any insert is not reported as
    // new.
    ASSERT_TRUE(database_->performTransaction([&] {
        for (int i = 0; i < 1000; ++i) {
            if (database_->insertIfNotDuplicatePurchaseFingerprint("f" + std::to_string(i), nullptr) !=
                std::optional<bool>(true)) {
                return false;
            }
        }
        return true;
    }));
    // The oldest of 1001 is gone.
    EXPECT_EQ(count("purchase_transactions"), 1000);
    // "p" plus 1000 new fingerprints makes 1001. Only 1000 remain and "p" is no longer there, so
    // it is accepted again.
    EXPECT_EQ(database_->insertIfNotDuplicatePurchaseFingerprint("p", nullptr), std::optional<bool>(true));

    // The empty id is refused and nothing is written, as the count below confirms.
    EXPECT_EQ(database_->insertIfNotDuplicateSubscriptionID("", nullptr), std::optional<bool>(false));
    EXPECT_EQ(count("subscriptions"), 0);
    EXPECT_EQ(database_->insertIfNotDuplicateSubscriptionID("s", nullptr), std::optional<bool>(true));
    EXPECT_EQ(database_->insertIfNotDuplicateSubscriptionID("s", nullptr), std::optional<bool>(false));
    // Adds x1..x1004 to the "s" row, 1005 rows in all. Trimming removes 5, which leaves 1000.
    raw("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1004) "
        "INSERT INTO subscriptions SELECT 'x' || i FROM n");
    EXPECT_EQ(database_->deleteSubscriptionsOverLimit(nullptr), std::optional<std::int64_t>(5));
}

TEST_F(APMDatabaseAudiencesTest, ConditionalPropertiesByPrefixOriginAndTime) {
    // The event's timestamp of 3 is checked after the round trip below.
    auto triggered = std::make_shared<TestEvent>("app", "_e", 3, 0);
    auto property = conditional("_ltv_x", "app");
    property.triggerEventName = "purchase";
    property.triggeredEvent = triggered;
    property.value = *APMValue::initWithString(rt::Value("v"));
    ASSERT_TRUE(database_->updateConditionalUserProperty(&property, nullptr));
    // "xltvxy" and "_LTV_z" test the prefix as a literal string. "a_p" and "a%" test origins that
    // would act as wildcards if they were patterns.
    for (const auto& [name, origin] : std::vector<std::pair<std::string, std::string>>{
             {"xltvxy", "app"}, {"_LTV_z", "app"}, {"_ltv_q", "a_p"}, {"_ltv_r", "a%"}}) {
        auto other = conditional(name, origin);
        ASSERT_TRUE(database_->updateConditionalUserProperty(&other, nullptr));
    }
    auto read = database_->conditionalUserPropertyWithName("_ltv_x", nullptr);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value->stringValue(), "v");
    EXPECT_EQ(read->triggerEventName, "purchase");
    // The event comes back as the message stored, for the engine to judge.
    ASSERT_TRUE(read->triggeredEvent);
    EXPECT_EQ(read->triggeredEvent->name(), "_e");
    EXPECT_EQ(read->triggeredEvent->timestamp(), 3);
    EXPECT_EQ(read->triggeredEvent->protoEvent()->protoBuffer()->toVector(),
              triggered->protoEvent()->protoBuffer()->toVector());
    EXPECT_FALSE(read->expiredEvent);

    // Literal prefixes and equal origins.
    EXPECT_EQ(names(database_->conditionalUserPropertiesWithPrefix("_ltv_", std::nullopt, nullptr)),
              (std::vector<std::string>{"_ltv_q", "_ltv_r", "_ltv_x"}));
    EXPECT_EQ(names(database_->conditionalUserPropertiesWithPrefix("_ltv_", "app", nullptr)),
              (std::vector<std::string>{"_ltv_x"}));
    EXPECT_EQ(names(database_->conditionalUserPropertiesWithPrefix(std::nullopt, "a_p", nullptr)),
              (std::vector<std::string>{"_ltv_q"}));
    EXPECT_EQ(names(database_->conditionalUserPropertiesWithPrefix(std::nullopt, "a%", nullptr)),
              (std::vector<std::string>{"_ltv_r"}));
    // All five properties are returned when there is neither a prefix nor an origin.
    EXPECT_EQ(database_->conditionalUserPropertiesWithPrefix(std::nullopt, std::nullopt, nullptr)->size(), 5u);

    // Triggered within the timeout; timed out after it; expired after the
    // time to live once active.
    EXPECT_EQ(names(database_->triggeredConditionalUserPropertiesWithEventName("purchase", nullptr)),
              (std::vector<std::string>{"_ltv_x"}));
    EXPECT_TRUE(database_->timedOutConditionalUserPropertiesWithError(nullptr)->empty());
    // 101 passes the 100 trigger timeout set by conditional(), so every inactive property times
    // out and none count as triggered.
    advance(101);
    EXPECT_TRUE(database_->triggeredConditionalUserPropertiesWithEventName("purchase", nullptr)->empty());
    EXPECT_EQ(database_->timedOutConditionalUserPropertiesWithError(nullptr)->size(), 5u);
    // Active and triggered now. Its time to live of 50 is passed by advance(51).
    auto active = conditional("live", "app");
    active.active = true;
    active.triggeredTimestamp = now();
    ASSERT_TRUE(database_->updateConditionalUserProperty(&active, nullptr));
    EXPECT_TRUE(database_->expiredConditionalUserPropertiesWithError(nullptr)->empty());
    advance(51);
    EXPECT_EQ(names(database_->expiredConditionalUserPropertiesWithError(nullptr)), (std::vector<std::string>{"live"}));

    APMError error;
    EXPECT_FALSE(database_->triggeredConditionalUserPropertiesWithEventName("", &error));
    EXPECT_EQ(error.description, "Received nil/empty event name for querying triggered conditional user properties");
    EXPECT_FALSE(database_->conditionalUserPropertiesWithCondition("", {}, &error));
    EXPECT_EQ(error.description, "Received empty condition for querying a conditional user property");
    auto noValue = conditional("v", "app");
    // Leaving the value empty makes the update fail with the nil-value description.
    noValue.value.reset();
    EXPECT_FALSE(database_->updateConditionalUserProperty(&noValue, &error));
    EXPECT_EQ(error.description, "Received conditional user property with nil value for getting dictionary representation");

    // A stored event that cannot be parsed spoils the whole answer.
    raw("UPDATE conditional_properties SET expired_event = x'ffffff' WHERE name = 'live'");
    EXPECT_FALSE(database_->conditionalUserPropertiesWithPrefix(std::nullopt, std::nullopt, nullptr));
    ASSERT_TRUE(database_->deleteConditionalUserPropertyWithName("live", nullptr));
    // Once "live" is deleted, the five remaining properties read normally again.
    EXPECT_EQ(database_->conditionalUserPropertiesWithPrefix(std::nullopt, std::nullopt, nullptr)->size(), 5u);
}

TEST_F(APMDatabaseAudiencesTest, ComplexEventsKeepTheMainEventAndItsChildCount) {
    // The event is created at time 12 with one int64 parameter.
    TestEvent main("app", "_e", 12, 0, {{"p", APMValue::initWithInt64(4)}});
    ASSERT_TRUE(database_->updateComplexEventForAudienceEvaluationWithEventID(7, 3, &main, nullptr));
    auto pair = database_->mainEventAndChildCountPairWithEventID(7, nullptr);
    ASSERT_TRUE(pair);
    ASSERT_TRUE(pair->first);
    EXPECT_EQ(pair->first->protoBuffer()->toVector(), main.protoEvent()->protoBuffer()->toVector());
    EXPECT_EQ(APMPBGetString(pair->first.get(), 1), "_e");
    // The stored timestamp reads back as 12000, which is 1000 times the 12 given to TestEvent.
    EXPECT_EQ(APMPBGetInt64(pair->first.get(), 2), 12000);
    EXPECT_EQ(pair->second, 3);
    EXPECT_FALSE(database_->mainEventAndChildCountPairWithEventID(8, nullptr));

    APMError error;
    EXPECT_FALSE(database_->updateComplexEventForAudienceEvaluationWithEventID(8, 1, nullptr, &error));
    EXPECT_EQ(error.description, "Received nil main event");
    // A blob that cannot be parsed gives code 2.
    raw("INSERT INTO main_event_params VALUES (9, 1, x'ffffff')");
    EXPECT_FALSE(database_->mainEventAndChildCountPairWithEventID(9, &error));
    EXPECT_EQ(error.code, 2);
    EXPECT_EQ(error.description, "Failed to parse event from data");
    // A text value instead of a blob gives a separate description.
    raw("INSERT INTO main_event_params VALUES (10, 1, 'text')");
    EXPECT_FALSE(database_->mainEventAndChildCountPairWithEventID(10, &error));
    EXPECT_EQ(error.description, "Failed to convert data to an event. Data must be a NSData instance");

    ASSERT_TRUE(database_->deleteComplexEventForAudienceEvaluationWithEventID(7, nullptr));
    // Deleting id 7 leaves the two rows inserted by hand, ids 9 and 10.
    EXPECT_EQ(count("main_event_params"), 2);
}

}  // namespace
