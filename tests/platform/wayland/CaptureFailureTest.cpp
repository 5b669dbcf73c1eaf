// A launched conversion whose screen capture fails on a Wayland desktop:
// the desktop's portal answers are played by a double on a private bus
// (the user declining the picker, the portal refusing, no PipeWire remote,
// no portal at all), the rest is the simulated world the program runs
// without glasses, with the portal's permission and the application
// delegate as the program starts it. Each failure is one clear line in the
// session log and the conversion is torn down; the launch window comes
// back and tells the user why: on its permission screen when capture
// cannot start (declined, PipeWire), whose "Try again" then leads back to
// "Launch", else on the launch-mode screen. Without a portal the start
// itself tells so.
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

#include "app/World.h"
#include "capture/QXPipeLineManager.h"
#include "platform/CaptureService.h"
#include "platform/CrashReporter.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "platform/SystemLog.h"
#include "platform/sim/DisplayServerSim.h"
#include "platform/sim/SystemLogRecorder.h"
#include "platform/wayland/PortalDouble.h"
#include "platform/wayland/ProgramFixture.h"
#include "platform/wayland/WaylandBackends.h"
#include "services/QXLogger.h"
#include "ui/screens/LaunchModeSelectionViewController.h"
#include "ui/screens/LaunchViewController.h"

extern testsupport::PrivateSessionBus* gPrivateBus;

namespace {

constexpr double kStep = 0.05;
// How long a step waits, at most, for the bus.
constexpr auto kBusTimeout = std::chrono::seconds(10);

struct Case {
    const char* name;
    // The portal step that answers with the code; empty: every step succeeds
    // and the PipeWire remote is refused; none: no portal on the bus.
    const char* method;
    unsigned code;
    const char* reason;  // in the log line and the alert
    // What the permission screen says; none: the launch-mode screen's
    // alert tells.
    const char* permissionSays;
};

class CaptureFailureTest : public waylandtest::ProgramTest {
protected:
    void SetUp() override {
        useWorld(app::World::simulated(runtime()));
        // The desktop's screen is captured through its portal; the displays
        // offered are the simulated desk's.
        auto grant = std::make_shared<platform::ScreenCastGrant>(runtime().standardUserDefaults());
        platform::install<platform::CaptureService>(
            platform::makeCaptureServicePortal(world->simulatedDisplays, grant));
        platform::install<platform::CapturePermission>(platform::makeCapturePermissionPortal(grant));
        platform::install<platform::SystemLog>(log);
        QXLogger::setServices({log, platform::use<platform::CrashReporter>(), platform::use<platform::SystemInfo>()});
    }

    // Runs the bus's answers and the runtime's queues, time passing, until
    // the condition holds or the time-out passes.
    bool pumpUntil(const std::function<bool()>& done) { return ProgramTest::pumpUntil(done, kStep, kBusTimeout); }

    std::vector<std::string> linesWith(const std::string& text) const {
        std::vector<std::string> lines;
        for (const auto& [type, line] : log->entries())
            if (line.find(text) != std::string::npos) lines.push_back(line);
        return lines;
    }

    std::unique_ptr<testsupport::ScreenCastPortalDouble> portal =
        std::make_unique<testsupport::ScreenCastPortalDouble>(gPrivateBus->address());
    std::string reasonShown() const {
        auto* reason = delegate->launchWindow()->permissionView()->findChild<QLabel*>("permissionReason");
        return reason && !reason->isHidden() ? reason->text().toStdString() : std::string();
    }

    std::shared_ptr<platform::SystemLogRecorder> log = std::make_shared<platform::SystemLogRecorder>();
};

class CaptureFailure : public CaptureFailureTest, public ::testing::WithParamInterface<Case> {};

TEST_P(CaptureFailure, IsLoggedOnceAndTheLaunchWindowTellsTheUser) {
    const Case& c = GetParam();
    if (*c.method) portal->setResponse(c.method, c.code);

    start();
    advance(LaunchViewController::kHideConnectionDelay);
    auto* launch = delegate->launchWindow();
    ASSERT_TRUE(launch->launchModeShown());
    // The launch-mode screen's warm-up capture meets the same answer first.
    ASSERT_TRUE(pumpUntil([&] { return !linesWith(c.reason).empty(); }));
    const std::size_t before = linesWith(c.reason).size();

    launch->launchModeSelectionViewController()->startButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return !dialogs->alerts.empty() || launch->permissionShown(); }))
        << "no message to the user";
    // A few more seconds: nothing more comes.
    for (int round = 0; round < 40; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        advance(kStep * 2);
    }

    // One line in the session log, with the desktop's reason.
    const auto lines = linesWith(c.reason);
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_NE(lines.back().find("ScreenRecorder.start(): "), std::string::npos) << lines.back();
    EXPECT_EQ(QXPipeLineManager::shared()->depthVideoPlayer, nullptr);
    EXPECT_TRUE(launch->isVisible());
    if (!c.permissionSays) {
        // One message, on the launch-mode screen, which is back; nothing converts.
        ASSERT_EQ(dialogs->alerts.size(), 1u);
        EXPECT_EQ(dialogs->alerts.front().messageText, "Screen Capture Failed");
        EXPECT_NE(dialogs->alerts.front().informativeText.find(c.reason), std::string::npos)
            << dialogs->alerts.front().informativeText;
        EXPECT_TRUE(launch->launchModeShown());
        return;
    }
    // The permission screen says it, and nothing else does.
    ASSERT_TRUE(launch->permissionShown());
    EXPECT_NE(reasonShown().find(c.permissionSays), std::string::npos) << reasonShown();
    EXPECT_TRUE(dialogs->alerts.empty()) << dialogs->alerts.front().messageText;
    // "Try again" leads back to "Launch", which asks the portal again.
    launch->permissionView()->findChild<QPushButton*>("gotoSettingButton")->click();
    drain();
    EXPECT_FALSE(launch->permissionShown());
    EXPECT_TRUE(launch->launchModeShown());
}

INSTANTIATE_TEST_SUITE_P(
    Portal, CaptureFailure,
    ::testing::Values(Case{"PickerCancelled", "Start", 1, "declined in the desktop's screen-sharing dialog",
                           "sharing it was declined in the desktop's dialog"},
                      Case{"PortalRefuses", "SelectSources", 2, "refused to share the screen", nullptr},
                      Case{"NoPipeWireRemote", "", 0, "gave no PipeWire remote", "PipeWire"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST_F(CaptureFailureTest, WithoutAPortalTheStartShowsThePermissionScreenNamingIt) {
    portal.reset();
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    qputenv("XDG_CURRENT_DESKTOP", "KDE");
    start();
    qputenv("XDG_CURRENT_DESKTOP", desktop);
    auto* launch = delegate->launchWindow();
    ASSERT_TRUE(launch->permissionShown());
    // Nothing on the bus answers for the portal: its front end is missing too.
    EXPECT_NE(reasonShown().find("this desktop has no screen-sharing portal."), std::string::npos) << reasonShown();
    EXPECT_NE(reasonShown().find("Install xdg-desktop-portal and xdg-desktop-portal-kde, then press Try again."),
              std::string::npos)
        << reasonShown();
    EXPECT_EQ(linesWith("Screen capture cannot start: The desktop offers no screen-cast portal").size(), 1u);
    // No capture was tried, and plugging the glasses in changes nothing.
    advance(1);
    EXPECT_TRUE(launch->permissionShown());
    EXPECT_FALSE(launch->launchModeShown());
}

}  // namespace
