// Starting on a real headless Wayland desktop that has no screen-cast
// portal (sway, PipeWire and the desktop portal without its wlr backend:
// scripts/wayland/session.sh with STEREOVANE_WAYLAND_SCREENCAST=off), with
// the world the program builds for --simulate-glasses and the application
// delegate as the program starts it, on the virtual clock. The launch
// window's permission screen names the missing portal and the desktop's
// package; "Try again" keeps it while the portal is missing and, once the
// portal is back, moves on to the launch-mode screen, from which "Launch"
// captures the desktop through the portal and shows it side by side.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "app/World.h"
#include "capture/QXPipeLineManager.h"
#include "platform/wayland/ProgramFixture.h"
#include "platform/wayland/WaylandBackends.h"
#include "runtime/UserDefaults.h"
#include "ui/screens/LaunchModeSelectionViewController.h"
#include "ui/screens/LaunchViewController.h"

namespace waylandpermissiontest {
namespace {

// Virtual time that passes with each round of the desktop's events.
constexpr double kFrameTime = 1.0 / 60;

class WaylandPermission : public waylandtest::ProgramTest {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "wayland");
        const char* on = std::getenv("STEREOVANE_SCREENCAST_ON");
        ASSERT_NE(on, nullptr) << "the desktop must start without its screen-cast portal "
                                  "(STEREOVANE_WAYLAND_SCREENCAST=off)";
        screenCastOn = on;
        desktop.setScreen(QGuiApplication::primaryScreen());
        desktop.showFullScreen();
        ASSERT_TRUE(pumpUntil([&] { return desktop.painted; }));
        useWorld(app::World::withSimulatedGlasses(runtime(), app::SessionKind::wayland));
    }

    bool pumpUntil(const std::function<bool()>& done) { return ProgramTest::pumpUntil(done, kFrameTime); }

    std::string reasonShown() const {
        auto* reason = delegate->launchWindow()->permissionView()->findChild<QLabel*>("permissionReason");
        return reason && !reason->isHidden() ? reason->text().toStdString() : std::string();
    }
    void tryAgain() {
        delegate->launchWindow()->permissionView()->findChild<QPushButton*>("gotoSettingButton")->click();
        drain();
    }

    std::string screenCastOn;
    waylandtest::ColourWindow desktop;
};

TEST_F(WaylandPermission, WithoutAScreenCastPortalTheLaunchWindowSaysWhyAndTryAgainWorksOnceItIsBack) {
    start();
    LaunchViewController* launch = delegate->launchWindow();
    ASSERT_TRUE(launch->permissionShown());
    ASSERT_TRUE(pumpUntil([&] { return launch->isVisible(); }));
    // The portal's front end runs, without a backend for this desktop (sway).
    std::string shown = reasonShown();
    EXPECT_NE(shown.find("this desktop has no screen-sharing portal"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Install xdg-desktop-portal-wlr, then press Try again."), std::string::npos) << shown;

    // Still without it, the screen stays and says the same.
    tryAgain();
    ASSERT_TRUE(launch->permissionShown());
    EXPECT_EQ(reasonShown(), shown);

    // The portal is installed and the session's portal started again.
    ASSERT_EQ(std::system(("bash " + screenCastOn).c_str()), 0);
    tryAgain();
    EXPECT_FALSE(launch->permissionShown());
    ASSERT_TRUE(pumpUntil([&] { return launch->launchModeShown(); }));

    // "Launch": the desktop is captured through the portal and shown side by side.
    launch->launchModeSelectionViewController()->startButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return !launch->isVisible(); }));
    ASSERT_TRUE(pumpUntil([&] { return QXPipeLineManager::shared()->depthVideoPlayer != nullptr; }));
    EXPECT_TRUE(changeUntilShown(desktop, kFrameTime));
    EXPECT_TRUE(runtime().standardUserDefaults().string(platform::ScreenCastGrant::kRestoreTokenKey).has_value());
    EXPECT_TRUE(dialogs->alerts.empty()) << dialogs->alerts.front().messageText;
}

}  // namespace
}  // namespace waylandpermissiontest

