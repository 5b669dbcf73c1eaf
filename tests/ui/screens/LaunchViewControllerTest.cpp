#include <gtest/gtest.h>

#include <QLabel>

#include "ScreensFixture.h"
#include "hid/QXHIDNotifications.h"
#include "ui/screens/LaunchModeSelectionViewController.h"
#include "ui/screens/LaunchViewController.h"

namespace {

using platform::LogType;

class LaunchViewControllerTest : public screenstest::ScreensTest {
protected:
    void open() {
        launch = std::make_unique<LaunchViewController>(services());
        drain();
    }
    // The screens go first, and what their going queued runs.
    void TearDown() override {
        launch.reset();
        advance(0.5);
    }

    std::unique_ptr<LaunchViewController> launch;
};

TEST_F(LaunchViewControllerTest, WithoutPermissionOnlyThePermissionScreenShows) {
    permission->granted = false;
    open();
    EXPECT_TRUE(launch->permissionShown());
    EXPECT_FALSE(launch->connectionShown());
    EXPECT_EQ(launch->preferredContentSize(), QSize(496, 479));
    EXPECT_EQ(launch->windowTitle().toStdString(), "Stereovane");
    EXPECT_TRUE(wasLogged(LogType::Info, "Keep permission view shown when not authorized"));
    auto* text = launch->permissionView()->findChild<QLabel*>("permissionText");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text().toStdString(), "Stereovane requires screen recording permission to display normally.");

    plugInGlasses();
    advance(2);
    runtime().notificationCenter().post(qxnotification::QXGlassConnectedNotification);
    EXPECT_FALSE(launch->launchModeShown());
    EXPECT_TRUE(launch->permissionShown());

    auto* button = launch->permissionView()->findChild<QPushButton*>("gotoSettingButton");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text().toStdString(), "Go to settings");
    button->click();
    EXPECT_EQ(permission->requests, 1);
    EXPECT_TRUE(wasLogged(LogType::Info, "gotoSettingClicked"));
    EXPECT_TRUE(launch->permissionShown());
}

TEST_F(LaunchViewControllerTest, GlassesAlreadyThereShowTheConnectionScreenForHalfASecond) {
    plugInGlasses();
    advance(0.1);
    open();
    EXPECT_TRUE(wasLogged(LogType::Info, "CGPreflightScreenCaptureAccess has been authorized"));
    ASSERT_TRUE(launch->connectionShown());
    EXPECT_EQ(launch->connectionView()->tag, LaunchViewController::kConnectionViewTag);
    EXPECT_EQ(QXView().tag, -1);
    EXPECT_EQ(launch->connectionView()->findChild<QLabel*>("connectionTitle")->text().toStdString(),
              "Connect to Quorix XR Glasses");
    // The guide is the project's drawing, at the guide's size.
    EXPECT_EQ(launch->connectionView()->findChild<QLabel*>("ConnectionGuide")->pixmap().deviceIndependentSize().toSize(),
              QSize(440, 330));
    EXPECT_EQ(launch->size(), QSize(744, 515));

    advance(0.49);
    EXPECT_TRUE(launch->connectionShown());
    advance(0.01);
    EXPECT_FALSE(launch->connectionShown());
    EXPECT_TRUE(launch->launchModeShown());
    EXPECT_TRUE(wasLogged(LogType::Info, "hideConnectionViewIfPossible(): Hide connection view successfully."));
    EXPECT_TRUE(wasLogged(LogType::Info, "hideConnectionViewIfPossible(): showLaunchView automatically."));
    EXPECT_EQ(launch->launchModeSelectionViewController()->geometry(), launch->rect());
}

