// Links the app is opened with, turned into campaign events down to the
// rows of the database file, and the deferred deep link asked of the
// advertising service over a scripted network.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <string>
#include <vector>

#include "UploadTestSupport.h"
#include "analytics/engine/APMDefaultIdentitySupport.h"
#include "analytics/engine/APMEvent.h"
#include "analytics/engine/APMMeasurementDeepLinking.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/storage/APMDatabase.h"
#include "analytics/foundation/APMMainBundle.h"
#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/foundation/APMScheduler.h"
#include "runtime/Runtime.h"

using measurementtest::UploadTest;

namespace {

// Feeds opening links through the installed deep-link handler, reads the campaign events it stores
// back from the raw_events table of the database file, and drives the deferred deep-link request
// over a scripted network. DeepLinksTest installs the handler; AdvertisingDeepLinksTest adds an
// identity that offers an advertising identifier and consent; DeferredDeepLinkTest also enables
// the feature in the main bundle's info dictionary and points requests at a test origin. Each
// SetUp installs its own pieces before calling its parent's SetUp. Stored events are compared by
// name, time and text form of their parameters, ignoring "_o".
constexpr const char* kAdvertisingID = "6D92078A-8246-4BA4-AE5B-76104861E7DC";

// Reports consent status 2, limited ad tracking off and a fixed resettable device ID; with it,
// click IDs are kept and the deferred request sends the ID as rdid.
class AdvertisingIdentity : public APMIdentitySupport {
public:
    bool hasAppDataConsentStatus() override { return true; }
    std::uint64_t appDataConsentStatus() override { return 2; }
    bool hasLimitedAdTracking() override { return true; }
    bool limitedAdTracking() override { return false; }
    std::optional<std::string> resettableDeviceID() override { return kAdvertisingID; }
};

using Strings = std::map<std::string, std::string>;

class DeepLinksTest : public UploadTest {
protected:
    void SetUp() override {
        // Installed before the base SetUp runs and reached afterwards through
        // APMMeasurementDeepLinks::current().
        APMMeasurementDeepLinks::install(std::make_shared<APMMeasurementDeepLinking>());
        UploadTest::SetUp();
    }

