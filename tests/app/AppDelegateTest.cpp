// The application delegate on the simulated glasses and desk, on the
// virtual clock: start-up, the hand-over from the launch window to the status
// item and back, the main menu, and every way of quitting, which must leave
// the glasses in 2D within the program's quit grace.
#include <gtest/gtest.h>

#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "AppDelegateFixture.h"
#include "hid/QXGlass.h"
#include "services/QXPreferences.h"
#include "ui/appmenu/QXAppMenu.h"
#include "ui/menu/ContentViewController.h"
#include "ui/menu/MenuElement.h"
#include "ui/screens/FeedbackViewController.h"
#include "ui/screens/QXOTAViewController.h"

namespace {

using platform::LogType;

using apptest::AppDelegateTest;
using apptest::kExitRow;

TEST_F(AppDelegateTest, StartUpShowsTheLaunchWindowAndStartsTheTimersAndTheKeepAwakeChild) {
    systemInfo->machineName = "x86_64";
    start();
    const auto keys = crashReporter->keys();
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys[0], (std::pair<std::string, std::string>{"BuildType", "release"}));
    EXPECT_EQ(keys[1], (std::pair<std::string, std::string>{"arch", "x86_64"}));
    EXPECT_EQ(eventValues("Architecture"), std::vector<std::string>{"x86_64"});
    EXPECT_EQ(eventValues("OSVersion"), std::vector<std::string>{"14.2.1"});
    EXPECT_EQ(eventValues("DeviceModel").size(), 1u);

    // The usage timer fires at once, then every minute; nothing converts yet.
    EXPECT_EQ(count("UsageMinutes"), 1u);
    advance(AppDelegate::kAnalyticsInterval - 0.01);
    EXPECT_EQ(count("UsageMinutes"), 1u);
    advance(0.01);
    EXPECT_EQ(count("UsageMinutes"), 2u);
    EXPECT_EQ(count("UsageMinutesConnected"), 0u);

    EXPECT_TRUE(delegate->launchWindow()->isVisible());
    EXPECT_TRUE(delegate->launchWindow()->connectionShown());
    EXPECT_EQ(window->closes, 1);
    EXPECT_EQ(delegate->menu(), nullptr);
    EXPECT_TRUE(delegate->hasAccessibilityTimer());

    ASSERT_EQ(launcher->launches().size(), 1u);
    EXPECT_EQ(launcher->launches()[0].path, "/usr/bin/systemd-inhibit");
    EXPECT_EQ(launcher->launches()[0].arguments.front(), "--what=idle");
    EXPECT_TRUE(wasLogged(LogType::Info, "Started caffeinate process to prevent sleep."));

