// The event record: creation rules, parameter sanitising with its error
// parameters, item arrays and caps, the flags, copies, screen parameters
// and the event-editing form.

#include "APMEventTestSupport.h"
#include "analytics/engine/APMEvent.h"
#include "analytics/engine/APMEventNames.h"
#include "analytics/engine/APMRawEventData.h"
#include "analytics/storage/APMRawEventRecord.h"
#include "analytics/script/APMPEvent.h"

namespace {

using eventtest::repeat;
using D = rt::Value::Dictionary;
using A = rt::Value::Array;

// Fixed timestamp for every event the helpers make. Its half second means an exact equality check
// on timestamp() would also catch a value cut down to whole seconds.
constexpr double kNow = 1700000000.5;

// Fixture that builds events through the engine's own factory. Its lookups return std::nullopt for
// a missing parameter, so a check can tell "removed" apart from "present with some value".
class APMEventTest : public eventtest::EventTest {
protected:
    // Converts the plain dictionary into parameter objects and calls initWithOrigin with kNow and
    // a previous timestamp of 0. It returns what the factory returns, which includes null for a
    // refused event, so callers check the pointer before using it.
    static std::shared_ptr<APMEvent> make(const std::string& name, const D& parameters, bool isPublic = true,
                                          const std::string& origin = "app") {
        return APMEvent::initWithOrigin(origin, isPublic, name, kNow, 0, APMParameterObjectsFromDictionary(parameters));
    }
    // Gives the stored parameter's plain value, or std::nullopt when the name is absent.
    // EXPECT_FALSE on the result therefore asserts that the parameter is gone.
    static std::optional<rt::Value> param(const APMEvent& event, const std::string& name) {
        auto it = event.parameters().find(name);
        if (it == event.parameters().end()) return std::nullopt;
        return it->second.value();
    }
    // The same lookup on a bare parameter map that no event holds.
    static std::optional<rt::Value> param(const APMParameters& parameters, const std::string& name) {
        auto it = parameters.find(name);
        if (it == parameters.end()) return std::nullopt;
        return it->second.value();
    }
    // Builds a dictionary whose only entry, "items", holds count copies of item. items(0) gives an
    // empty array, and the default item has just "item_id".
    static D items(std::size_t count, const D& item = {{"item_id", "sku"}}) {
        return D{{"items", rt::Value(A(count, rt::Value(item)))}};
    }
    // Uses at() and then dereferences arrayValue(). It throws if "items" is absent and assumes the
    // stored value is an array, so call it only where the items survived.
    static const A& itemsOf(const APMEvent& event) { return *event.parameters().at("items").arrayValue(); }
};

// Each row gives an origin, a name, the public flag, and whether an event is made. In these rows
// an origin is refused when it is empty, starts with "+", contains "-", or repeats "+rtm"; one
// "+rtm" suffix is accepted. "_s", "first_open" and "1st_level" are accepted only when not public.
// An empty name, a 41-character name and a name with a space are refused even when not public.
TEST_F(APMEventTest, OriginAndNameDecideWhetherAnEventIsMade) {
    struct Case {
        const char* origin;
        std::string name;
        bool isPublic;
        bool made;
    };
    const std::vector<Case> cases = {
        {"app", "level_up", true, true},
        {"app+rtm", "level_up", true, true},
        {"auto", "_s", false, true},
        {"", "level_up", true, false},
        {"+rtm", "level_up", true, false},
        {"a-b", "level_up", true, false},
        {"a-b+rtm", "level_up", true, false},
        {"app+rtm+rtm", "level_up", true, false},
        {"app", "", false, false},
        {"app", "_s", true, false},
        {"app", "first_open", true, false},
        {"app", "first_open", false, true},
        {"app", "1st_level", true, false},
        {"app", "1st_level", false, true},
        {"app", repeat("e", 41), false, false},
        {"app", "bad name", false, false},
    };
    for (const auto& c : cases) {
        auto event = make(c.name, {}, c.isPublic, c.origin);
        // Streams origin and name so that a failing row can be identified.
        EXPECT_EQ(event != nullptr, c.made) << c.origin << " " << c.name;
        if (event) {
            EXPECT_EQ(event->origin(), c.origin);
            EXPECT_EQ(event->name(), c.name);
            // The origin always travels as "_o".
            EXPECT_EQ(param(*event, "_o"), rt::Value(c.origin));
        }
    }
}

// The previous timestamp (20) is later than the timestamp (10). The event is still made and keeps
// 20, and the monitor holds code 16002 at level 5.
TEST_F(APMEventTest, PreviousTimestampAfterTheTimestampIsLoggedAndKept) {
    auto event = APMEvent::initWithOrigin("app", true, "level_up", 10, 20, APMParameters{});
    ASSERT_TRUE(event);
    EXPECT_EQ(event->previousTimestamp(), 20);
    EXPECT_EQ(monitor_->find(16002)->level, 5);
}

// Each row has one faulty parameter. The test expects that parameter removed, "_err" set to the
// row's code, "_ev" set to the offending name, and "_el" present only where the row gives a
// length. For items on screen_view, "_ev" is the event name instead of the parameter name.
TEST_F(APMEventTest, EachFaultRemovesItsParameterAndRecordsItsError) {
    struct Case {
        const char* what;
        std::string name;
        bool isPublic;
        D parameters;
        std::string removed;
        std::int64_t error;
        std::optional<std::string> errorName;
        std::optional<std::int64_t> errorLength;
    };
    // 45 characters: "_ev" then carries the first 40 followed by "...", and "_el" carries the full
    // length 45. The two value rows use 101 characters on a public event and 257 under an internal
    // name, and both values are removed.
    const std::string longName = repeat("n", 45);
    const std::vector<Case> cases = {
        {"reserved prefix", "level_up", true, {{"rozivide_x", 1}, {"score", 1}}, "rozivide_x", 14, "rozivide_x", {}},
        {"bad characters", "level_up", true, {{"a b", 1}}, "a b", 3, "a b", {}},
        {"internal name on a public event", "level_up", true, {{"_x", 1}}, "_x", 3, "_x", {}},
        {"long name, trimmed", "level_up", true, {{longName, 1}}, longName, 3, repeat("n", 40) + "...", 45},
        {"long public value", "level_up", true, {{"text", repeat("v", 101)}}, "text", 4, "text", 101},
        {"long internal value", "_x", false, {{"text", repeat("v", 257)}}, "text", 4, "text", 257},
        {"items on a non-ecommerce event", "screen_view", true, items(1), "items", 21, "screen_view", {}},
        {"an array not named items", "purchase", true, {{"products", rt::Value(A{rt::Value(D{})})}}, "products", 20,
         "products", {}},
    };
    for (const auto& c : cases) {
        // Labels any failure below with the row's description.
        SCOPED_TRACE(c.what);
        auto event = make(c.name, c.parameters, c.isPublic);
        ASSERT_TRUE(event);
        EXPECT_FALSE(param(*event, c.removed));
        EXPECT_EQ(param(*event, "_err"), rt::Value(c.error));
        // A row with no error name compares against std::nullopt, so the absence of "_ev" is
        // asserted as well.
        EXPECT_EQ(param(*event, "_ev"), c.errorName ? std::optional<rt::Value>(*c.errorName) : std::nullopt);
        EXPECT_EQ(param(*event, "_el"), c.errorLength ? std::optional<rt::Value>(*c.errorLength) : std::nullopt);
    }
}

TEST_F(APMEventTest, LongValuesOnlyCountForEventsWithInternalNames) {
    // A public name with no internal form, logged by the engine itself, is
    // neither public nor internal-like: its values are not measured.
    auto event = make("level_up", {{"text", repeat("v", 300)}}, false);
    // The 300-character value survives on "level_up" logged as not public.
    EXPECT_TRUE(param(*event, "text"));
    // The same value is removed from "first_open" logged as not public.
    auto internal = make("first_open", {{"text", repeat("v", 300)}}, false);
    EXPECT_FALSE(param(*internal, "text"));
}

TEST_F(APMEventTest, OnlyTheFirstFaultIsRecorded) {
    // Three of the four parameters are faulty. The name-order rule in the existing comment picks
    // "a b", with code 3, as the recorded fault. "rozivide_x" and the long text are still dropped,
    // as the count of four shows.
    auto event = make("level_up", {{"a b", 1}, {"rozivide_x", 1}, {"text", repeat("v", 101)}, {"ok", 1}});
    ASSERT_TRUE(event);
    // Parameters are visited in name order; "a b" is first.
    EXPECT_EQ(param(*event, "_err"), rt::Value(3));
    EXPECT_EQ(param(*event, "_ev"), rt::Value("a b"));
    // A name fault carries no length, so "_el" stays absent.
    EXPECT_FALSE(param(*event, "_el"));
    EXPECT_EQ(param(*event, "ok"), rt::Value(1));
    EXPECT_EQ(event->parameters().size(), 4u);  // ok, _o, _err, _ev
}

TEST_F(APMEventTest, ValuesOfOtherTypesAreRemovedWithoutAnError) {
    // Dictionary, null, byte and the "t" text values are dropped without adding "_err". The
    // boolean true is kept as the integer 1.
    auto event = make("level_up", {{"d", rt::Value(D{{"x", 1}})},
                                   {"n", rt::Value()},
                                   {"b", rt::Value(rt::Value::Bytes{1, 2})},
                                   {"t", rt::Value("\xFF\xFE")},
                                   {"flag", true}});
    ASSERT_TRUE(event);
    for (const char* name : {"d", "n", "b", "t", "_err"}) EXPECT_FALSE(param(*event, name)) << name;
    EXPECT_EQ(param(*event, "flag"), rt::Value(1));
    // The drop is reported under code 18015 at level 3, with the message checked word for word.
    const auto* report = monitor_->find(18015);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->level, 3);
    EXPECT_EQ(report->message, "Event parameter value must be of type NSString, NSNumber or NSArray. Type");
}