    // The stored events, name and text (or number) parameters without "_o".
    struct Stored {
        std::string name;
        double timestamp;
        Strings parameters;
    };
    std::vector<Stored> storedEvents() {
        std::vector<Stored> out;
        sqlite3* db = nullptr;
        // A separate SQLite connection reads the file, so only what the controller has committed
        // is seen.
        EXPECT_EQ(sqlite3_open(measurement_->database()->databasePath().c_str(), &db), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT name, data FROM raw_events ORDER BY rowid", -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, 1));
            auto proto = APMPBEvent::initWithBuffer(
                std::vector<std::uint8_t>(bytes, bytes + sqlite3_column_bytes(statement, 1)));
            // The blob holds no name, so the name column is put back into field 1 before the event
            // is rebuilt.
            APMPBSetStringField(proto.get(), 1, name);
            auto event = APMEvent::initWithEventProto(*proto);
            // Rows that do not rebuild into an event are skipped rather than failing the read.
            if (!event) continue;
            Stored stored{name, event->timestamp(), {}};
            for (const auto& [key, value] : event->parameters()) {
                if (key == "_o") continue;
                // Values that are not text compare through description(), so a click time reads as
                // "1700000000123".
                stored.parameters[key] = value.isString() ? *value.stringValue() : value.description();
            }
            out.push_back(stored);
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return out;
    }
    std::vector<Stored> campaignEvents() {
        std::vector<Stored> out;
        // Only _cmp and _cmpx rows count as campaign events; other stored events are ignored.
        for (auto& event : storedEvents())
            if (event.name == "_cmp" || event.name == "_cmpx") out.push_back(event);
        return out;
    }

    void openURL(const std::string& url, std::optional<std::int64_t> click = std::nullopt) {
        // The link is handled at the virtual clock's now(), and drain() lets the worker-queue part
        // finish before any check.
        APMMeasurementDeepLinks::current()->handleOpenURL(*measurement_, url, click, now());
        drain();
    }

    std::optional<std::string> userProperty(const std::string& name) {
        APMError error;
        auto attribute = measurement_->database()->userAttributeWithName(name, &error);
        // A property that is not stored reads as nullopt.
        if (!attribute) return std::nullopt;
        return attribute->value().stringValue();
    }
};

TEST_F(DeepLinksTest, QueriesBecomeCampaignParametersOrTheirCodes) {
    struct Case {
        const char* url;
        std::int64_t code;       // 0: a campaign event is stored
        Strings parameters;      // of the stored event
    };
    // A link with no query, or whose query yields no campaign value, is refused with its code and
    // stores nothing; the rest store one _cmp each.
    const std::vector<Case> cases{
        {"stereovane://open", 23000, {}},
        {"stereovane://open?utm_source=", 23001, {}},
        {"stereovane://open?utm_content=x&cp1=y", 23001, {}},
        // No advertising identifier and no tracking consent: click IDs go.
        {"stereovane://open?utm_campaign=spring&rclid=abc&srsltid=s&rdclid=d", 0, {{"campaign", "spring"}}},
        // Percent-encoded keys are decoded; of a repeated key the first
        // counts; an empty key and unknown keys are dropped.
        {"stereovane://open?utm%5Fcampaign=a%20b&=x&utm_source=one&utm_source=two&zzz=1#frag",
         0,
         {{"campaign", "a b"}, {"source", "one"}}},
        {"stereovane://open?utm_medium=email&utm_term=&cis=c&utm_id=7&sfmc_id=f", 0,
         {{"medium", "email"}, {"_cis", "c"}, {"campaign_id", "7"}, {"sfmc_id", "f"}}},
    };
    // Keys are renamed on the way in: utm_campaign becomes campaign, utm_id becomes campaign_id
    // and cis becomes _cis, while an empty value such as utm_term= is dropped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        monitor_->reports.clear();
        // Counting before and after lets all cases share one database file.
        const auto before = campaignEvents().size();
        openURL(c.url);
        const auto events = campaignEvents();
        if (c.code) {
            EXPECT_TRUE(monitor_->hasCode(c.code));
            EXPECT_EQ(events.size(), before);
            continue;
        }
        ASSERT_EQ(events.size(), before + 1);
        EXPECT_EQ(events.back().name, "_cmp");
        EXPECT_EQ(events.back().parameters, c.parameters);
    }
}

class AdvertisingDeepLinksTest : public DeepLinksTest {
protected:
    void SetUp() override {
        // Installed before the deep-link handler and the controller of the parent SetUp.
        APMDefaultIdentitySupport::installPlatformIdentitySupport(std::make_shared<AdvertisingIdentity>());
        DeepLinksTest::SetUp();
    }
};

TEST_F(AdvertisingDeepLinksTest, ClickIDsStayWithAnAdvertisingIdentifier) {
    // A click time passed with the link is stored as click_timestamp, and rclid survives because
    // this identity offers an advertising ID and consent.
    openURL("stereovane://open?utm_campaign=spring&rclid=abc", 1700000000123);
    auto events = campaignEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].parameters,
              (Strings{{"campaign", "spring"}, {"rclid", "abc"}, {"click_timestamp", "1700000000123"}}));
}

TEST_F(DeepLinksTest, NumberExtrasJoinTheEventAndMarkTheExtendedCampaign) {
    onWorker([&](APMMeasurement& m) {
        // Extras passed with the link join the event: the text utm_medium becomes medium, the
        // number _cc is kept, the boolean skip is dropped, and the event is named _cmpx.
        APMMeasurementDeepLinks::current()->handleOpenURLOnWorkerQueue(
            m, "stereovane://open", std::nullopt, now(),
            {{"utm_medium", rt::Value("push")}, {"_cc", rt::Value(std::int64_t{1})}, {"skip", rt::Value(true)}});
    });
    auto events = campaignEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "_cmpx");
    EXPECT_EQ(events[0].parameters.at("medium"), "push");
    EXPECT_EQ(events[0].parameters.count("_cc"), 1u);
    EXPECT_EQ(events[0].parameters.count("skip"), 0u);
}

TEST_F(DeepLinksTest, AnEventBeforeTheFirstOpenMovesToItAndABraidIsStored) {
    // The first open lies one hour after the current whole second, stored in milliseconds, so the
    // link's own time comes before it.
    const double firstOpen = std::floor(now()) + 3600;
    measurement_->persistedConfig()->setFirstOpenTimestampMilliseconds(static_cast<std::int64_t>(firstOpen * 1000));
    openURL("stereovane://open?utm_source=news&rbraid=br-1");
    auto events = campaignEvents();
    ASSERT_EQ(events.size(), 1u);
    // The event is moved forward to the first-open time instead of keeping now().
    EXPECT_DOUBLE_EQ(events[0].timestamp, firstOpen);
    EXPECT_EQ(events[0].parameters.at("rbraid"), "br-1");
    // rbraid is kept both on the event and as the user property _rbraid.
    EXPECT_EQ(userProperty("_rbraid"), "br-1");
}

