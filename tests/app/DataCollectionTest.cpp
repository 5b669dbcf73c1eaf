// The user's data-collection switches in the settings, on the simulated
// world with the real analytics SDK: the maker's service and the SDK's hosts
// are a loopback server, every request the program starts is tapped where it
// leaves, and the SDK's database is read back with SQLite. With a switch off
// its reports are neither sent nor stored; what the user still needs (the
// start-up configuration, the firmware list) goes on.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/engine/APMMeasurement.h"
#include "analytics/engine/ZEZAzuvizaHttpClient.h"
#include "analytics/foundation/APMFileUtil.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "app/AppDelegate.h"
#include "app/DataCollection.h"
#include "app/World.h"
#include "capture/QXPipeLineManager.h"
#include "hid/QXHIDMsgType.h"
#include "platform/HttpClient.h"
#include "platform/Platform.h"
#include "platform/ProcessLauncher.h"
#include "platform/sim/HidSimulatedGlasses.h"
#include "platform/sim/ProcessLauncherSim.h"
#include "runtime/Application.h"
#include "services/ServiceConfiguration.h"
#include "support/LoopbackServer.h"
#include "support/TestRuntime.h"
#include "ui/screens/AppShell.h"
#include "ui/shortcuts/MenuKeyWatch.h"
#include "app/AppTeardown.h"

namespace {

// Keeps the address of every request handed to the client, then sends it.
class RequestTap final : public platform::HttpClient {
public:
    explicit RequestTap(std::shared_ptr<platform::HttpClient> client) : client_(std::move(client)) {}
    void send(platform::HttpRequest request, Completion completion) override {
        {
            std::lock_guard lock(mutex_);
            urls_.push_back(request.url);
        }
        client_->send(std::move(request), std::move(completion));
    }
    std::vector<std::string> urls() const {
        std::lock_guard lock(mutex_);
        return urls_;
    }

private:
    std::shared_ptr<platform::HttpClient> client_;
    mutable std::mutex mutex_;
    std::vector<std::string> urls_;
};

bool anyContains(const std::vector<std::string>& texts, const std::string& part) {
    return std::any_of(texts.begin(), texts.end(), [&](const auto& t) { return t.find(part) != std::string::npos; });
}

// The names of the SDK database's raw events; none when there is no database.
std::vector<std::string> storedEventNames() {
    std::vector<std::string> names;
    const auto path = APMMeasurementDataPath(APMMeasurement::kDatabaseName);
    if (!path || !std::filesystem::exists(*path)) return names;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path->c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT name FROM raw_events ORDER BY rowid", -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW)
                names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return names;
}

struct SwitchCase {
    const char* name;
    bool analytics;     // AnalyticsCollectionEnabled
    bool usageReports;  // GlassesUsageReportsEnabled
    bool written;       // false: the keys are absent from the settings
};

class DataCollectionTest : public testsupport::VirtualRuntimeTest, public ::testing::WithParamInterface<SwitchCase> {
protected:
    void SetUp() override {
        auto& defaults = runtime().standardUserDefaults();
        for (const char* key : {ServiceConfiguration::kAppServiceBaseKey, ServiceConfiguration::kCloudServiceBaseKey,
                                ServiceConfiguration::kStaticFileHostKey, ServiceConfiguration::kChinaFileHostKey})
            defaults.set(key, server.origin());
        ServiceConfiguration::setPlainHttpToLoopbackAllowed(true);
        savedEndpoints = APMRemoteConfig::endpoints();
        APMRemoteConfig::setEndpoints({server.origin(), server.origin(), server.origin()});
        if (GetParam().written) {
            defaults.set(app::kAnalyticsCollectionEnabledKey, rt::Value(GetParam().analytics));
            defaults.set(app::kGlassesUsageReportsEnabledKey, rt::Value(GetParam().usageReports));
        }

        world = app::World::simulated(runtime());
        glasses = world->simulatedGlasses;
        // The keep-awake child is not started for real.
        platform::install<platform::ProcessLauncher>(std::make_shared<platform::ProcessLauncherSim>());
        // The maker's service and the SDK's network client, tapped where
        // their requests leave the program.
        service = std::make_shared<RequestTap>(platform::use<platform::HttpClient>());
        platform::install<platform::HttpClient>(service);
        analyticsHosts = std::make_shared<RequestTap>(platform::use<platform::HttpClient>());
        ZEZAzuviza::installFactory([tap = analyticsHosts](const std::string&) -> std::shared_ptr<ZEZAzuviza> {
            return ZEZAzuvizaHttpClient::make(tap, [] { return true; });
        });
    }