TEST_F(APMEventTest, PublicParametersAboveTheLimitAreTrimmedFromTheEnd) {
    D parameters;
    // Twenty-six parameters "pa" to "pz". The dictionary is ordered by name, so "pz" is last and
    // is the one trimmed.
    for (int i = 0; i < 26; ++i) parameters.emplace("p" + std::string(1, static_cast<char>('a' + i)), i);
    auto event = make("level_up", parameters);
    ASSERT_TRUE(event);
    EXPECT_FALSE(param(*event, "pz"));
    EXPECT_TRUE(param(*event, "py"));
    EXPECT_EQ(param(*event, "_err"), rt::Value(5));
    // The message is checked through the fixture helper, which gives "(not logged)" when the code
    // is missing.
    EXPECT_EQ(message(18017), "Event cannot contain more than 25 parameters");
    EXPECT_EQ(monitor_->find(18017)->level, 1);

    // Internal names do not count, and the limit follows the settings.
    parameters.emplace("_x", 1);
    setSetting("measurement.upload.max_public_event_params", "26");
    auto larger = make("_x", parameters, false);
    EXPECT_TRUE(param(*larger, "pz"));
    EXPECT_TRUE(param(*larger, "_x"));
    EXPECT_FALSE(param(*larger, "_err"));
}

