// A launched conversion whose screen capture fails on a Wayland desktop:
// the desktop's portal answers are played by a double on a private bus
// (the user declining the picker, the portal refusing, no portal at all,
// no PipeWire remote), the rest is the simulated world the program runs
// without glasses, with the application delegate as the program starts
// it. Each failure is one clear line in the session log, the conversion is
// torn down, and the launch-mode screen comes back and tells the user why.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "app/AppDelegate.h"
#include "app/World.h"
#include "capture/QXPipeLineManager.h"
#include "platform/CaptureService.h"
#include "platform/CrashReporter.h"
#include "platform/DepthNetwork.h"
#include "platform/HttpClient.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "platform/SystemLog.h"
#include "platform/sim/DepthNetworkSim.h"
#include "platform/sim/DisplayServerSim.h"
#include "platform/sim/SystemLogRecorder.h"
#include "platform/wayland/PortalDouble.h"
#include "platform/wayland/WaylandBackends.h"
#include "runtime/Application.h"
#include "services/Dialogs.h"
#include "services/QXLogger.h"
#include "support/TestRuntime.h"
#include "ui/screens/AppShell.h"
#include "ui/screens/LaunchModeSelectionViewController.h"
#include "ui/screens/LaunchViewController.h"
#include "ui/shortcuts/MenuKeyWatch.h"
#include "app/AppTeardown.h"

extern testsupport::PrivateSessionBus* gPrivateBus;

namespace {

// How long a step waits, at most, for the bus.
constexpr auto kBusTimeout = std::chrono::seconds(10);
constexpr double kStep = 0.05;

class AlertRecorder final : public Dialogs {
public:
    std::optional<std::size_t> runModal(const Alert& alert) override {
        alerts.push_back(alert);
        return alert.buttons.empty() ? 0 : alert.buttons.size() - 1;
    }
    void openURL(const std::string&) override {}
    std::vector<Alert> alerts;
};

// Requests go nowhere and are never answered.
class NoAnswers final : public platform::HttpClient {
public:
    void send(platform::HttpRequest, Completion) override {}
};

struct Case {
    const char* name;
    // The portal step that answers with the code; empty: every step succeeds
    // and the PipeWire remote is refused; none: no portal on the bus.
    const char* method;
    unsigned code;
    const char* reason;  // in the log line and the alert
};

class CaptureFailure : public testsupport::VirtualRuntimeTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        world = app::World::simulated(runtime());
        // The desktop's screen is captured through its portal; the displays
        // offered are the simulated desk's.
        auto grant = std::make_shared<platform::ScreenCastGrant>(runtime().standardUserDefaults());
        platform::install<platform::CaptureService>(
            platform::makeCaptureServicePortal(world->simulatedDisplays, grant));
        platform::install<platform::DepthNetworkLoader>(std::make_shared<platform::SimulatedDepthNetworkLoader>());
        platform::install<platform::SystemLog>(log);
        QXLogger::setServices({log, platform::use<platform::CrashReporter>(), platform::use<platform::SystemInfo>()});
        platform::install<Dialogs>(dialogs);
        // The maker's service is never reached.
        platform::install<platform::HttpClient>(std::make_shared<NoAnswers>());
    }

    void TearDown() override {
        platform::install<AppShell>(nullptr);
        apptest::endDelegate(delegate, [this](double seconds) { advance(seconds); });
        world.reset();
    }

    // Runs the bus's answers and the runtime's queues, time passing, until
    // the condition holds or the time-out passes.
    bool pumpUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + kBusTimeout;
        while (std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            advance(kStep);
            if (done()) return true;
        }
        return false;
    }

    void start() {
        delegate = AppDelegate::create([this] { runtime().notificationCenter().post(rt::app::kWillTerminate); });
        platform::install<AppShell>(delegate);
        delegate->applicationDidFinishLaunching();
        runtime().notificationCenter().post(rt::app::kDidFinishLaunching);
        runtime().notificationCenter().post(rt::app::kDidBecomeActive);
        drain();
    }

    std::vector<std::string> linesWith(const std::string& text) const {
        std::vector<std::string> lines;
        for (const auto& [type, line] : log->entries())
            if (line.find(text) != std::string::npos) lines.push_back(line);
        return lines;
    }

    std::unique_ptr<testsupport::ScreenCastPortalDouble> portal =
        std::make_unique<testsupport::ScreenCastPortalDouble>(gPrivateBus->address());
    std::shared_ptr<platform::SystemLogRecorder> log = std::make_shared<platform::SystemLogRecorder>();
    std::shared_ptr<AlertRecorder> dialogs = std::make_shared<AlertRecorder>();
    std::unique_ptr<app::World> world;
    std::shared_ptr<AppDelegate> delegate;
};

TEST_P(CaptureFailure, IsLoggedOnceAndTheLaunchModeScreenTellsTheUser) {
    const Case& c = GetParam();
    if (!c.method) portal.reset();
    else if (*c.method) portal->setResponse(c.method, c.code);

    start();
    advance(LaunchViewController::kHideConnectionDelay);
    auto* launch = delegate->launchWindow();
    ASSERT_TRUE(launch->launchModeShown());
    // The launch-mode screen's warm-up capture meets the same answer first.
    ASSERT_TRUE(pumpUntil([&] { return !linesWith(c.reason).empty(); }));
    const std::size_t before = linesWith(c.reason).size();

    launch->launchModeSelectionViewController()->startButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return !dialogs->alerts.empty(); })) << "no message to the user";
    // A few more seconds: nothing more comes.
    for (int round = 0; round < 40; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        advance(kStep * 2);
    }

    // One line in the session log, with the desktop's reason.
    const auto lines = linesWith(c.reason);
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_NE(lines.back().find("ScreenRecorder.start(): "), std::string::npos) << lines.back();
    // One message, on the launch-mode screen, which is back; nothing converts.
    ASSERT_EQ(dialogs->alerts.size(), 1u);
    EXPECT_EQ(dialogs->alerts.front().messageText, "Screen Capture Failed");
    EXPECT_NE(dialogs->alerts.front().informativeText.find(c.reason), std::string::npos)
        << dialogs->alerts.front().informativeText;
    EXPECT_EQ(QXPipeLineManager::shared()->depthVideoPlayer, nullptr);
    EXPECT_TRUE(launch->isVisible());
    EXPECT_TRUE(launch->launchModeShown());
}

INSTANTIATE_TEST_SUITE_P(
    Portal, CaptureFailure,
    ::testing::Values(Case{"PickerCancelled", "Start", 1, "declined in the desktop's screen-sharing dialog"},
                      Case{"PortalRefuses", "SelectSources", 2, "refused to share the screen"},
                      Case{"NoPortal", nullptr, 0, "no screen-cast portal"},
                      Case{"NoPipeWireRemote", "", 0, "gave no PipeWire remote"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