    // The main menu's four items, "Quit" with its key.
    std::vector<std::string> items;
    for (QAction* menu : delegate->mainMenu()->actions())
        for (QAction* item : menu->menu()->actions())
            if (!item->isSeparator()) items.push_back(item->text().toStdString());
    EXPECT_EQ(items, (std::vector<std::string>{"Check For Updates", "Quit", "Send Feedback", "FAQ"}));
    EXPECT_EQ(delegate->quitMI()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
}

TEST_F(AppDelegateTest, WithoutAccessibilityTrustNoRescueTimerRunsAndBecomingActiveTwiceMakesOne) {
    auto windows = std::make_shared<platform::WindowSystemSim>();
    windows->trusted = false;
    platform::install<platform::WindowSystem>(windows);
    start();
    EXPECT_FALSE(delegate->hasAccessibilityTimer());
    windows->trusted = true;
    runtime().notificationCenter().post(rt::app::kDidBecomeActive);
    EXPECT_TRUE(delegate->hasAccessibilityTimer());
    runtime().notificationCenter().post(rt::app::kDidBecomeActive);
    EXPECT_TRUE(delegate->hasAccessibilityTimer());
}

TEST_F(AppDelegateTest, LaunchClosesTheLaunchWindowAndTheStatusItemFollowsHalfASecondLaterUntilUnplugged) {
    startAndLaunch();
    EXPECT_FALSE(delegate->launchWindow()->isVisible());
    // The hand-over happened at the pipeline's start; the item follows 0.5 s after.
    EXPECT_NE(delegate->menu(), nullptr);
    EXPECT_TRUE(delegate->menu()->statusItem->isVisible());
    EXPECT_NE(delegate->menu()->monitor, nullptr);

    advance(AppDelegate::kAnalyticsInterval);
    EXPECT_EQ(count("UsageMinutesConnected"), 1u);

    // A second hand-over while the item is up changes nothing.
    const auto* item = delegate->menu().get();
    delegate->closeLaunchWindow();
    advance(AppDelegate::kStatusItemDelay);
    EXPECT_EQ(delegate->menu().get(), item);

    glasses->unplug();
    removeGlassesDisplay();
    drain();
    EXPECT_EQ(delegate->menu(), nullptr);
    EXPECT_TRUE(delegate->launchWindow()->isVisible());
    EXPECT_TRUE(delegate->launchWindow()->connectionShown());
}

TEST_F(AppDelegateTest, TheStatusItemAppearsOnlyHalfASecondAfterTheLaunchWindowCloses) {
    start();
    delegate->closeLaunchWindow();
    EXPECT_FALSE(delegate->launchWindow()->isVisible());
    advance(AppDelegate::kStatusItemDelay - 0.01);
    EXPECT_EQ(delegate->menu(), nullptr);
    advance(0.01);
    ASSERT_NE(delegate->menu(), nullptr);
    // Back to the launch window: the item goes at once.
    delegate->showMainWindow();
    EXPECT_EQ(delegate->menu(), nullptr);
}

// The launch window brought back (glasses unplugged, capture failed) before
// the status item came: none comes, and closing the window quits. A later
// launch gets its item its own half second after it.
TEST_F(AppDelegateTest, ALaunchWindowBroughtBackBeforeTheStatusItemCameGetsNone) {
    start();
    delegate->closeLaunchWindow();
    advance(AppDelegate::kStatusItemDelay / 2);
    delegate->showMainWindow();
    delegate->closeLaunchWindow();
    advance(AppDelegate::kStatusItemDelay - 0.01);
    EXPECT_EQ(delegate->menu(), nullptr);
    advance(0.01);
    ASSERT_NE(delegate->menu(), nullptr);

    delegate->showMainWindow();
    advance(AppDelegate::kStatusItemDelay * 2);
    EXPECT_EQ(delegate->menu(), nullptr);
    delegate->closeLaunchWindow();
    advance(AppDelegate::kStatusItemDelay / 2);
    delegate->showMainWindow();
    advance(AppDelegate::kStatusItemDelay);
    EXPECT_EQ(delegate->menu(), nullptr);
    ASSERT_TRUE(delegate->launchWindow()->isVisible());
    delegate->launchWindow()->close();
    drain();
    EXPECT_EQ(terminations.size(), 1u);
}

// Closing the launch window while there is no status item (before the
// launch, and again after the glasses were unplugged) ends the program the
// way every quit does; while the status item is there it stays.
TEST_F(AppDelegateTest, ClosingTheLaunchWindowQuitsUnlessTheStatusItemIsThere) {
    plugInGlasses();
    start();
    auto* launch = delegate->launchWindow();
    advance(LaunchViewController::kHideConnectionDelay);
    launch->close();
    drain();
    ASSERT_EQ(terminations.size(), 1u);
    EXPECT_EQ(terminations[0], uptime());
    EXPECT_TRUE(wasLogged(LogType::Info, "applicationWillTerminate(_:)"));
    advance(AppDelegate::kQuitGrace);
    EXPECT_EQ(glasses->displayMode(), '1');
}

TEST_F(AppDelegateTest, AfterTheLaunchClosingTheLaunchWindowLeavesTheStatusItemUntilItIsGone) {
    startAndLaunch();
    advance(AppDelegate::kStatusItemDelay);
    ASSERT_NE(delegate->menu(), nullptr);
    delegate->launchWindow()->close();
    drain();
    EXPECT_TRUE(terminations.empty());
    EXPECT_NE(delegate->menu(), nullptr);

    // Unplugged: the launch window is back and the status item gone.
    glasses->unplug();
    removeGlassesDisplay();
    drain();
    ASSERT_EQ(delegate->menu(), nullptr);
    delegate->launchWindow()->close();
    drain();
    EXPECT_EQ(terminations.size(), 1u);
}

// Another start asks this one to show itself: the launch window comes back
// from the minimised state and to the front; once launched, the status menu
// opens (and stays open when asked again), also in the half second before
// the status item would have come.
TEST_F(AppDelegateTest, ReopenShowsTheLaunchWindowOrOnceLaunchedTheStatusMenu) {
    start();
    auto* launch = delegate->launchWindow();
    launch->setWindowState(Qt::WindowMinimized);
    delegate->reopen();
    EXPECT_TRUE(launch->isVisible());
    EXPECT_FALSE(launch->windowState() & Qt::WindowMinimized);
    EXPECT_EQ(delegate->menu(), nullptr);

    delegate->closeLaunchWindow();
    delegate->reopen();
    ASSERT_NE(delegate->menu(), nullptr);
    EXPECT_TRUE(delegate->menu()->popover->isShown());
    EXPECT_FALSE(launch->isVisible());
    delegate->reopen();
    EXPECT_TRUE(delegate->menu()->popover->isShown());
    // The hand-over's own step, when it comes, changes nothing.
    const auto* item = delegate->menu().get();
    advance(AppDelegate::kStatusItemDelay);
    EXPECT_EQ(delegate->menu().get(), item);
    EXPECT_TRUE(terminations.empty());
}

// Every way out leaves the glasses in 2D before the program's quit grace
// ends, though reports were still queued and no reply is awaited.
enum class Way { ctrlQ, quitItem, exitRow, sigterm };

class AppDelegateQuitTest : public AppDelegateTest, public ::testing::WithParamInterface<Way> {};

TEST_P(AppDelegateQuitTest, The2DReportIsWrittenWithinTheQuitGrace) {
    const Way way = GetParam();
    startAndLaunch();
    advance(AppDelegate::kStatusItemDelay);
    ASSERT_NE(delegate->menu(), nullptr);
    const auto commandsBefore = setDisplayModeCommands();
    // A burst of level steps still waits to be written.
    for (int i = 0; i < 50; ++i) QXHIDManager::shared()->sendSetBrightness(std::uint8_t(i % 5));
    const double pressed = uptime();
    switch (way) {
        case Way::ctrlQ:
            pressKey(Qt::Key_Q, Qt::ControlModifier);
            break;
        case Way::quitItem:
            delegate->quitMI()->trigger();
            break;
        case Way::exitRow: {
            delegate->menu()->onStatusItemClick();
            auto& content = *delegate->menu()->popover->contentViewController();
            dynamic_cast<ui::MenuElement*>(content.menuElements.at(kExitRow).data())->performClick();
            break;
        }
        case Way::sigterm:
            // What main's signal thread does.
            runtime().notificationCenter().post(rt::app::kWillTerminate);
            break;
    }
    drain();
    double willTerminate = pressed;
    if (way != Way::sigterm) {
        EXPECT_FALSE(wasLogged(LogType::Info, "applicationWillTerminate(_:)"));
        advance(AppDelegate::kQuitDelay);
        ASSERT_EQ(terminations.size(), 1u);
        EXPECT_DOUBLE_EQ(terminations[0], pressed + AppDelegate::kQuitDelay);
        willTerminate = terminations[0];
    }
    EXPECT_TRUE(wasLogged(LogType::Info, "applicationWillTerminate(_:)"));
    EXPECT_TRUE(wasLogged(LogType::Info, "Stopped caffeinate process, allowing sleep."));
    EXPECT_TRUE(launcher->launches().back().terminated);
    advance(willTerminate + AppDelegate::kQuitGrace - uptime());
    EXPECT_EQ(glasses->displayMode(), '1');
    EXPECT_EQ(QXHIDManager::shared()->outQueueCount(), 0u);
    // Ctrl+Q, "Quit" and "Exit" send 2D at once and again on terminating.
    const std::size_t expected = way == Way::sigterm ? 1u : 2u;
    EXPECT_EQ(setDisplayModeCommands() - commandsBefore, expected);

    // A second will-terminate (the signal after the application's own quit)
    // runs no second clean-up, and terminating again asks for nothing.
    runtime().notificationCenter().post(rt::app::kWillTerminate);
    delegate->terminate();
    advance(0.1);
    EXPECT_EQ(setDisplayModeCommands() - commandsBefore, expected);
    EXPECT_EQ(terminations.size(), way == Way::sigterm ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Ways, AppDelegateQuitTest,
                         ::testing::Values(Way::ctrlQ, Way::quitItem, Way::exitRow, Way::sigterm));

// With glasses that never answer a display-mode command the quit still
// happens on time.
TEST_F(AppDelegateTest, CtrlQDoesNotWaitForTheGlassesToAnswer) {
    startAndLaunch();
    glasses->ignoreDisplayModeCommands(10);
    const double pressed = uptime();
    pressKey(Qt::Key_Q, Qt::ControlModifier);
    advance(AppDelegate::kQuitDelay);
    ASSERT_EQ(terminations.size(), 1u);
    EXPECT_DOUBLE_EQ(terminations[0], pressed + AppDelegate::kQuitDelay);
}

TEST_F(AppDelegateTest, CtrlShiftQAndOtherKeysPassCtrlQIsSwallowed) {
    start();
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool quits;
    };
    for (const Case& c : {Case{Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier, false},
                          Case{Qt::Key_Q, Qt::NoModifier, false}, Case{Qt::Key_W, Qt::ControlModifier, false},
                          Case{Qt::Key_Q, Qt::ControlModifier, true}}) {
        pressKey(c.key, c.modifiers);
        advance(AppDelegate::kQuitDelay);
        EXPECT_EQ(terminations.size(), c.quits ? 1u : 0u) << c.key << " " << int(c.modifiers);
    }
}

TEST_F(AppDelegateTest, TerminatingRestoresTheBuiltInBrightnessOnlyWhenMirroredWithAutoTurnOff) {
    struct Case {
        bool extend;
        bool autoOff;
        bool restores;
    };
    start();
    for (const Case& c : {Case{true, true, false}, Case{false, false, false}, Case{false, true, true}}) {
        SCOPED_TRACE(std::to_string(c.extend) + std::to_string(c.autoOff));
        auto preferences = QXPreferences::shared();
        preferences->setIsExtendMode(c.extend);
        preferences->setAutoTurnOffMainDisplay(c.autoOff);
        const auto before = backlight->setCalls.size();
        delegate = AppDelegate::create([] {});
        runtime().notificationCenter().post(rt::app::kWillTerminate);
        drain();
        EXPECT_EQ(backlight->setCalls.size() - before, c.restores ? 1u : 0u);
    }
}

TEST_F(AppDelegateTest, AKeepAwakeProgramThatCannotStartIsNotFatal) {
    launcher->failingPaths.push_back(AppDelegate::kKeepAwakePath);
    start();
    EXPECT_EQ(delegate->caffeinateProcess(), nullptr);
    EXPECT_FALSE(wasLogged(LogType::Info, "Started caffeinate process to prevent sleep."));
    runtime().notificationCenter().post(rt::app::kWillTerminate);
    EXPECT_TRUE(wasLogged(LogType::Info, "Stopped caffeinate process, allowing sleep."));
}

TEST_F(AppDelegateTest, TheMainMenuChecksForUpdatesSendsFeedbackAndOpensTheFAQ) {
    start();
    const auto requestsAtStart = http->urls.size();
    delegate->checkForUpdatesMI()->trigger();
    EXPECT_GT(http->urls.size(), requestsAtStart);
    delegate->faqMI()->trigger();
    ASSERT_EQ(dialogs->opened.size(), 1u);
    EXPECT_EQ(dialogs->opened[0], "https://www.quorix.com/xr_glasses/Stereovane_mac");
    delegate->sendFeedbackMI()->trigger();
    FeedbackViewController* form = nullptr;
    auto widgets = delegate->launchWindow()->findChildren<QWidget*>();
    for (QWidget* w : QApplication::topLevelWidgets()) widgets.push_back(w);
    for (QWidget* w : widgets)
        if (auto* f = dynamic_cast<FeedbackViewController*>(w)) form = f;
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->size(), QSize(FeedbackViewController::kPreferredWidth, FeedbackViewController::kPreferredHeight));
    form->cancelButtonClicked();
}

TEST_F(AppDelegateTest, TheFirmwareUpdateWindowOpensOnlyWhileTheGlassesModelHoldsFirmware) {
    start();
    QXGlass::shared()->firmwareData.clear();
    EXPECT_FALSE(delegate->openFirmwareUpdateWindow());
    EXPECT_EQ(QXOTAWindow::current(), nullptr);
    QXGlass::shared()->firmwareData = {1, 2, 3};
    EXPECT_TRUE(delegate->openFirmwareUpdateWindow());
    ASSERT_NE(QXOTAWindow::current(), nullptr);
    QXOTAWindow::close();
    QXGlass::shared()->firmwareData.clear();
}

}  // namespace
