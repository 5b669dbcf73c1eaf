/*
 * Tests the glasses' analytics reporting against the simulated glasses and a loopback service.
 * After connecting, the manager reads the host time, reads the usage counters and posts one report
 * to /api/v1/alog. Only when the service answers success does it write the report time back to the
 * glasses as their new host time. connectAndReadHostTime sets the simulator's stored host time,
 * connects and advances the virtual clock past the manager's read delay. waitFor then drains real
 * time until the HTTP answers arrive. Refused reports must leave the host time untouched, a cycle
 * may start only for a last report at least two seconds old, and only one cycle may run at a time.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "GlassesOnLoopback.h"
#include "hid/QXHIDMsgType.h"
#include "hid/QXHIDNotifications.h"
#include "hid/glass_analytics/QXGlassAnalyticsManager.h"

namespace {

using platform::LogType;
constexpr const char* kReportLog = "GlassAnalytics api/v1/alog request succeed.";
constexpr const char* kFailurePrefix = "GlassAnalytics api/v1/alog request failed. Error is ";

class QXGlassAnalyticsManagerTest : public hidtest::GlassesTest {
protected:
    // Whole seconds of the runtime clock, floored, to match the integer cur_report_ts that the
    // report carries.
    std::int64_t now() { return static_cast<std::int64_t>(std::floor(runtime().clock().now())); }

    // Plugs in glasses whose last report lies far back, lets the serial
    // number arrive and the host time be read 3 s later.
    void connectAndReadHostTime(std::uint32_t hostTime = 1000) {
        platform::SimulatedGlasses::Configuration configuration;
        configuration.hostTime = hostTime;
        connect(configuration);
        // connect has already advanced 0.5 s; this further advance covers the manager's delay
        // before it asks for the host time.
        advance(QXGlassAnalyticsManager::kReadHostTimeDelay);
    }

    // Read afresh on each call, because the loopback server keeps receiving requests while the
    // test waits.
    std::vector<testsupport::ReceivedRequest> reports() { return server_->requestsTo("/api/v1/alog"); }
};

TEST_F(QXGlassAnalyticsManagerTest, ReportIsPostedAndTheHostTimeWrittenBackOnlyAfterAcceptance) {
    useLoopbackService();
    server_->serveJSON("POST", "/api/v1/alog", R"({"errno":0,"errmsg":"ok"})");
    connectAndReadHostTime(1000);

    // Waits in real time because the report travels over the loopback socket. The clock reading
    // taken right after serves as the time of the report.
    ASSERT_TRUE(waitFor([&] { return !reports().empty(); }));
    const std::int64_t reportedAt = now();
    // Exactly one read of each counter set shows that a single cycle ran.
    EXPECT_EQ(commandCount(rawValue(QXHIDMsgType::readDataTime)), 1u);
    EXPECT_EQ(commandCount(rawValue(QXHIDMsgType::readUseDataTime)), 1u);

    const auto request = reports().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("SN"), "QX2A0SIM000001");
    EXPECT_TRUE(request.header("Authorization"));
    const auto body = rt::Value::fromJSON(request.body);
    ASSERT_TRUE(body);
    const std::int64_t sentAt = *body->find("data")->find("report")->find("cur_report_ts")->asInt();
    // last_report_ts is the host time 1000 the simulator was configured with. productId 4113 is
    // kApplicationPID, 0x1011.
    const rt::Value expected = rt::Value::Dictionary{
        {"data", rt::Value::Dictionary{
                     {"info", rt::Value::Dictionary{{"dpVersion", "7911.02.11"},
                                                    {"fwVersion", "07.0.03.006_20241015"},
                                                    {"mode", "app"},
                                                    {"productId", 4113},
                                                    {"productName", "XR Glasses"},
                                                    {"sn", "QX2A0SIM000001"}}},
                     {"report", rt::Value::Dictionary{{"last_report_ts", 1000},
                                                      {"use_time", rt::Value::Array{3600, 1800, 5400}},
                                                      {"click_data", rt::Value::Array{42, 7, 1, 12, 3, 9}},
                                                      {"cur_report_ts", sentAt}}},
                     {"type", "greport"},
                     {"from", "macOS_StereovanePlayer"},
                 }}};
    EXPECT_EQ(*body, expected);
    EXPECT_EQ(sentAt, reportedAt);

    // On failure, prints the error lines to show why no success line appeared.
    ASSERT_TRUE(waitFor([&] { return logged(LogType::Info, kReportLog); })) << ::testing::PrintToString(logLines(LogType::Error));
    // A short virtual advance lets the host-time write reach the glasses after the success was
    // logged.
    advance(0.1);
    // The simulator stores the host time in 32 bits, so the report time is narrowed before
    // comparing.
    EXPECT_EQ(glasses_->state().hostTime, static_cast<std::uint32_t>(sentAt));
    const auto manager = QXGlassAnalyticsManager::shared();
    EXPECT_EQ(manager->gaLastReportTimestamp, sentAt);
    EXPECT_FALSE(manager->cycleRunning());

}

// One refused outcome: the HTTP status the server returns, and the text expected after
// kFailurePrefix in the error line.
struct RefusedReport {
    const char* name;
    int status;  // 0: the service refuses the connection
    const char* logged;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const RefusedReport& report, std::ostream* out) { *out << report.name; }

class RefusedReportTest : public QXGlassAnalyticsManagerTest, public ::testing::WithParamInterface<RefusedReport> {};

TEST_P(RefusedReportTest, LeavesTheGlassesUntouched) {
    const RefusedReport& c = GetParam();
    useLoopbackService();
    // Status 0 repoints only the app service base at a port that refuses connections, overriding
    // the loopback origin set just above.
    if (c.status == 0) {
        runtime().standardUserDefaults().set(
            ServiceConfiguration::kAppServiceBaseKey,
            "http://127.0.0.1:" + std::to_string(testsupport::LoopbackServer::refusingPort()));
    } else {
        // Otherwise the server answers with the given HTTP status and a non-zero errno.
        server_->serveJSON("POST", "/api/v1/alog", R"({"errno":500})", c.status);
    }
    connectAndReadHostTime();
    // For the 500 case this reads kFailurePrefix followed by Optional("HTTP status 500").
    const std::string failure = std::string(kFailurePrefix) + c.logged;
    ASSERT_TRUE(waitFor([&] { return logged(LogType::Error, failure); }));
    // The glasses still hold the old host time, so a later host-time reply
    // may start another cycle; it fails alike.
    advance(1.0);
    // Waits until any further cycle has ended too, so the checks below cannot race a cycle still
    // in flight.
    ASSERT_TRUE(waitFor([] { return !QXGlassAnalyticsManager::shared()->cycleRunning(); }));
    advance(1.0);
    // No writeHostTime command at all. Both the glasses and the manager still hold 1000 as the
    // last report time.
    EXPECT_EQ(commandCount(rawValue(QXHIDMsgType::writeHostTime)), 0u);
    EXPECT_EQ(glasses_->state().hostTime, 1000u);
    EXPECT_EQ(QXGlassAnalyticsManager::shared()->gaLastReportTimestamp, 1000);
    EXPECT_FALSE(logged(LogType::Info, kReportLog));
}

// The last argument names each instance after its case, for example
// Outcomes/RefusedReportTest.LeavesTheGlassesUntouched/Status500.
INSTANTIATE_TEST_SUITE_P(Outcomes, RefusedReportTest,
                         ::testing::Values(RefusedReport{"Status500", 500, "Optional(\"HTTP status 500\")"},
                                           RefusedReport{"Status404", 404, "Optional(\"HTTP status 404\")"},
                                           RefusedReport{"ConnectionRefused", 0, "Optional(\"other error\")"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QXGlassAnalyticsManagerTest, CycleStartsOnlyWhenTheLastReportIsAtLeastTwoSecondsOld) {
    useLoopbackService();
    server_->serveJSON("POST", "/api/v1/alog", R"({"errno":0})");
    platform::SimulatedGlasses::Configuration configuration;
    connect(configuration);
    auto manager = QXGlassAnalyticsManager::shared();
    // Pairs of age in seconds and whether a cycle should start. With the clock at t, the posted
    // timestamp is t - age: ages -1, 0 and 1 start nothing, while 2 and 1000 do. So a cycle needs
    // now - timestamp >= 2.
    const std::pair<std::int64_t, bool> cases[] = {{-1, false}, {1, false}, {0, false}, {2, true}, {1000, true}};
    for (const auto& [age, starts] : cases) {
        // Tags any failure with the age being tried.
        SCOPED_TRACE(age);
        const std::size_t before = reports().size();
        const std::int64_t timestamp = now() - age;
        // The notification's timestamp becomes the manager's last report time straight away, as
        // the next check shows.
        runtime().notificationCenter().post(qxnotification::QXGlassAnalyticsNotification, nullptr,
                                            {{"timestamp", timestamp}});
        EXPECT_EQ(manager->gaLastReportTimestamp, timestamp);
        EXPECT_EQ(manager->cycleRunning(), starts);
        // A short advance lets a started cycle send its request. A case that did not start must
        // still add no report.
        advance(0.05);
        if (starts) {
            // Waits for this case's report and for the cycle to end, so the next case begins with
            // no cycle running.
            ASSERT_TRUE(waitFor([&] { return reports().size() == before + 1 && !manager->cycleRunning(); }));
        }
        EXPECT_EQ(reports().size(), before + (starts ? 1u : 0u));
    }
}

TEST_F(QXGlassAnalyticsManagerTest, OneCycleAtATime) {
    useLoopbackService();
    server_->serveJSON("POST", "/api/v1/alog", R"({"errno":0})");
    connect();
    auto manager = QXGlassAnalyticsManager::shared();
    // A late second serial-number reply schedules a second host-time read
    // while the first cycle still waits for its counters.
    glasses_->dropRepliesTo(rawValue(QXHIDMsgType::readUseDataTime), 1);
    runtime().notificationCenter().post(qxnotification::QXDidReceiveGlassSN, nullptr, {{"sn", "QX2A0SIM000001"}});
    advance(QXGlassAnalyticsManager::kReadHostTimeDelay + 0.1);
    EXPECT_TRUE(manager->cycleRunning());
    // Two or more host-time reads but only one data-time read: the second host-time reply did not
    // start a new cycle while the first was still running.
    EXPECT_GE(commandCount(rawValue(QXHIDMsgType::readHostTime)), 2u);
    EXPECT_EQ(commandCount(rawValue(QXHIDMsgType::readDataTime)), 1u);

    // The stuck cycle ends with the glasses' detach; the next attach reports.
    glasses_->unplug();
    advance(0.1);
    EXPECT_FALSE(manager->cycleRunning());
    glasses_->plugIn();
    // After the re-attach, the manager again waits its read delay before the host time is read and
    // a fresh cycle reports.
    advance(QXGlassAnalyticsManager::kReadHostTimeDelay + 0.5);
    ASSERT_TRUE(waitFor([&] { return reports().size() == 1 && !manager->cycleRunning(); }));
    advance(0.1);
    EXPECT_EQ(reports().size(), 1u);
    // Once the cycle has completed, the manager's token is expected to be unset.
    EXPECT_FALSE(manager->token);
}

TEST_F(QXGlassAnalyticsManagerTest, ReportKeepsTheCountersFoundAndADefaultProductID) {
    useLoopbackService();
    server_->serveJSON("POST", "/api/v1/alog", R"({"errno":0})");
    auto manager = QXGlassAnalyticsManager::shared();
    platform::SimulatedGlasses::Configuration unplugged;
    unplugged.pluggedIn = false;
    // An unplugged simulator is installed instead of calling connect, so no glasses attach.
    platform::install<platform::HidService>(std::make_shared<platform::SimulatedGlasses>(unplugged));
    // No glasses attached: product ID 0.
    manager->requestUsageData();
    auto& center = runtime().notificationCenter();
    center.post(qxnotification::QXGlassAnalyticsNotification, nullptr, {{"2DTime", 5}, {"totalTime", 9}});
    // A non-numeric counter is dropped, and posting it does not send the report, as the next check
    // shows.
    center.post(qxnotification::QXGlassAnalyticsNotification, nullptr, {{"keyPressTime", "not a number"}});
    EXPECT_TRUE(reports().empty());
    // The click counters arrive last; only after them does the report go out, with click_data {4,
    // 2}.
    center.post(qxnotification::QXGlassAnalyticsNotification, nullptr, {{"plugInTime", 4}, {"otaTime", 2}});
    ASSERT_TRUE(waitFor([&] { return reports().size() == 1; }));
    const auto body = rt::Value::fromJSON(reports().front().body);
    ASSERT_TRUE(body);
    const rt::Value* report = body->find("data")->find("report");
    EXPECT_EQ(*report->find("use_time"), (rt::Value::Array{5, 9}));
    EXPECT_EQ(*report->find("click_data"), (rt::Value::Array{4, 2}));
    // With no glasses attached, the report still carries productId 4113, the application PID
    // 0x1011.
    EXPECT_EQ(*body->find("data")->find("info")->find("productId"), rt::Value(4113));
}
}  // namespace