TEST_F(DeepLinksTest, ALinkHandedOverOnTheWorkerQueueIsRefused) {
    // Handed over from inside the worker queue, the link is refused with 23163 and nothing is
    // stored; the same call from the test thread followed by drain() stores one event.
    onWorker([&](APMMeasurement& m) {
        APMMeasurementDeepLinks::current()->handleNonFirstOpenEventURL(m, "stereovane://open?utm_source=a", now());
    });
    EXPECT_TRUE(monitor_->hasCode(23163));
    EXPECT_TRUE(campaignEvents().empty());
    APMMeasurementDeepLinks::current()->handleNonFirstOpenEventURL(*measurement_, "stereovane://open?utm_source=a",
                                                                   now());
    drain();
    EXPECT_EQ(campaignEvents().size(), 1u);
}

TEST_F(DeepLinksTest, LaunchLinksAndUserActivitiesAreStoredForLater) {
    auto deepLinks = APMMeasurementDeepLinks::current();
    // The user activity sits two dictionaries deep in the notification; a browsing-web activity's
    // webpageURL is the link to keep.
    rt::Notification launch{"launch", nullptr,
                            {{APMMeasurementDeepLinking::kLaunchUserActivityDictionaryKey,
                              rt::Value(rt::Value::Dictionary{
                                  {APMMeasurementDeepLinking::kLaunchUserActivityKey,
                                   rt::Value(rt::Value::Dictionary{
                                       {"activityType", rt::Value("NSUserActivityTypeBrowsingWeb")},
                                       {"webpageURL", rt::Value("https://quorix.example/x?utm_source=web")}})}})}}};
    // The link and the current time are saved in user defaults for later instead of being handled
    // now.
    deepLinks->handleStoredURLAfterAppLaunchWithNotification(launch);
    auto defaults = APMUserDefaults::sharedUserDefaults();
    EXPECT_EQ(defaults->stringForKey(APMMeasurement::kStoredDeepLinkKey), "https://quorix.example/x?utm_source=web");
    EXPECT_DOUBLE_EQ(defaults->doubleForKey(APMMeasurement::kStoredDeepLinkTimestampKey), now());

    // Three refusals, each with its own code: no value, a value that is not a dictionary, and a
    // dictionary whose activity type is not browsing-web.
    EXPECT_FALSE(deepLinks->deepLinkFromUserActivity(rt::Value()));
    EXPECT_TRUE(monitor_->hasCode(23003));
    EXPECT_FALSE(deepLinks->deepLinkFromUserActivity(rt::Value("text")));
    EXPECT_TRUE(monitor_->hasCode(23005));
    EXPECT_FALSE(deepLinks->deepLinkFromUserActivity(
        rt::Value(rt::Value::Dictionary{{"activityType", rt::Value("other")}, {"webpageURL", rt::Value("a:b")}})));
    EXPECT_TRUE(monitor_->hasCode(23006));
}

// The deferred deep link.

class DeferredDeepLinkTest : public AdvertisingDeepLinksTest {
protected:
    void SetUp() override {
        // Both the info key and the ad-service origin are set before the parent SetUp, so requests
        // go to the test origin.
        APMMainBundle::current().setInfoDictionary(
            {{APMMeasurementDeepLinking::kDeferredDeepLinkEnabledKey, rt::Value(true)}});
        APMMeasurementDeepLinking::setAdServiceOrigin("https://ads.test");
        AdvertisingDeepLinksTest::SetUp();
    }
    bool allowed() {
        bool allow = false;
        // The answer is read after onWorker() returns, so the block has run by then.
        onWorker([&](APMMeasurement& m) { allow = APMMeasurementDeepLinks::current()->shouldAllowRequestDeferredDeepLink(m); });
        return allow;
    }
    void request() {
        onWorker([](APMMeasurement& m) { APMMeasurementDeepLinks::current()->requestDeferredDeepLink(m); });
    }
    void answerLast(std::int64_t status, const std::string& body) {
        // Answers the newest request, so repeated requests in one test each get their own answer.
        network_->answer(network_->requests.size() - 1, status, {}, std::vector<std::uint8_t>(body.begin(), body.end()));
        drain();
    }
    std::shared_ptr<APMPersistedConfig> persisted() { return measurement_->persistedConfig(); }
};

