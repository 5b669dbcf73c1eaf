// On-device conversion measurement on the virtual clock: the simulated
// conversion library makes the data-set queries, a scripted network answers
// them, and the counters, the match and "_fx" are read back from the
// database.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "UploadTestSupport.h"
#include "analytics/engine/APMMeasurementPrivateSetMembership.h"
#include "analytics/storage/APMDatabase.h"
#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/storage/APMUserAttribute.h"
#include "platform/Platform.h"
#include "platform/sim/OnDeviceConversionSim.h"

using measurementtest::UploadTest;
using platform::ConversionInput;

namespace {

// Tests on-device conversion on the virtual clock with one scripted network answering the
// conversion library's data-set queries. The fixture installs a fresh simulated library and a
// private-set-membership object wrapping it, then runs the base upload setup. Each test hands user
// data to the worker queue through setUserData and drives replies with answerLast, which also
// drains queued work. It then checks the monitor codes, the request URLs, the measurement's
// in-progress and pending flags, and the attributes and raw events left in the database.
constexpr const char* kEndpoint = "https://psm.test/query";

class OnDeviceConversionTest : public UploadTest {
protected:
    void SetUp() override {
        // The library and the membership object are installed before the base SetUp runs.
        library_->setEndpoint(kEndpoint);
        platform::install<platform::OnDeviceConversion>(library_);
        APMMeasurementOnDeviceConversion::install(std::make_shared<APMMeasurementPrivateSetMembership>(library_));
        UploadTest::SetUp();
    }

