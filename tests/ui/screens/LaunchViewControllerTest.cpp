/*
 * Tests how the launch window moves between its permission screen, its connection screen and its
 * launch-mode screen. The inputs are the simulated capture permission, glasses and display server
 * from ScreensTest, and time is the fixture's virtual clock. Each test sets the permission's
 * granted flag and reason and plugs in glasses or not, then builds the controller with open(). It
 * then posts notifications, presses "Try again" or advances the clock, and checks which screen
 * shows, the window size, the log lines and what the shell and alert recorders saw.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>

#include "ScreensFixture.h"
#include "capture/QXPipeLineManager.h"
#include "hid/QXHIDNotifications.h"
#include "ui/screens/LaunchModeSelectionViewController.h"
#include "ui/screens/LaunchViewController.h"

namespace {

using platform::LogType;
using Reason = platform::CaptureDenial::Reason;

// Holds one controller at a time in launch. A test that opens several in turn resets it between
// them.
class LaunchViewControllerTest : public screenstest::ScreensTest {
protected:
    // Builds the controller from the fixture's simulated services, then drains queued work. The
    // controller's first permission and glasses checks have therefore run before any assertion.
    void open() {
        launch = std::make_unique<LaunchViewController>(services());
        drain();
    }
    // The screens go first, and what their going queued runs.
    void TearDown() override {
        launch.reset();
        // Half a second covers the launch screens' delays, such as the connection screen's hold,
        // so their timers fire before the fixture goes.
        advance(0.5);
    }

    // Finds a label under the permission view by object name. Returns null when no such child
    // exists.
    QLabel* permissionPart(const char* name) const { return launch->permissionView()->findChild<QLabel*>(name); }
    // An empty result means the reason label is missing or hidden, not only that its text is
    // empty.
    std::string reasonShown() const {
        QLabel* reason = permissionPart("permissionReason");
        return reason && !reason->isHidden() ? reason->text().toStdString() : std::string();
    }
    // The button is found by object name and clicked. Draining afterwards lets the permission
    // request and any screen change it causes run before the caller checks.
    void tryAgain() {
        launch->permissionView()->findChild<QPushButton*>("gotoSettingButton")->click();
        drain();
    }

    std::unique_ptr<LaunchViewController> launch;
};

// A drawing is there, at its size, and not blank.
void expectDrawn(QLabel* view, QSize size) {
    ASSERT_TRUE(view);
    ASSERT_FALSE(view->pixmap().isNull()) << view->objectName().toStdString();
    // deviceIndependentSize divides by the device pixel ratio, so a high-density pixmap still
    // compares equal to the logical size.
    EXPECT_EQ(view->pixmap().deviceIndependentSize().toSize(), size) << view->objectName().toStdString();
    const QImage image = view->pixmap().toImage();
    // Samples every second pixel in each direction, a quarter of the image. A single pixel with
    // non-zero alpha is enough to count as drawn.
    int opaque = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) opaque += qAlpha(image.pixel(x, y)) > 0;
    EXPECT_GT(opaque, 0) << view->objectName().toStdString();
}

TEST_F(LaunchViewControllerTest, WithoutPermissionOnlyThePermissionScreenShows) {
    // Refused before open(), so the controller's first check already lands on the permission
    // screen.
    permission->granted = false;
    open();
    EXPECT_TRUE(launch->permissionShown());
    EXPECT_FALSE(launch->connectionShown());
    // The permission screen's size, which the background drawing must also match (see the bg check
    // below).
    EXPECT_EQ(launch->preferredContentSize(), QSize(496, 479));
    EXPECT_EQ(launch->windowTitle().toStdString(), "Stereovane");
    EXPECT_TRUE(wasLogged(LogType::Info, "Keep permission view shown when not authorized"));
    auto* text = launch->permissionView()->findChild<QLabel*>("permissionText");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text().toStdString(), "Stereovane requires screen recording permission to display normally.");

    // Glasses that are plugged in and announced as connected must not take the window off the
    // permission screen while permission is refused.
    plugInGlasses();
    advance(2);
    runtime().notificationCenter().post(qxnotification::QXGlassConnectedNotification);
    EXPECT_FALSE(launch->launchModeShown());
    EXPECT_TRUE(launch->permissionShown());

    // The screen's images are drawn; the system told no reason, so none shows.
    expectDrawn(permissionPart("bg"), {496, 479});
    expectDrawn(permissionPart("AppIcon"), {64, 64});
    expectDrawn(permissionPart("PermissionGuide"), {400, 262});
    // No reason was set on the simulated permission, so the reason label stays hidden.
    EXPECT_EQ(reasonShown(), "");

    // "Try again" asks the system; still refused, the screen stays.
    auto* button = launch->permissionView()->findChild<QPushButton*>("gotoSettingButton");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text().toStdString(), "Try again");
    tryAgain();
    // Each press makes exactly one new request of the permission.
    EXPECT_EQ(permission->requests, 1);
    EXPECT_TRUE(wasLogged(LogType::Info, "gotoSettingClicked"));
    EXPECT_TRUE(launch->permissionShown());
    EXPECT_FALSE(launch->launchModeShown());
}

TEST_F(LaunchViewControllerTest, ThePermissionScreenSaysWhyCaptureCannotStartAndWhatToDo) {
    struct Case {
        Reason reason;
        const char* why;
        const char* whatToDo;
    };
    // Each case pairs a denial reason with the sentence that explains it and the step the screen
    // must suggest. Only substrings are checked, so the wording around them may change.
    const Case cases[] = {
        {Reason::noPortal, "this desktop has no screen-sharing portal.", "Install xdg-desktop-portal-wlr, then press Try again."},
        {Reason::declined, "sharing it was declined in the desktop's dialog.", "Press Try again, then Launch"},
        {Reason::pipeWireFailed, "PipeWire, which carries the shared screen, failed.",
         "(systemctl --user restart pipewire), then press Try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each round resets the permission and builds a fresh controller. The reset at the end of
        // the loop destroys it before the next open().
        permission->granted = false;
        // The second field is the system's detail. It is what the log line checked below must
        // contain.
        permission->reason = {c.reason, "the system's words", "xdg-desktop-portal-wlr"};
        open();
        ASSERT_TRUE(launch->permissionShown());
        const std::string shown = reasonShown();
        EXPECT_NE(shown.find(std::string("Stereovane cannot capture the screen: ") + c.why), std::string::npos) << shown;
        EXPECT_NE(shown.find(c.whatToDo), std::string::npos) << shown;
        EXPECT_TRUE(wasLogged(LogType::Info, "Screen capture cannot start: the system's words"));
        // The reason sits between the guide and the button, whole.
        EXPECT_EQ(launch->size(), LaunchViewController::kPermissionWithReasonSize);
        const QRect reason = permissionPart("permissionReason")->geometry();
        EXPECT_GT(reason.top(), permissionPart("PermissionGuide")->geometry().bottom());
        // heightForWidth gives the wrapped text's full height at the label's width. Ending above
        // the button's top means no line is hidden under it.
        EXPECT_LT(reason.top() + permissionPart("permissionReason")->heightForWidth(reason.width()),
                  launch->permissionView()->findChild<QPushButton*>("gotoSettingButton")->geometry().top());
        // At the taller size with a reason, the background must still cover the whole view.
        EXPECT_EQ(permissionPart("bg")->geometry(), launch->permissionView()->rect());
        launch.reset();
    }
}

TEST_F(LaunchViewControllerTest, TryAgainLeavesThePermissionScreenOnceCaptureMayStart) {
    permission->granted = false;
    permission->reason = {Reason::noPortal, "no ScreenCast interface", "xdg-desktop-portal-wlr"};
    // Glasses are in place first. When permission is finally granted, the connection screen shows
    // and then gives way to launch mode.
    plugInGlasses();
    advance(0.1);
    open();
    tryAgain();
    ASSERT_TRUE(launch->permissionShown());
    // Asked again, the system has another reason: the screen tells it.
    permission->reason = {Reason::pipeWireFailed, "PipeWire is not running", ""};
    // The same screen takes the new reason without being rebuilt.
    tryAgain();
    EXPECT_NE(reasonShown().find("PipeWire"), std::string::npos) << reasonShown();

    permission->granted = true;
    tryAgain();
    // Three presses made three requests; the first two were still refused.
    EXPECT_EQ(permission->requests, 3);
    EXPECT_FALSE(launch->permissionShown());
    EXPECT_TRUE(wasLogged(LogType::Info, "CGPreflightScreenCaptureAccess has been authorized"));
    EXPECT_TRUE(launch->connectionShown());
    // 744 by 515 is the window size on the connection and launch-mode screens.
    EXPECT_EQ(launch->size(), QSize(744, 515));
    // The connection screen's half-second hold, as in the glasses-already-there test.
    advance(0.5);
    EXPECT_TRUE(launch->launchModeShown());
}

TEST_F(LaunchViewControllerTest, ALaunchWhoseCaptureCannotStartComesBackOnThePermissionScreen) {
    plugInGlasses();
    open();
    advance(0.5);
    ASSERT_TRUE(launch->launchModeShown());

    // The user declined the desktop's dialog: the permission tells so.
    permission->granted = false;
    permission->reason = {Reason::declined, "Screen capture was declined in the desktop's screen-sharing dialog.", ""};
    // A capture failure arrives as a notification carrying the error text under the pipeline's
    // error key. The controller must bring the main window forward once and go back to the
    // permission screen.
    runtime().notificationCenter().post(QXPipeLineManager::kCaptureFailedNotification, nullptr,
                                        rt::Value::Dictionary{{QXPipeLineManager::kCaptureErrorKey,
                                                               permission->reason.detail}});
    advance(0.5);
    EXPECT_EQ(shell->mainWindowShown, 1);
    ASSERT_TRUE(launch->permissionShown());
    EXPECT_NE(reasonShown().find("declined"), std::string::npos) << reasonShown();
    // The screen says it: no alert on top.
    EXPECT_TRUE(dialogs->alerts.empty());
    // The glasses coming and going leave it in front.
    runtime().notificationCenter().post(qxnotification::QXGlassConnectedNotification);
    runtime().notificationCenter().post(qxnotification::QXGlassDisconnectedNotification);
    EXPECT_TRUE(launch->permissionShown());
    // The size with a reason stays after the glasses' notifications.
    EXPECT_EQ(launch->size(), LaunchViewController::kPermissionWithReasonSize);

    permission->granted = true;
    // With the glasses still there, granting goes straight to launch mode; the connection hold is
    // not waited for.
    tryAgain();
    EXPECT_FALSE(launch->permissionShown());
    EXPECT_TRUE(launch->launchModeShown());
    EXPECT_EQ(launch->size(), QSize(744, 515));
    EXPECT_TRUE(dialogs->alerts.empty());
}

TEST_F(LaunchViewControllerTest, GlassesAlreadyThereShowTheConnectionScreenForHalfASecond) {
    plugInGlasses();
    advance(0.1);
    open();
    EXPECT_TRUE(wasLogged(LogType::Info, "CGPreflightScreenCaptureAccess has been authorized"));
    ASSERT_TRUE(launch->connectionShown());
    EXPECT_EQ(launch->connectionView()->tag, LaunchViewController::kConnectionViewTag);
    // A default-constructed view has tag -1, so the connection view's tag is set explicitly.
    EXPECT_EQ(QXView().tag, -1);
    EXPECT_EQ(launch->connectionView()->findChild<QLabel*>("connectionTitle")->text().toStdString(),
              "Connect to Quorix XR Glasses");
    // The guide is the project's drawing, at the guide's size.
    EXPECT_EQ(launch->connectionView()->findChild<QLabel*>("ConnectionGuide")->pixmap().deviceIndependentSize().toSize(),
              QSize(440, 330));
    EXPECT_EQ(launch->size(), QSize(744, 515));

    // Boundary check: still shown at 0.49 s, hidden at 0.50 s. The hold is half a second on the
    // virtual clock.
    advance(0.49);
    EXPECT_TRUE(launch->connectionShown());
    advance(0.01);
    EXPECT_FALSE(launch->connectionShown());
    EXPECT_TRUE(launch->launchModeShown());
    EXPECT_TRUE(wasLogged(LogType::Info, "hideConnectionViewIfPossible(): Hide connection view successfully."));
    EXPECT_TRUE(wasLogged(LogType::Info, "hideConnectionViewIfPossible(): showLaunchView automatically."));
    // The launch-mode controller fills the whole window.
    EXPECT_EQ(launch->launchModeSelectionViewController()->geometry(), launch->rect());
}

// Half connected, the connection screen stays and says which half is
// missing and what to check; nothing connected, it only asks to connect.
TEST_F(LaunchViewControllerTest, HalfConnectedGlassesKeepTheConnectionScreenUntilBothAreThere) {
    // Substring check on the connection hint. Empty text matches nothing.
    const auto says = [&](const char* words) { return launch->connectionHint().find(words) != std::string::npos; };
    // The glasses' port is there, nothing is plugged in.
    plugInGlasses(platform::SimulatedGlasses::Configuration{.pluggedIn = false});
    removeGlassesDisplay();
    open();
    advance(0.5);
    EXPECT_TRUE(wasLogged(LogType::Info, "checkQuorixDisplay(): Quorix display is not connected."));
    EXPECT_TRUE(wasLogged(LogType::Info, "hideConnectionViewIfPossible(): Quorix and other display are not connected."));
    // With nothing connected there is no hint, only the request to connect.
    EXPECT_EQ(launch->connectionHint(), "");

    // The display is there, the link is not.
    addGlassesDisplay();
    // The display's return is noticed through the screen-parameters notification. The controller
    // rechecks on each one.
    runtime().notificationCenter().post(shellnotification::NSApplicationDidChangeScreenParametersNotification);
    EXPECT_TRUE(wasLogged(LogType::Info, "checkQuorixDisplay(): Quorix glasses is not connected."));
    EXPECT_TRUE(launch->connectionShown());
    EXPECT_TRUE(says("cannot reach the glasses")) << launch->connectionHint();

    // The link is there, the display is not (a cable that carries no video,
    // or the display switched off).
    removeGlassesDisplay();
    // Bringing the link up is noticed after time passes, so advance is needed before checking.
    glasses->plugIn();
    advance(0.5);
    EXPECT_TRUE(launch->connectionShown());
    EXPECT_TRUE(says("connected, but their display is not")) << launch->connectionHint();
    EXPECT_TRUE(says("cable")) << launch->connectionHint();
    EXPECT_TRUE(says("display settings")) << launch->connectionHint();

    addGlassesDisplay();
    runtime().notificationCenter().post(shellnotification::NSApplicationDidChangeScreenParametersNotification);
    // Both halves present leave the connection screen at once on the screen-change notification.
    EXPECT_TRUE(launch->launchModeShown());

    // Unplugged: the connection screen is back; with nothing there, no hint.
    glasses->unplug();
    removeGlassesDisplay();
    runtime().notificationCenter().post(shellnotification::NSApplicationDidChangeScreenParametersNotification);
    // Half a second lets the unplug be noticed as well as the screen change.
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
    // A disconnect brings the main window forward exactly once.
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
    // A running frame player stands for 3D conversion. Neither the glasses arriving nor a screen
    // change then takes the window off the connection screen.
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

    // Waking while the pipeline is not connected is logged and ignored: no alert and no main
    // window.
    runtime().notificationCenter().post(shellnotification::NSWorkspaceDidWakeNotification);
    advance(1);
    EXPECT_TRUE(wasLogged(LogType::Info, "NSWorkspace.didWakeNotification, QXPipeLineManager not connected, ignore."));
    EXPECT_TRUE(dialogs->alerts.empty());
    EXPECT_EQ(shell->mainWindowShown, 0);

    displayShell->framePlayer = true;
    // The wake time is recorded so the alert's delay can be measured against it.
    const double woke = uptime();
    runtime().notificationCenter().post(shellnotification::NSWorkspaceDidWakeNotification);
    EXPECT_TRUE(wasLogged(LogType::Info,
                          "NSWorkspace.didWakeNotification, QXPipeLineManager connected, triggering relaunch alert"));
    // Draining runs the forced disconnect queued by the wake, which brings the main window back at
    // once.
    drain();
    // The forced disconnect brought the window back.
    EXPECT_EQ(shell->mainWindowShown, 1);
    EXPECT_TRUE(launch->connectionShown());
    advance(0.5);
    ASSERT_EQ(dialogs->alerts.size(), 1u);
    // The alert comes half a second after the wake. The tolerance only allows for floating-point
    // error, since the clock is virtual.
    EXPECT_NEAR(dialogs->alertTimes[0] - woke, 0.5, 1e-9);
    EXPECT_EQ(dialogs->alerts[0].messageText, "Stereovane need to relaunch after system sleep.");
    EXPECT_EQ(dialogs->alerts[0].buttons, std::vector<std::string>{"OK"});
}

}  // namespace