// Half connected, the connection screen stays and says which half is
// missing and what to check; nothing connected, it only asks to connect.
TEST_F(LaunchViewControllerTest, HalfConnectedGlassesKeepTheConnectionScreenUntilBothAreThere) {
    const auto says = [&](const char* words) { return launch->connectionHint().find(words) != std::string::npos; };
    // The glasses' port is there, nothing is plugged in.
    plugInGlasses(platform::SimulatedGlasses::Configuration{.pluggedIn = false});
    removeGlassesDisplay();
    open();
    advance(0.5);
    EXPECT_TRUE(wasLogged(LogType::Info, "checkQuorixDisplay(): Quorix display is not connected."));
    EXPECT_TRUE(wasLogged(LogType::Info, "hideConnectionViewIfPossible(): Quorix and other display are not connected."));
    EXPECT_EQ(launch->connectionHint(), "");

    // The display is there, the link is not.
    addGlassesDisplay();
    runtime().notificationCenter().post(shellnotification::NSApplicationDidChangeScreenParametersNotification);
    EXPECT_TRUE(wasLogged(LogType::Info, "checkQuorixDisplay(): Quorix glasses is not connected."));
    EXPECT_TRUE(launch->connectionShown());
    EXPECT_TRUE(says("cannot reach the glasses")) << launch->connectionHint();

    // The link is there, the display is not (a cable that carries no video,
    // or the display switched off).
    removeGlassesDisplay();
    glasses->plugIn();
    advance(0.5);
    EXPECT_TRUE(launch->connectionShown());
    EXPECT_TRUE(says("connected, but their display is not")) << launch->connectionHint();
    EXPECT_TRUE(says("cable")) << launch->connectionHint();
    EXPECT_TRUE(says("display settings")) << launch->connectionHint();

    addGlassesDisplay();
    runtime().notificationCenter().post(shellnotification::NSApplicationDidChangeScreenParametersNotification);
    EXPECT_TRUE(launch->launchModeShown());

    // Unplugged: the connection screen is back; with nothing there, no hint.
    glasses->unplug();
    removeGlassesDisplay();
    runtime().notificationCenter().post(shellnotification::NSApplicationDidChangeScreenParametersNotification);
    advance(0.5);
    EXPECT_TRUE(launch->connectionShown());
    EXPECT_EQ(launch->connectionHint(), "");
}

TEST_F(LaunchViewControllerTest, DisconnectBringsTheLaunchWindowAndTheConnectionScreenBack) {
    plugInGlasses();
    open();
    advance(0.5);
    ASSERT_TRUE(launch->launchModeShown());

    glasses->unplug();
    removeGlassesDisplay();
    advance(0.5);
    EXPECT_EQ(shell->mainWindowShown, 1);
    EXPECT_TRUE(launch->connectionShown());
    EXPECT_FALSE(launch->launchModeShown());

    addGlassesDisplay();
    glasses->plugIn();
    advance(0.5);
    EXPECT_FALSE(launch->connectionShown());
    EXPECT_TRUE(launch->launchModeShown());
}

TEST_F(LaunchViewControllerTest, ScreenChangesWhileConverting3DLeaveTheWindowAlone) {
    open();
    plugInGlasses();
    displayShell->framePlayer = true;
    advance(1);
    runtime().notificationCenter().post(shellnotification::NSApplicationDidChangeScreenParametersNotification);
    EXPECT_TRUE(launch->connectionShown());
    EXPECT_FALSE(launch->launchModeShown());
}

TEST_F(LaunchViewControllerTest, WakingFromSleep) {
    plugInGlasses();
    open();
    advance(0.5);

    runtime().notificationCenter().post(shellnotification::NSWorkspaceDidWakeNotification);
    advance(1);
    EXPECT_TRUE(wasLogged(LogType::Info, "NSWorkspace.didWakeNotification, QXPipeLineManager not connected, ignore."));
    EXPECT_TRUE(dialogs->alerts.empty());
    EXPECT_EQ(shell->mainWindowShown, 0);

    displayShell->framePlayer = true;
    const double woke = uptime();
    runtime().notificationCenter().post(shellnotification::NSWorkspaceDidWakeNotification);
    EXPECT_TRUE(wasLogged(LogType::Info,
                          "NSWorkspace.didWakeNotification, QXPipeLineManager connected, triggering relaunch alert"));
    drain();
    // The forced disconnect brought the window back.
    EXPECT_EQ(shell->mainWindowShown, 1);
    EXPECT_TRUE(launch->connectionShown());
    advance(0.5);
    ASSERT_EQ(dialogs->alerts.size(), 1u);
    EXPECT_NEAR(dialogs->alertTimes[0] - woke, 0.5, 1e-9);
    EXPECT_EQ(dialogs->alerts[0].messageText, "Stereovane need to relaunch after system sleep.");
    EXPECT_EQ(dialogs->alerts[0].buttons, std::vector<std::string>{"OK"});
}

}  // namespace
