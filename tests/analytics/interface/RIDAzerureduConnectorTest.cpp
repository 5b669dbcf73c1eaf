// The interop connector over the started SDK on the virtual runtime: what
// other in-process SDKs may log and set, what they read back, the per-origin
// limit, conditional user properties and listening to the app's events.

#include <gtest/gtest.h>

#include "InterfaceTestSupport.h"
#include "analytics/interface/RIDAzeruredu.h"
#include "analytics/storage/APMDatabase.h"

namespace interfacetest {
namespace {

// Keeps what it hears, with the queue it heard it on.
class RecordingListener final : public RIDAzerureduInteropListener {
public:
    // Notes the name, the parameters and whether the call came on the runtime's main thread, in
    // the order the calls arrive.
    void messageTriggered(const std::string& name, const rt::Value::Dictionary& parameters) override {
        heard.push_back({name, parameters, rt::Runtime::current().isMainThread()});
    }
    struct Message {
        std::string name;
        rt::Value::Dictionary parameters;
        bool onMain;
    };
    std::vector<Message> heard;
    // Only the names, in the order they were heard, for comparing whole sequences.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& m : heard) out.push_back(m.name);
        return out;
    }
};

// SetUp configures and settles the SDK, then takes the connector from the shared component
// container under the interop protocol name; the ASSERT there ends any test that finds none.
class ConnectorTest : public InterfaceTest {
protected:
    void SetUp() override {
        configure();
        settle();
        connector_ = RIDComponentContainer::shared().instance<RIDAzerureduConnector>(RIDAzerureduInterop::kProtocolName);
        ASSERT_TRUE(connector_);
    }

    // These helpers read the database directly on the test's thread instead of through the worker
    // queue.
    APMDatabase& database() { return *APMMeasurement::sharedInstance()->database(); }
    std::optional<APMConditionalUserProperty> storedProperty(const std::string& name) {
        APMError error;
        return database().conditionalUserPropertyWithName(name, &error);
    }
    std::optional<APMUserAttribute> userProperty(const std::string& name) {
        APMError error;
        return database().userAttributeWithName(name, &error);
    }
    // The first stored event of that name, as a copy, or nullptr when none is stored.
    std::shared_ptr<const StoredEvent> storedEvent(const std::string& name) {
        for (auto& stored : storedEvents())
            if (stored.name == name) return std::make_shared<StoredEvent>(stored);
        return nullptr;
    }
    bool stored(const std::string& name) { return storedEvent(name) != nullptr; }

    // A property with no trigger, so it is active as soon as it is stored.
    static rt::Value::Dictionary activeProperty(const std::string& name, const std::string& value) {
        // Both durations are doubles: a duration of another type is not taken into the record, as
        // the "plan" request in a later test shows.
        return {{"name", rt::Value(name)},
                {"origin", rt::Value("rcm")},
                {"value", rt::Value(value)},
                {"triggerTimeout", rt::Value(100.0)},
                {"timeToLive", rt::Value(1000.0)}};
    }