    // The delegate goes first, then what its going queued runs, the world last.
    void TearDown() override {
        if (world) {
            platform::install<AppShell>(nullptr);
            apptest::endDelegate(delegate, [this](double seconds) { advance(seconds); });
            world.reset();
        }
        APMRemoteConfig::setEndpoints(savedEndpoints);
        ServiceConfiguration::setPlainHttpToLoopbackAllowed(false);
    }

    // The program's start as app::launch does it, the glasses plugged in,
    // then a virtual minute: the glasses connect, the usage report is due
    // 3 s after their serial number, the start-up events are logged.
    void startAndRunAMinute() {
        delegate = AppDelegate::create([this] { runtime().notificationCenter().post(rt::app::kWillTerminate); });
        platform::install<AppShell>(delegate);
        delegate->applicationDidFinishLaunching();
        runtime().notificationCenter().post(rt::app::kDidFinishLaunching);
        runtime().notificationCenter().post(rt::app::kDidBecomeActive);
        for (int second = 0; second < 60; ++second) {
            drain();
            advance(1.0);
        }
        drain();
    }

    std::size_t commandCount(QXHIDMsgType type) const {
        const auto& commands = glasses->commands();
        return std::size_t(std::count(commands.begin(), commands.end(), rawValue(type)));
    }

    testsupport::LoopbackServer server;
    APMRemoteConfig::Endpoints savedEndpoints;
    std::unique_ptr<app::World> world;
    std::shared_ptr<platform::SimulatedGlasses> glasses;
    std::shared_ptr<RequestTap> service;
    std::shared_ptr<RequestTap> analyticsHosts;
    std::shared_ptr<AppDelegate> delegate;
};

TEST_P(DataCollectionTest, ASwitchedOffReportIsNeitherSentNorStored) {
    const SwitchCase& c = GetParam();
    startAndRunAMinute();
    const auto serviceURLs = service->urls();
    const auto sdkURLs = analyticsHosts->urls();
    const auto stored = storedEventNames();

    // The glasses' usage report: counters read from the glasses, posted to
    // the maker's service.
    EXPECT_EQ(commandCount(QXHIDMsgType::readHostTime) > 0, c.usageReports);
    EXPECT_EQ(commandCount(QXHIDMsgType::readDataTime) > 0, c.usageReports);
    EXPECT_EQ(anyContains(serviceURLs, "/api/v1/alog"), c.usageReports) << ::testing::PrintToString(serviceURLs);

    // The analytics SDK: the application's events stored and the first of
    // them uploaded to the collection host ("/a"), or nothing stored and
    // not one request, not even for its configuration or experiments.
    EXPECT_EQ(!stored.empty(), c.analytics) << ::testing::PrintToString(stored);
    EXPECT_EQ(std::count(sdkURLs.begin(), sdkURLs.end(), server.url("/a")) > 0, c.analytics)
        << ::testing::PrintToString(sdkURLs);
    if (!c.analytics) {
        EXPECT_TRUE(sdkURLs.empty()) << ::testing::PrintToString(sdkURLs);
    }

    // What keeps the user up to date goes on either way.
    EXPECT_TRUE(anyContains(serviceURLs, server.origin())) << ::testing::PrintToString(serviceURLs);
}

INSTANTIATE_TEST_SUITE_P(Switches, DataCollectionTest,
                         ::testing::Values(SwitchCase{"Absent", true, true, false},
                                           SwitchCase{"BothOn", true, true, true},
                                           SwitchCase{"AnalyticsOff", false, true, true},
                                           SwitchCase{"UsageReportsOff", true, false, true},
                                           SwitchCase{"BothOff", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