TEST_F(APMEventTest, ItemArraysOfEcommerceEvents) {
    // More than 200 items keeps the first 200.
    D many;
    A list;
    // 201 dictionaries, indexed 0 to 200. Keeping the first 200 leaves index 199 last, and the
    // trim records error 17 under "items".
    for (int i = 0; i < 201; ++i) list.emplace_back(D{{"index", i}});
    many.emplace("items", rt::Value(list));
    auto purchase = make("purchase", many);
    ASSERT_TRUE(purchase);
    ASSERT_EQ(itemsOf(*purchase).size(), 200u);
    EXPECT_EQ(itemsOf(*purchase).back(), rt::Value(D{{"index", 199}}));
    EXPECT_EQ(param(*purchase, "_err"), rt::Value(17));
    EXPECT_EQ(param(*purchase, "_ev"), rt::Value("items"));
    // The item count reports the number after trimming, 200.
    EXPECT_EQ(APMEventItemCount(*purchase), 200);

    // Elements that are not dictionaries are dropped and named by index.
    auto mixed = make("add_to_cart", {{"items", rt::Value(A{rt::Value(D{{"item_id", "a"}}), rt::Value("b"),
                                                            rt::Value(D{{"item_id", "c"}})})}});
    ASSERT_EQ(itemsOf(*mixed).size(), 2u);
    EXPECT_EQ(param(*mixed, "_err"), rt::Value(4));
    EXPECT_EQ(param(*mixed, "_ev"), rt::Value("items[1]"));

    // An item's own faults are recorded in the item; an array inside an item is refused.
    auto nested = make("purchase", {{"items", rt::Value(A{rt::Value(
                                                  D{{"item_id", "a"},
                                                    {"items", rt::Value(A{rt::Value(D{{"item_id", "b"}})})},
                                                    {"price", 2.5}})})}});
    ASSERT_EQ(itemsOf(*nested).size(), 1u);
    const auto& item = *itemsOf(*nested).front().asDictionary();
    EXPECT_EQ(item.count("items"), 0u);
    EXPECT_EQ(item.at("_err"), rt::Value(22));
    EXPECT_EQ(item.at("_ev"), rt::Value("items"));
    EXPECT_EQ(item.at("price"), rt::Value(2.5));
    EXPECT_FALSE(param(*nested, "_err"));

    // An empty array is kept empty.
    auto empty = make("view_cart", items(0));
    EXPECT_TRUE(itemsOf(*empty).empty());
}