    std::shared_ptr<RIDAzerureduConnector> connector_;
};

TEST_F(ConnectorTest, OtherSDKsLogUnderTheirOwnOriginsWithinTheRules) {
    // "riam" and "crash" both log "_cmp"; only the "riam" one gains a "_cis" parameter, checked
    // below.
    connector_->logEventWithOrigin("riam", "_cmp", rt::Value::Dictionary{{"campaign", rt::Value("spring")}});
    connector_->logEventWithOrigin("crash", "_cmp", std::nullopt);
    // An "_ae" from "crx" is stored as a realtime event.
    connector_->logEventWithOrigin("crx", "_ae", rt::Value::Dictionary{});
    // Refused silently: blocked names, parameters and origins.
    connector_->logEventWithOrigin("riam", "_e", rt::Value::Dictionary{});
    connector_->logEventWithOrigin("riam", "_dbg_event", rt::Value::Dictionary{{"_dbg", rt::Value(1)}});
    connector_->logEventWithOrigin("riam", "", rt::Value::Dictionary{});
    // None of these three origins may log through the connector.
    for (const char* origin : {"app", "auto", "am"}) connector_->logEventWithOrigin(origin, "_blocked_origin", {});
    settle();

    std::vector<StoredEvent> campaign;
    for (auto& s : storedEvents()) {
        if (s.name == "_cmp") campaign.push_back(s);
        // The engine's own "_e" of the first open is there; the connector's is not.
        EXPECT_FALSE(s.name == "_e" && s.event && s.event->origin() == "riam");
        EXPECT_NE(s.name, "_dbg_event");
        EXPECT_NE(s.name, "_blocked_origin");
    }
    // Exactly the two accepted "_cmp" calls, one from "riam" and one from "crash".
    ASSERT_EQ(campaign.size(), 2u);
    for (const auto& s : campaign) {
        ASSERT_TRUE(s.event);
        const auto& parameters = s.event->parameters();
        if (s.event->origin() == "riam") {
            // Added to the "riam" event beside the caller's own "campaign" parameter.
            EXPECT_EQ(parameters.at("_cis").stringValue(), "riam_integration");
            EXPECT_EQ(parameters.at("campaign").stringValue(), "spring");
        } else {
            EXPECT_EQ(s.event->origin(), "crash");
            EXPECT_FALSE(parameters.contains("_cis"));
        }
    }
    auto adEvent = storedEvent("_ae");
    ASSERT_TRUE(adEvent && adEvent->event);
    EXPECT_EQ(adEvent->event->origin(), "crx");
    EXPECT_TRUE(adEvent->event->isRealtime());
}

TEST_F(ConnectorTest, UserPropertiesOfOtherSDKsAndWhatTheyReadBack) {
    // The accepted calls, as the checks below show: "_ln" from "rcm", "crash_level" and "_cc6"
    // from "crash", and "tier" from the public setter. Refused: "_ln" from "crash", "_ltv_USD" and
    // "_cc3" from "rcm", and any name with origin "app".
    connector_->setUserPropertyWithOrigin("rcm", "_ln", rt::Value("n1"));
    connector_->setUserPropertyWithOrigin("crash", "_ln", rt::Value("refused"));
    connector_->setUserPropertyWithOrigin("rcm", "_ltv_USD", rt::Value("refused"));
    connector_->setUserPropertyWithOrigin("rcm", "_cc3", rt::Value("refused"));
    connector_->setUserPropertyWithOrigin("app", "level", rt::Value("refused"));
    connector_->setUserPropertyWithOrigin("crash", "crash_level", rt::Value("high"));
    connector_->setUserPropertyWithOrigin("crash", "_cc6", rt::Value("kept"));
    // The public setter takes the value first and the name second.
    RIDAzeruredu::setUserPropertyString(rt::Value("gold"), "tier");
    // The first-open time and another internal property, as the SDK sets them.
    RIDAzeruredu::sharedInstance()->setInternalUserProperty(rt::Value(1700000000000LL), "_fot", "auto");
    RIDAzeruredu::sharedInstance()->setInternalUserProperty(rt::Value(1), "_sno", "auto");
    settle();

    ASSERT_TRUE(userProperty("_ln"));
    EXPECT_EQ(userProperty("_ln")->origin(), "rcm");
    EXPECT_EQ(userProperty("_ln")->value().stringValue(), "n1");
    EXPECT_FALSE(userProperty("_ltv_USD"));
    EXPECT_FALSE(userProperty("_cc3"));
    EXPECT_FALSE(userProperty("level"));
    ASSERT_TRUE(userProperty("crash_level"));
    ASSERT_TRUE(userProperty("_cc6"));

    // Reads show "_fot" and public names only, on the connector queue.
    std::optional<rt::Value::Dictionary> answer;
    bool onConnectorQueue = false;
    // The answer comes as a callback; it is kept here and checked after settle(), together with
    // the queue it ran on.
    connector_->getUserPropertiesWithCallback([&](const rt::Value::Dictionary& properties) {
        answer = properties;
        onConnectorQueue = RIDAzerureduConnector::connectorQueue()->isCurrent();
    });
    settle();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(onConnectorQueue);
    EXPECT_TRUE(answer->contains("tier"));
    EXPECT_TRUE(answer->contains("crash_level"));
    EXPECT_TRUE(answer->contains("_fot"));
    // "_sno" and "_ln" are stored, yet the answer leaves them out.
    EXPECT_FALSE(answer->contains("_sno"));
    EXPECT_FALSE(answer->contains("_ln"));
    // Every name in the answer is "_fot" or has no leading underscore.
    for (const auto& [name, value] : *answer) EXPECT_TRUE(name == "_fot" || name[0] != '_') << name;
}

TEST_F(ConnectorTest, MaxUserPropertiesAnswersTheLimit) {
    // The limit for a non-empty origin.
    EXPECT_EQ(connector_->maxUserProperties("rcm"), 25);
    // An empty origin is refused by the front end, which never answers: the
    // caller gets 0 once the wait has passed on the runtime's clock.
    const double before = uptime();
    EXPECT_EQ(connector_->maxUserProperties(""), 0);
    // The elapsed time is measured on the runtime's clock, which moved on by at least the
    // connector's timeout while it waited.
    EXPECT_GE(uptime() - before, RIDAzerureduConnector::kMaxUserPropertiesTimeoutSeconds);
    EXPECT_EQ(countOf(25009), 1);
}

TEST_F(ConnectorTest, ConditionalPropertyTakesOnlyTheRecordsOwnEntries) {
    auto request = activeProperty("tier", "gold");
    // A triggered event is a dictionary with its own origin, name and parameters; it is stored as
    // an event when the property is set.
    request["triggeredEvent"] = rt::Value(rt::Value::Dictionary{
        {"origin", rt::Value("rcm")}, {"name", rt::Value("tier_on")},
        {"parameters", rt::Value(rt::Value::Dictionary{{"level", rt::Value(3)}})}});
    // Not of the record, or not of its type: left out, each with a log line.
    request["colour"] = rt::Value("red");
    request["active"] = rt::Value("yes please");
    request["expiredEvent"] = rt::Value("tier_off");
    connector_->setConditionalUserProperty(request);
    settle();

    // Three entries left out: the unknown "colour", and "active" and "expiredEvent", which have
    // the wrong type.
    EXPECT_EQ(countOf(RIDAzerureduConnector::kIgnoredConditionalUserPropertyEntryCode), 3);
    auto property = storedProperty("tier");
    ASSERT_TRUE(property);
    EXPECT_EQ(property->origin, "rcm");
    EXPECT_EQ(property->value->stringValue(), "gold");
    // Active even though the request's own "active" entry was dropped, since a property with no
    // trigger is active once stored.
    EXPECT_TRUE(property->active);
    EXPECT_DOUBLE_EQ(property->timeToLive, 1000);
    // The string given for "expiredEvent" was dropped, so the record has none.
    EXPECT_FALSE(property->expiredEvent);
    ASSERT_TRUE(userProperty("tier"));
    EXPECT_EQ(userProperty("tier")->value().stringValue(), "gold");
    auto triggered = storedEvent("tier_on");
    ASSERT_TRUE(triggered && triggered->event);
    EXPECT_EQ(triggered->event->origin(), "rcm");
    EXPECT_EQ(triggered->event->parameters().at("level").int64Value(), 3);

    // Wrongly typed durations never reach the record: the request check then
    // refuses the default of 0.
    auto badTimeout = activeProperty("plan", "basic");
    // A number written as a string; the record keeps its default of 0, which the request check
    // refuses.
    badTimeout["triggerTimeout"] = rt::Value("100");
    connector_->setConditionalUserProperty(badTimeout);
    settle();
    EXPECT_FALSE(storedProperty("plan"));
    EXPECT_EQ(countOf(11000), 1);

    // A value that cannot be taken refuses the request rather than turning
    // it into a removal of the stored property.
    auto badValue = activeProperty("tier", "");
    // An array is not a value a user property takes.
    badValue["value"] = rt::Value(rt::Value::Array{rt::Value("gold")});
    connector_->setConditionalUserProperty(badValue);
    settle();
    // The earlier "tier" record and its user property are both still there.
    ASSERT_TRUE(storedProperty("tier"));
    EXPECT_TRUE(userProperty("tier"));

    // A number is a value a user property takes.
    auto numeric = activeProperty("level", "");
    numeric["value"] = rt::Value(7);
    connector_->setConditionalUserProperty(numeric);
    // An empty request goes in the same settle as the numeric one, which is still stored
    // afterwards.
    connector_->setConditionalUserProperty({});
    settle();
    ASSERT_TRUE(userProperty("level"));
    EXPECT_EQ(userProperty("level")->value().int64Value(), 7);
}

TEST_F(ConnectorTest, ClearRemovesTheNamedPropertyWithItsClearEvent) {
    connector_->setConditionalUserProperty(activeProperty("tier", "gold"));
    connector_->setConditionalUserProperty(activeProperty("plan", "basic"));
    connector_->setConditionalUserProperty(activeProperty("seat", "window"));
    settle();
    ASSERT_TRUE(storedProperty("tier") && storedProperty("plan") && storedProperty("seat"));

    // The parameters' first key names another stored property: only the
    // property asked for goes.
    connector_->clearConditionalUserProperty("plan", "rcm", "plan_off", {{"tier", rt::Value("why")}});
    settle();
    EXPECT_FALSE(storedProperty("plan"));
    EXPECT_FALSE(userProperty("plan"));
    EXPECT_TRUE(storedProperty("tier"));
    EXPECT_TRUE(userProperty("tier"));
    auto clearEvent = storedEvent("plan_off");
    ASSERT_TRUE(clearEvent && clearEvent->event);
    EXPECT_EQ(clearEvent->event->origin(), "rcm");
    EXPECT_EQ(clearEvent->event->parameters().at("tier").stringValue(), "why");

    // Without an event name or parameters the property goes without an event.
    connector_->clearConditionalUserProperty("seat", "rcm", "", {{"x", rt::Value(1)}});
    // Empty parameters: "tier" goes, and "tier_off" is not stored.
    connector_->clearConditionalUserProperty("tier", "rcm", "tier_off", {});
    settle();
    EXPECT_FALSE(storedProperty("seat"));
    EXPECT_FALSE(storedProperty("tier"));
    EXPECT_FALSE(stored("tier_off"));
}

TEST_F(ConnectorTest, ConditionalPropertiesReadBackWithTextValuesOnly) {
    connector_->setConditionalUserProperty(activeProperty("tier", "gold"));
    // "tie" and "tier" both begin with "tie"; "tint" and "tilt" do not, and "tilt" also has
    // another origin.
    connector_->setConditionalUserProperty(activeProperty("tie", "red"));
    auto numeric = activeProperty("tint", "");
    numeric["value"] = rt::Value(2.5);
    connector_->setConditionalUserProperty(numeric);
    auto other = activeProperty("tilt", "up");
    other["origin"] = rt::Value("riam");
    connector_->setConditionalUserProperty(other);
    settle();

    // The "rcm" entries whose names begin with "tie", each a dictionary.
    auto listed = connector_->conditionalUserProperties("rcm", "tie");
    ASSERT_EQ(listed.size(), 2u);
    std::set<std::string> names;
    for (const auto& entry : listed) {
        const auto* d = entry.asDictionary();
        ASSERT_TRUE(d);
        names.insert(*d->at("name").asString());
        // Each listed value reads back as a string.
        EXPECT_TRUE(d->at("value").asString());
    }
    EXPECT_EQ(names, (std::set<std::string>{"tie", "tier"}));
    // An empty prefix with origin "riam" finds that origin's single entry, "tilt".
    EXPECT_EQ(connector_->conditionalUserProperties("riam", "").size(), 1u);
}

TEST_F(ConnectorTest, ListenersHearTheAppsEventsAndTheirOwn) {
    auto crx = std::make_shared<RecordingListener>();
    auto crash = std::make_shared<RecordingListener>();
    auto refused = std::make_shared<RecordingListener>();
    connector_->registerAnalyticsListener(crx, "crx");
    connector_->registerAnalyticsListener(crash, "crash");
    // Registering for "rcm" is refused, and a null listener for "riam" is taken as no listener;
    // "crx" and "crash" are still listening.
    connector_->registerAnalyticsListener(refused, "rcm");
    connector_->registerAnalyticsListener(nullptr, "riam");
    EXPECT_TRUE(connector_->isListening());

    RIDAzeruredu::logEventWithName("UsageMinutes", {{"value", 1}, {"where", "desk"}});
    connector_->logEventWithOrigin("crx", "_ae", rt::Value::Dictionary{{"_aeid", rt::Value(9)}});
    // "app+rtm" is heard like an app event; "_cmp" from "rcm" and "_exp_set" from "auto" are heard
    // by neither listener.
    RIDAzeruredu::logInternalEventWithOrigin("app+rtm", "tagged", {});
    RIDAzeruredu::logInternalEventWithOrigin("rcm", "_cmp", {});
    RIDAzeruredu::logInternalEventWithOrigin("auto", "_exp_set", {});
    settle();

    // "crx" hears the app's events and its own "_ae"; "crash" hears the same events except the
    // "_ae" of "crx".
    EXPECT_EQ(crx->names(), (std::vector<std::string>{"UsageMinutes", "_ae", "tagged"}));
    EXPECT_EQ(crash->names(), (std::vector<std::string>{"UsageMinutes", "tagged"}));
    EXPECT_TRUE(refused->heard.empty());
    ASSERT_FALSE(crx->heard.empty());
    // Listeners are called on the main thread.
    EXPECT_TRUE(crx->heard[0].onMain);
    // Parameter values are compared as runtime values: the text "desk" and the integer 1.
    EXPECT_EQ(crx->heard[0].parameters.at("where"), rt::Value("desk"));
    EXPECT_EQ(crx->heard[0].parameters.at("value"), rt::Value(1));

    // A listener registered again replaces the first; the last one leaving
    // ends the listening.
    auto crx2 = std::make_shared<RecordingListener>();
    // Replaces the first "crx" listener, which hears nothing more.
    connector_->registerAnalyticsListener(crx2, "crx");
    connector_->unregisterAnalyticsListenerWithOrigin("crash");
    RIDAzeruredu::logEventWithName("second", {});
    settle();
    EXPECT_EQ(crx2->names(), (std::vector<std::string>{"second"}));
    // "crash" heard nothing after it was unregistered.
    EXPECT_EQ(crash->names().size(), 2u);
    connector_->unregisterAnalyticsListenerWithOrigin("crx");
    // No listener is left once "crx" goes, so listening stops.
    EXPECT_FALSE(connector_->isListening());
    RIDAzeruredu::logEventWithName("third", {});
    settle();
    // "third" is logged after listening stopped and reaches no listener.
    EXPECT_EQ(crx2->names().size(), 1u);
    EXPECT_EQ(countOf(25014) + countOf(25015), 0);
}

TEST(RIDAzerureduConnectorParameters, SimplifiedForListeners) {
    // No fixture here, so the test creates its own virtual runtime for the value calls.
    auto runtime = rt::Runtime::createVirtual();
    APMParameters parameters{{"d", APMValue::initWithDouble(1.5)},
                             {"i", APMValue::initWithInt64(-4)},
                             {"s", *APMValue::initWithString(rt::Value("x"))},
                             {"items", *APMValue::initWithArray(rt::Value(rt::Value::Array{
                                           rt::Value(rt::Value::Dictionary{{"item_id", rt::Value("a")}})}))}};
    auto simplified = RIDAzerureduConnector::simplifiedParametersFromEventParameters(parameters);
    // Doubles, integers and strings keep their types; the "items" array does not appear among the
    // simplified parameters.
    EXPECT_EQ(simplified, (rt::Value::Dictionary{{"d", rt::Value(1.5)}, {"i", rt::Value(-4)}, {"s", rt::Value("x")}}));
}

}  // namespace
}  // namespace interfacetest