    void setUserData(const rt::Value::Dictionary& data) {
        onWorker([&](APMMeasurement& m) { APMMeasurementOnDeviceConversion::current()->setUserDataOnWorkerQueue(m, data); });
    }
    void setEmail(const std::string& email = "user@example.com") { setUserData({{"email_address", rt::Value(email)}}); }
    void answerLast(std::int64_t status, const std::string& body = "") {
        // Answers the most recent request with the given status and body bytes, then drains, so
        // its effects are visible on return. Callers send a request first; an empty request list
        // has no last index.
        network_->answer(network_->requests.size() - 1, status, {}, std::vector<std::uint8_t>(body.begin(), body.end()));
        drain();
    }
    std::optional<APMUserAttribute> property(const std::string& name) {
        APMError error;
        // The error out-parameter is ignored: an attribute that is absent or unreadable both come
        // back as an empty optional.
        return measurement_->database()->userAttributeWithName(name, &error);
    }
    std::int64_t count(const std::string& name) {
        auto stored = property(name);
        // A missing counter reads as 0, so checks work before the first query and after expiry.
        return stored ? stored->value().int64Value() : 0;
    }
    std::vector<std::pair<std::string, bool>> storedEvents() {
        std::vector<std::pair<std::string, bool>> out;
        sqlite3* db = nullptr;
        // Opens a second SQLite connection on the same database file, so rows the engine has
        // written are read straight from disk.
        EXPECT_EQ(sqlite3_open(measurement_->database()->databasePath().c_str(), &db), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        // Ordering by rowid keeps insertion order, so back() is the newest stored event.
        sqlite3_prepare_v2(db, "SELECT name, is_realtime FROM raw_events ORDER BY rowid", -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                             sqlite3_column_int(statement, 1) != 0);
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return out;
    }

    // Shared with the installed library and membership object; the refusal test replaces it for
    // each case.
    std::shared_ptr<platform::OnDeviceConversionSim> library_ = std::make_shared<platform::OnDeviceConversionSim>();
};

TEST_F(OnDeviceConversionTest, AMatchIsStoredAndReportedOnce) {
    const double firstOpen = 1700000000.5;
    // The first open is stored in milliseconds: 1700000000.5 × 1000 = 1700000000500.
    measurement_->persistedConfig()->setFirstOpenTimestampMilliseconds(static_cast<std::int64_t>(firstOpen * 1000));
    drain();
    // The first-open window is counted from the stored first open.
    advance(firstOpen - now() + 3600);
    setEmail();
    ASSERT_EQ(library_->madeClients().size(), 1u);
    EXPECT_EQ(library_->madeClients()[0].identifier, rt::Value("user@example.com"));
    EXPECT_EQ(library_->madeClients()[0].prefixBitLength, 14);
    EXPECT_TRUE(monitor_->hasCode(23225));
    ASSERT_EQ(network_->requests.size(), 1u);
    // The first query is sent at once, with retry and psm_count both at 0.
    EXPECT_EQ(network_->requests[0].url,
              std::string(kEndpoint) + "?type=1&retry=0&psm_count=0&timestamp_first_open=1700000040");
    EXPECT_TRUE(measurement_->isPSMRequestInProgress());

    answerLast(200, "matched-value");
    EXPECT_FALSE(measurement_->isPSMRequestInProgress());
    EXPECT_FALSE(measurement_->isNetworkRequestPending());
    // After the answer, the measurement no longer holds a membership client.
    EXPECT_FALSE(measurement_->privateSetMembershipClient());
    EXPECT_TRUE(monitor_->hasCode(23229));
    ASSERT_TRUE(property("_psmvalue"));
    EXPECT_EQ(property("_psmvalue")->value().stringValue(), "matched-value");
    EXPECT_EQ(count("_psmcount"), 1);
    const auto events = storedEvents();
    ASSERT_FALSE(events.empty());
    // The match is also logged as a real-time "_fx" event, and it is the newest stored row.
    EXPECT_EQ(events.back(), (std::pair<std::string, bool>{"_fx", true}));

    // Cleared so the code checked next can only come from the second start.
    monitor_->reports.clear();
    setEmail("other@example.com");
    EXPECT_TRUE(monitor_->hasCode(23237));
    // A second address after a match sends no new request.
    EXPECT_EQ(network_->requests.size(), 1u);
}

TEST_F(OnDeviceConversionTest, FailuresAreRetriedWithDoublingDelaysUpToTheLimit) {
    setEmail();
    // Each 500 answer schedules the next try after twice the previous delay, starting at 300 s.
    // Four answers give four retries, so five requests in all.
    for (double delay : {300.0, 600.0, 1200.0, 2400.0}) {
        SCOPED_TRACE(delay);
        const auto sent = network_->requests.size();
        answerLast(500);
        EXPECT_TRUE(monitor_->hasCode(23228));
        EXPECT_FALSE(measurement_->isPSMRequestInProgress());
        // One second short of the delay nothing is sent; the last second releases exactly one
        // request.
        advance(delay - 1);
        EXPECT_EQ(network_->requests.size(), sent);
        advance(1);
        ASSERT_EQ(network_->requests.size(), sent + 1);
    }
    // The fifth request carries retry=4 and psm_count=4, each taken before that request is
    // answered.
    EXPECT_NE(network_->requests.back().url.find("retry=4&psm_count=4"), std::string::npos);
    // A transport failure on the last allowed request ends the retries; even after another 100000
    // s, the count stays at five.
    network_->fail(network_->requests.size() - 1, "offline");
    drain();
    EXPECT_TRUE(monitor_->hasCode(23231));
    advance(100000);
    EXPECT_EQ(network_->requests.size(), 5u);
    // Each answered request counts, failures included.
    EXPECT_EQ(count("_psmcount"), 5);
}

TEST_F(OnDeviceConversionTest, StartsAreRefusedWithTheirCodes) {
    struct Case {
        const char* name;
        std::function<void(platform::OnDeviceConversionSim&)> arrange;
        rt::Value::Dictionary data;
        std::int64_t code;
    };
    const std::vector<Case> cases{
        {"no library", [](platform::OnDeviceConversionSim& sim) { sim.setLinked(false); },
         {{"email_address", rt::Value("a@b.c")}}, 23233},
        {"empty e-mail", nullptr, {{"email_address", rt::Value("")}}, 23234},
        {"e-mail of the wrong type", nullptr, {{"email_address", rt::Value(std::int64_t{5})}}, 23234},
        {"empty phone", nullptr, {{"phone_number", rt::Value("")}}, 23239},
        {"phone unsupported",
         [](platform::OnDeviceConversionSim& sim) { sim.setInitializer(ConversionInput::phoneNumber, false, false); },
         {{"phone_number", rt::Value("+15550100")}}, 23262},
        {"empty hash", nullptr, {{"hashed_email_address", rt::Value(rt::Value::Bytes{})}}, 23264},
        {"hash as text", nullptr, {{"hashed_phone_number", rt::Value("ab")}}, 23264},
        {"hashes unsupported",
         [](platform::OnDeviceConversionSim& sim) {
             sim.setInitializer(ConversionInput::hashedEmailAddress, true, false);
             sim.setInitializer(ConversionInput::hashedPhoneNumber, true, false);
         },
         {{"hashed_email_address", rt::Value(rt::Value::Bytes{1, 2})}}, 23265},
        {"61 days after the first open", nullptr,
         {{"email_address", rt::Value("a@b.c")}}, 23261},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A library of its own per case; nothing else changes on a refusal
        // (the case that moves the clock comes last).
        library_ = std::make_shared<platform::OnDeviceConversionSim>();
        library_->setEndpoint(kEndpoint);
        platform::install<platform::OnDeviceConversion>(library_);
        APMMeasurementOnDeviceConversion::install(std::make_shared<APMMeasurementPrivateSetMembership>(library_));
        // Reports are cleared so each case's code is checked on its own.
        monitor_->reports.clear();
        // Cases with no arrange step keep the fresh library's defaults.
        if (c.arrange) c.arrange(*library_);
        // 61 × 86400 = 5270400 s moves the clock past the window counted from the first open; the
        // clock is never moved back.
        if (c.code == 23261) advance(61 * 86400);
        setUserData(c.data);
        EXPECT_TRUE(monitor_->hasCode(c.code));
        EXPECT_TRUE(network_->requests.empty());
        // A refused start keeps no membership client and sends nothing.
        EXPECT_FALSE(measurement_->privateSetMembershipClient());
    }
}

TEST_F(OnDeviceConversionTest, AFourthStartInOneRunIsRefused) {
    for (int start = 0; start < 3; ++start) {
        setUserData({{"phone_number", rt::Value("+15550100")}});
        // An empty 200 body still completes the start and counts toward the per-run limit.
        answerLast(200, "");
        EXPECT_TRUE(monitor_->hasCode(23230));
    }
    EXPECT_EQ(count("_psmcountph"), 3);
    // The third request reports psm_phone_count=2, the phone count from before that request. The
    // stored counter reaches 3 once it is answered.
    EXPECT_NE(network_->requests.back().url.find("&psm_phone_count=2"), std::string::npos);
    setUserData({{"phone_number", rt::Value("+15550100")}});
    EXPECT_TRUE(monitor_->hasCode(23236));
    // The fourth start is refused before any request is made.
    EXPECT_EQ(network_->requests.size(), 3u);
}

TEST_F(OnDeviceConversionTest, ARequestThatNeverStartsLeavesTheNetworkFree) {
    // The network refuses to start the next request.
    network_->refuseToStart = true;
    setEmail();
    EXPECT_TRUE(monitor_->hasCode(23040));
    EXPECT_FALSE(measurement_->isNetworkRequestPending());
    EXPECT_FALSE(measurement_->isPSMRequestInProgress());
    // The client stays: the next user data starts the query again.
    network_->refuseToStart = false;
    setEmail();
    // Only the second attempt produced a request, so the refused start left nothing behind.
    EXPECT_EQ(network_->requests.size(), 1u);
}

TEST_F(OnDeviceConversionTest, ABusyNetworkPostponesTheQuery) {
    // Marks another network request as pending, so the query is postponed instead of sent.
    measurement_->setIsNetworkRequestPending(true);
    setEmail();
    EXPECT_TRUE(monitor_->hasCode(23232));
    EXPECT_TRUE(measurement_->isPSMRequestPostponed());
    EXPECT_TRUE(network_->requests.empty());
}

TEST_F(OnDeviceConversionTest, AMatchExpiresAfterNinetyDaysWithItsCounters) {
    setEmail();
    answerLast(200, "value");
    ASSERT_TRUE(property("_psmvalue"));
    // One second before the lifetime ends the value survives. At the full kValueLifetime the
    // expiry check deletes it together with _psmcount.
    advance(APMMeasurementPrivateSetMembership::kValueLifetime - 1);
    onWorker([](APMMeasurement& m) { APMMeasurementOnDeviceConversion::current()->maybeDeleteExpiredPSMValueOnWorkerQueue(m); });
    EXPECT_TRUE(property("_psmvalue"));
    advance(1);
    onWorker([](APMMeasurement& m) { APMMeasurementOnDeviceConversion::current()->maybeDeleteExpiredPSMValueOnWorkerQueue(m); });
    EXPECT_FALSE(property("_psmvalue"));
    EXPECT_FALSE(property("_psmcount"));
}

}  // namespace

namespace {

TEST_F(OnDeviceConversionTest, AClientWithoutAQueryAddressAsksNothing) {
    // A client with no endpoint gets no URL to query, so no request is made and both flags stay
    // clear.
    library_->setEndpoint(std::nullopt);
    setEmail();
    EXPECT_TRUE(monitor_->hasCode(23227));
    EXPECT_TRUE(network_->requests.empty());
    EXPECT_FALSE(measurement_->isNetworkRequestPending());
    EXPECT_FALSE(measurement_->isPSMRequestInProgress());
}

}  // namespace