TEST_F(APMEventTest, CustomItemParametersAreCapped) {
    D item{{"item_id", "sku"}, {"price", 1.0}};
    // Eleven custom keys, "c10" to "c20", with a cap of 10. "c20" sorts last and is dropped.
    // "item_id" and "price" are kept, so they are not counted as custom keys.
    for (int i = 0; i < 11; ++i) item.emplace("c" + std::to_string(10 + i), i);
    setSetting("measurement.upload.max_item_scoped_custom_parameters", "10");
    auto event = make("purchase", items(1, item));
    ASSERT_TRUE(event);
    const auto& kept = *itemsOf(*event).front().asDictionary();
    EXPECT_EQ(kept.count("c20"), 0u);
    EXPECT_EQ(kept.count("c19"), 1u);
    EXPECT_EQ(kept.count("item_id"), 1u);
    EXPECT_EQ(kept.at("_err"), rt::Value(28));
    EXPECT_EQ(message(18016), "Item cannot contain custom parameters");

    // With item-scoped parameters off, no custom parameter is allowed.
    setSetting("measurement.item_scoped_custom_parameter_enabled", "0");
    auto strict = make("purchase", items(1, item));
    const auto& bare = *itemsOf(*strict).front().asDictionary();
    EXPECT_EQ(bare, (D{{"item_id", "sku"}, {"price", 1.0}, {"_err", 23}}));
}