TEST_F(DeferredDeepLinkTest, AnAnswerWithALinkCompletesRetrievalAndFindsNoAppDelegate) {
    ASSERT_TRUE(allowed());
    request();
    ASSERT_EQ(network_->requests.size(), 1u);
    const auto& sent = network_->requests[0];
    EXPECT_EQ(sent.method, "GET");
    // The first request carries the SDK version, the advertising ID as rdid with its type, the
    // bundle ID and retry=0.
    EXPECT_EQ(sent.url.rfind("https://ads.test/pagead/conversion/app/deeplink?sdk_version=", 0), 0u) << sent.url;
    EXPECT_NE(sent.url.find(std::string("&rdid=") + kAdvertisingID + "&id_type=idfa&bundleid="), std::string::npos)
        << sent.url;
    EXPECT_NE(sent.url.find("&retry=0"), std::string::npos) << sent.url;
    EXPECT_TRUE(measurement_->isNetworkRequestPending());

    answerLast(200, R"({"deeplink":"stereovane://promo?x=1","rclid":"r","timestamp":5})");
    EXPECT_FALSE(measurement_->isNetworkRequestPending());
    // A usable link marks retrieval complete with 0, against 1 when retries run out, and a later
    // allowed() refuses with 23194.
    EXPECT_EQ(persisted()->deferredDeepLinkRetrievalComplete(), rt::Value(std::int64_t{0}));
    EXPECT_TRUE(monitor_->hasCode(23200));
    EXPECT_TRUE(monitor_->hasCode(23204));
    EXPECT_FALSE(allowed());
    EXPECT_TRUE(monitor_->hasCode(23194));
}

TEST_F(DeferredDeepLinkTest, AnswersWithoutAUsableLinkCompleteRetrievalAndSendNothing) {
    struct Case {
        const char* body;
        std::int64_t code;  // besides completion; 0: none
    };
    // No body offers a usable link string, yet every one marks retrieval complete; only empty and
    // non-JSON bodies add their own code.
    const std::vector<Case> cases{
        {"", 23201},
        {"not json", 23202},
        {"[1,2]", 0},
        {R"({"rclid":"r"})", 0},
        {R"({"deeplink":5})", 0},
        {R"({"deeplink":"not a link"})", 0},
        {R"({"deeplink":["a:b"]})", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Cleared so each case starts as if retrieval had never run.
        persisted()->setDeferredDeepLinkRetrievalComplete(std::nullopt);
        monitor_->reports.clear();
        request();
        answerLast(200, c.body);
        EXPECT_TRUE(persisted()->deferredDeepLinkRetrievalComplete().has_value());
        EXPECT_FALSE(monitor_->hasCode(23200));
        EXPECT_FALSE(monitor_->hasCode(23204));
        if (c.code) {
            EXPECT_TRUE(monitor_->hasCode(c.code));
        }
    }
}

TEST_F(DeferredDeepLinkTest, TheFifthFailureMakesTheNextLaunchGiveUpWithoutARequest) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        ASSERT_TRUE(allowed()) << attempt;
        request();
        // Odd attempts fail in transport and even ones get a 500; both add one to the retry count
        // and report 23199.
        if (attempt % 2) {
            network_->fail(network_->requests.size() - 1, "offline");
            drain();
        } else {
            answerLast(500, "");
        }
        EXPECT_TRUE(monitor_->hasCode(23199));
        EXPECT_EQ(persisted()->deferredDeepLinkRetryCount(), attempt + 1);
        EXPECT_FALSE(persisted()->deferredDeepLinkRetrievalComplete());
    }
    // The fifth request sends retry=4, the number of failures before it.
    EXPECT_NE(network_->requests.back().url.find("&retry=4"), std::string::npos);
    // After five failures allowed() refuses with 23195 and marks retrieval complete with 1,
    // without any request.
    EXPECT_FALSE(allowed());
    EXPECT_TRUE(monitor_->hasCode(23195));
    EXPECT_EQ(persisted()->deferredDeepLinkRetrievalComplete(), rt::Value(std::int64_t{1}));
}

TEST_F(DeferredDeepLinkTest, ARequestThatNeverStartsLeavesTheNetworkFree) {
    network_->refuseToStart = true;
    request();
    EXPECT_TRUE(network_->requests.empty());
    EXPECT_FALSE(measurement_->isNetworkRequestPending());
    // The request never started, so nothing was recorded, nothing is pending and 23040 is
    // reported.
    EXPECT_TRUE(monitor_->hasCode(23040));
}

TEST_F(DeferredDeepLinkTest, RefusedUnlessTheInfoKeyIsATrueNumber) {
    // A text "1" and a missing key both keep the request refused, and neither reports 23197.
    APMMainBundle::current().setInfoDictionary({{APMMeasurementDeepLinking::kDeferredDeepLinkEnabledKey, rt::Value("1")}});
    EXPECT_FALSE(allowed());
    APMMainBundle::current().setInfoDictionary({});
    EXPECT_FALSE(allowed());
    EXPECT_FALSE(monitor_->hasCode(23197));
}

}  // namespace