TEST_F(APMEventTest, ConversionsNeedANumericValueWithACurrency) {
    struct Case {
        D parameters;
        bool conversion;
        std::optional<std::int64_t> error;
        std::optional<std::string> errorName;
        bool keepsValue;
    };
    // Rows: a value with no currency, or with the two-letter "EU", removes the value, records 19
    // under "currency", and is not a conversion. "EUR", and "eur" with an integer value, pass. A
    // text value records 18 under "value". "_c" 1 with no value is still a conversion. "_c" 2 is
    // not a conversion, records no error and keeps the value.
    const std::vector<Case> cases = {
        {{{"_c", 1}, {"value", 9.99}}, false, 19, "currency", false},
        {{{"_c", 1}, {"value", 9.99}, {"currency", "EU"}}, false, 19, "currency", false},
        {{{"_c", 1}, {"value", 9.99}, {"currency", "EUR"}}, true, {}, {}, true},
        {{{"_c", 1}, {"value", 3}, {"currency", "eur"}}, true, {}, {}, true},
        {{{"_c", 1}, {"value", "9.99"}, {"currency", "EUR"}}, false, 18, "value", false},
        {{{"_c", 1}}, true, {}, {}, false},
        {{{"_c", 2}, {"value", 9.99}}, false, {}, {}, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // Each row is a non-public "purchase".
        auto event = make("purchase", c.parameters, false);
        ASSERT_TRUE(event) << i;
        EXPECT_EQ(event->isConversion(), c.conversion) << i;
        EXPECT_EQ(param(*event, "_err"), c.error ? std::optional<rt::Value>(*c.error) : std::nullopt) << i;
        EXPECT_EQ(param(*event, "_ev"), c.errorName ? std::optional<rt::Value>(*c.errorName) : std::nullopt) << i;
        EXPECT_EQ(param(*event, "value").has_value(), c.keepsValue) << i;
    }
    // Dereferences find() without a null check, so this relies on at least one row having logged
    // 18014.
    EXPECT_EQ(monitor_->find(18014)->message,
              "Value parameter discarded. You must also supply a 3-letter ISO_4217 currency code in the currency "
              "parameter.");

    // "ad_impression" is checked without being a conversion.
    auto impression = make("ad_impression", {{"value", 1.5}});
    EXPECT_FALSE(param(*impression, "value"));
    EXPECT_EQ(param(*impression, "_err"), rt::Value(19));
}

TEST_F(APMEventTest, FlagsLiveInTheParameters) {
    // No "_c" is given, so the event starts as not a conversion.
    auto event = make("purchase", {{"value", 5}, {"currency", "USD"}}, false);
    EXPECT_FALSE(event->isConversion());
    // Clearing a flag that was never set adds no error.
    event->setConversion(false);
    EXPECT_FALSE(param(*event, "_err"));  // nothing to take back

    event->setConversion(true);
    EXPECT_EQ(param(*event, "_c"), rt::Value(1));
    // Clearing a flag that was set removes "_c" and records error 10.
    event->setConversion(false);
    EXPECT_FALSE(param(*event, "_c"));
    EXPECT_EQ(param(*event, "_err"), rt::Value(10));
    // Marking it again takes back the conversion limit error.
    event->setConversion(true);
    EXPECT_TRUE(event->isConversion());
    EXPECT_FALSE(param(*event, "_err"));

    // setConversion(true) does not hold when the value lacks a currency. It records 19 instead.
    auto noCurrency = make("purchase", {{"value", 5}}, false);
    noCurrency->setConversion(true);
    EXPECT_FALSE(noCurrency->isConversion());
    EXPECT_EQ(param(*noCurrency, "_err"), rt::Value(19));

    // Realtime and debug are stored as "_r" and "_dbg", and the false setters remove those
    // entries.
    event->setRealtime(true);
    event->setDebug(true);
    EXPECT_TRUE(event->isRealtime());
    EXPECT_TRUE(event->isDebug());
    event->setRealtime(false);
    event->setDebug(false);
    EXPECT_FALSE(param(*event, "_r"));
    EXPECT_FALSE(param(*event, "_dbg"));

    // A flag reads yes only for the integer 1.
    auto odd = make("_x", {{"_r", 1.0}, {"_dbg", 2}, {"_c", "1"}}, false);
    // The double 1.0 in "_r" reads as no and logs 16006. The integer 2 in "_dbg" and the text "1"
    // in "_c" also read as no.
    EXPECT_FALSE(odd->isRealtime());
    EXPECT_EQ(monitor_->find(16006)->message, "Realtime parameter must be an int64. Event name");
    EXPECT_FALSE(odd->isDebug());
    EXPECT_FALSE(odd->isConversion());
}

TEST_F(APMEventTest, TheErrorNameParameterIsTrimmedToTheInternalLimit) {
    // A 300-character "_ev" on the internal "_err" event is cut to 256 characters plus "...", with
    // "_el" 300.
    auto longName = make("_err", {{"_ev", repeat("x", 300)}}, false);
    EXPECT_EQ(param(*longName, "_ev"), rt::Value(repeat("x", 256) + "..."));
    EXPECT_EQ(param(*longName, "_el"), rt::Value(300));

    const std::string trimmed = repeat("x", 256) + "...";
    // A value already in that 259-character trimmed form is kept as it is, with no "_el", so it is
    // not trimmed again.
    auto kept = make("_err", {{"_ev", trimmed}}, false);
    EXPECT_EQ(param(*kept, "_ev"), rt::Value(trimmed));
    EXPECT_FALSE(param(*kept, "_el"));
}

TEST_F(APMEventTest, RawEventDataNeedsAnEventAndARowID) {
    // A null event and a negative row ID are refused and log 28000, then 28001, in that order.
    EXPECT_FALSE(APMRawEventData::initWithRawEvent(nullptr, 1, 2));
    EXPECT_FALSE(APMRawEventData::initWithRawEvent(make("_e", {}, false), -1, 2));
    EXPECT_EQ(monitor_->codes(), (std::vector<std::int64_t>{28000, 28001}));
    // Row 0 is accepted, and the negative fingerprint -7 is kept unchanged.
    auto data = APMRawEventData::initWithRawEvent(make("_e", {}, false), 0, -7);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->rawEvent()->name(), "_e");
    EXPECT_EQ(data->metadataFingerprint(), -7);
}

// A stored row's record becomes the engine's event, not public; a record the
// event rules refuse fails with the code the database reading used to give.
TEST_F(APMEventTest, RawEventDataOfAStoredRecord) {
    // Fields in the order the checks below read them: origin, name, timestamp, previous timestamp,
    // parameters, row ID, fingerprint.
    APMRawEventRecord record{"app", "shop", kNow, kNow - 5, {{"count", APMValue::initWithInt64(3)}}, 9, 4};
    APMError error;
    auto data = APMRawEventData::initWithRecord(record, &error);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->rawEvent()->origin(), "app");
    EXPECT_EQ(data->rawEvent()->name(), "shop");
    EXPECT_EQ(data->rawEvent()->timestamp(), kNow);
    EXPECT_EQ(data->rawEvent()->previousTimestamp(), kNow - 5);
    EXPECT_EQ(param(*data->rawEvent(), "count"), rt::Value(3));
    EXPECT_EQ(data->rowID(), 9);
    EXPECT_EQ(data->metadataFingerprint(), 4);

    // An empty name, an empty origin and a negative row all fail with code 2 and the same
    // description.
    const std::vector<std::pair<std::string, APMRawEventRecord>> refused = {
        {"refused name", APMRawEventRecord{"app", "", kNow, 0, {}, 9, 4}},
        {"no origin", APMRawEventRecord{"", "shop", kNow, 0, {}, 9, 4}},
        {"negative row", APMRawEventRecord{"app", "shop", kNow, 0, {}, -1, 4}},
    };
    for (const auto& [what, input] : refused) {
        // A fresh error for each row, so one row's failure cannot carry over.
        APMError failure;
        EXPECT_FALSE(APMRawEventData::initWithRecord(input, &failure)) << what;
        EXPECT_EQ(failure.code, 2) << what;
        EXPECT_EQ(failure.description, "Failed to initialize raw event data from dictionary") << what;
    }
}

TEST_F(APMEventTest, CopiesKeepOriginNameAndTimes) {
    auto event = APMEvent::initWithOrigin("am", true, "level_up", kNow, 5, APMParameters{
                                                                                {"score", APMValue::initWithInt64(3)}});
    // Only the previous timestamp changes; the parameters compare equal.
    auto later = event->copyWithPreviousTimestamp(7);
    EXPECT_EQ(later->previousTimestamp(), 7);
    EXPECT_EQ(later->parameters(), event->parameters());
    // Replaces the parameters entirely, so "score" is gone. "_o" is added again from the origin,
    // and the origin and both times are kept.
    auto other = event->copyWithParameters(APMParameterObjectsFromDictionary({{"level", 2}}));
    EXPECT_EQ(other->origin(), "am");
    EXPECT_EQ(other->timestamp(), kNow);
    EXPECT_EQ(other->previousTimestamp(), 5);
    EXPECT_EQ(param(*other, "level"), rt::Value(2));
    EXPECT_FALSE(param(*other, "score"));
    EXPECT_EQ(param(*other, "_o"), rt::Value("am"));
    auto same = event->copy();
    EXPECT_EQ(same->parameters(), event->parameters());
}

TEST_F(APMEventTest, AppliedParametersGiveWayToTheEventsOwn) {
    auto event = make("level_up", {{"score", 3}});
    // Only names the event lacks are added. "score" 9 gives way to the event's own 3, "team" is
    // added, and "_x" is refused on this public event.
    event->applyParameters(APMParameterObjectsFromDictionary({{"score", 9}, {"team", "red"}, {"_x", 1}}));
    EXPECT_EQ(param(*event, "score"), rt::Value(3));
    EXPECT_EQ(param(*event, "team"), rt::Value("red"));
    EXPECT_FALSE(param(*event, "_x"));
    EXPECT_EQ(param(*event, "_err"), rt::Value(3));  // the refused default parameter's error
    const auto before = event->parameters();
    // An empty map leaves the parameters unchanged.
    event->applyParameters({});
    EXPECT_EQ(event->parameters(), before);
}

TEST_F(APMEventTest, ScreenParametersAreAddedOnce) {
    struct Case {
        D event;
        D screen;
        bool added;
        std::int64_t logCode;
    };
    // Rows: "_si" alone is enough. An event already holding "_sn" gets nothing. A missing "_si" or
    // a non-integer 7.5 adds nothing. A non-text or empty "_sc" logs 16003, and a 101-character
    // "_sn" logs 16004.
    const std::vector<Case> cases = {
        {{}, {{"_si", 7}, {"_sc", "Main"}, {"_sn", "Home"}}, true, 0},
        {{}, {{"_si", 7}}, true, 0},
        {{{"_sn", "Old"}}, {{"_si", 7}}, false, 0},
        {{}, {{"_sc", "Main"}}, false, 0},
        {{}, {{"_si", 7.5}}, false, 0},
        {{}, {{"_si", 7}, {"_sc", 3}}, false, 16003},
        {{}, {{"_si", 7}, {"_sc", ""}}, false, 16003},
        {{}, {{"_si", 7}, {"_sn", repeat("n", 101)}}, false, 16004},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Clears earlier reports so that each row's log check sees only its own codes.
        monitor_->reports.clear();
        auto event = make("_vs", cases[i].event, false);
        EXPECT_EQ(event->addScreenParameters(APMParameterObjectsFromDictionary(cases[i].screen)), cases[i].added) << i;
        if (cases[i].added) {
            // The screen-parameter extraction finds exactly as many entries as the row supplied.
            EXPECT_EQ(APMScreenParametersFromParameters(event->parameters()).size(), cases[i].screen.size()) << i;
            EXPECT_EQ(param(*event, "_si"), rt::Value(7)) << i;
        }
        if (cases[i].logCode) {
            EXPECT_EQ(monitor_->find(cases[i].logCode)->level, 3) << i;
        }
    }
    // A typed integer is accepted as well.
    auto event = make("_vs", {}, false);
    EXPECT_TRUE(event->addScreenParameters({{"_si", APMValue::initWithInt64(9)}}));
}

TEST_F(APMEventTest, TheEditingFormUsesPublicNamesAndPlainValues) {
    // An internal "_cmp" event logged from "auto".
    auto event = make("_cmp", {{"source", "x"}, {"n", 2}, {"d", 2.5}}, false, "auto");
    const APMPEvent edit = event->editEvent();
    // In the editing form the internal name is shown as "ra_campaign", and the parameters hold
    // plain values plus "_o".
    EXPECT_EQ(edit.name(), "ra_campaign");
    EXPECT_EQ(edit.timestamp(), kNow);
    EXPECT_EQ(edit.parameters(), (D{{"source", "x"}, {"n", 2}, {"d", 2.5}, {"_o", "auto"}}));

    // Item arrays reach the editing form as plain dictionaries, with their values kept.
    auto purchase = make("purchase", items(2, {{"item_id", "a"}, {"price", 1.5}}));
    EXPECT_EQ(purchase->editEvent().parameters().at("items"),
              rt::Value(A(2, rt::Value(D{{"item_id", "a"}, {"price", 1.5}}))));

    // Back from the editing form: internal names, the origin from "_o".
    auto back = APMEvent::eventFromEditEvent(APMPEvent("first_open", 12, {{"_o", "auto"}, {"x", 1}}));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name(), "_f");
    EXPECT_EQ(back->origin(), "auto");
    EXPECT_EQ(back->previousTimestamp(), 0);
    EXPECT_EQ(param(*back, "x"), rt::Value(1));
    // "_o" is not text, so the origin falls back to "app" and "_o" is rewritten to match it.
    auto made = APMEvent::eventFromEditEvent(APMPEvent("level_up", 12, {{"_o", 5}}));
    EXPECT_EQ(made->origin(), "app");
    EXPECT_EQ(param(*made, "_o"), rt::Value("app"));
}

TEST_F(APMEventTest, EventPredicates) {
    // "_err" counts as an error event and "_e" does not.
    EXPECT_TRUE(APMIsErrorEvent(*make("_err", {}, false)));
    EXPECT_FALSE(APMIsErrorEvent(*make("_e", {}, false)));
    // "_assc" and "_assr" count as subscriptions with no parameters. "_iap" counts only when
    // "subscription" is 1.
    EXPECT_TRUE(APMIsSubscriptionEvent(*make("_assc", {}, false)));
    EXPECT_TRUE(APMIsSubscriptionEvent(*make("_assr", {}, false)));
    EXPECT_TRUE(APMIsSubscriptionEvent(*make("_iap", {{"subscription", 1}}, false)));
    EXPECT_FALSE(APMIsSubscriptionEvent(*make("_iap", {{"subscription", 0}}, false)));
    EXPECT_FALSE(APMIsSubscriptionEvent(*make("_iap", {}, false)));
    // An event without items reports an item count of 0.
    EXPECT_EQ(APMEventItemCount(*make("_e", {}, false)), 0);
}

}  // namespace
