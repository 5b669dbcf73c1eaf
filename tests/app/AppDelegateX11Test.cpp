// The application delegate on a real X server (an Xvfb of its own, Qt on
// xcb): the launch window with its main menu as the server shows it, the
// user's click on "Launch" and Ctrl+Q sent through XTest, the status item
// that follows and goes again when the glasses are unplugged. Time runs on
// the virtual clock; waiting for the server is XSync and event processing.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QWindow>

#include "AppDelegateFixture.h"
#include "ui/appmenu/QXAppMenu.h"

#include "support/XTestInput.h"
#include <X11/keysym.h>

namespace {

class AppDelegateX11Test : public apptest::AppDelegateTest {
protected:
    void SetUp() override {
        if (const auto why = x.open(); !why.empty()) GTEST_SKIP() << why;
    }

    // Lets the server and Qt exchange what is pending until the condition
    // holds; false after 10 s of real time.
    bool settle(const std::function<bool()>& done) { return x.settle(done); }
    static bool exposed(QWidget* widget) { return widget->windowHandle() && widget->windowHandle()->isExposed(); }

    // What the server shows of the window: painted and put on the server
    // first, on Qt's connection, which the read-back goes through too.
    QImage screenshot(QWidget* widget, const char* name) {
        widget->repaint();
        QImage image =
            widget->screen()->grabWindow(0, widget->x(), widget->y(), widget->width(), widget->height()).toImage();
        testsupport::keepScreenshot(image, QString::fromLatin1(name));
        return image;
    }

    void click(QWidget* target) { x.clickAt(target->mapToGlobal(target->rect().center())); }

    void pressCtrlQ() { x.pressKeys({XK_Control_L, XK_q}); }

    testsupport::XTestInput x;
};

TEST_F(AppDelegateX11Test, LaunchByClickHandsOverToTheStatusItemAndUnpluggingBringsTheLaunchWindowBack) {
    plugInGlasses();
    start();
    auto* launch = delegate->launchWindow();
    ASSERT_TRUE(settle([&] { return exposed(launch); }));
    advance(LaunchViewController::kHideConnectionDelay);
    ASSERT_TRUE(launch->launchModeShown());

    // The main menu lies across the top of the window, drawn over the
    // screen's background.
    QMenuBar* bar = delegate->mainMenu();
    EXPECT_EQ(bar->geometry().topLeft(), QPoint(0, 0));
    EXPECT_EQ(bar->width(), launch->width());
    const QImage shot = screenshot(launch, "delegate-launch-mode");
    ASSERT_EQ(shot.size(), launch->size());
    const QColor background(43, 56, 75);
    const QColor barColour = shot.pixelColor(shot.width() - 5, bar->height() / 2);
    EXPECT_NE(barColour, background);
    EXPECT_EQ(shot.pixelColor(5, shot.height() - 5), background);

    capture->queueFrameStatuses(std::vector<platform::CaptureFrameStatus>(100000, platform::CaptureFrameStatus::idle));
    click(launch->launchModeSelectionViewController()->startButton());
    ASSERT_TRUE(settle([&] { return !eventValues("LaunchStereovane").empty(); }));
    advance(2);
    EXPECT_EQ(glasses->displayMode(), '2');
    EXPECT_FALSE(launch->isVisible());
    ASSERT_NE(delegate->menu(), nullptr);
    EXPECT_TRUE(delegate->menu()->statusItem->isVisible());

    glasses->unplug();
    removeGlassesDisplay();
    drain();
    EXPECT_EQ(delegate->menu(), nullptr);
    EXPECT_TRUE(settle([&] { return exposed(launch); }));
    EXPECT_TRUE(launch->connectionShown());
}

TEST_F(AppDelegateX11Test, CtrlQOnTheLaunchWindowSwitchesTo2DAndQuitsHalfASecondLater) {
    platform::SimulatedGlasses::Configuration configuration;
    configuration.displayMode = '2';
    plugInGlasses(configuration);
    start();
    auto* launch = delegate->launchWindow();
    ASSERT_TRUE(settle([&] { return exposed(launch) && launch->isActiveWindow(); }));
    const auto before = setDisplayModeCommands();
    pressCtrlQ();
    ASSERT_TRUE(settle([&] { return wasLogged(platform::LogType::Info, "setDisplayMode2D() outgoing message sent."); }));
    const double pressed = uptime();
    advance(0.1);
    EXPECT_EQ(glasses->displayMode(), '1');
    EXPECT_EQ(setDisplayModeCommands() - before, 1u);
    EXPECT_TRUE(terminations.empty());
    advance(AppDelegate::kQuitDelay);
    ASSERT_EQ(terminations.size(), 1u);
    EXPECT_NEAR(terminations[0], pressed + AppDelegate::kQuitDelay, 0.01);
}

// "Quit" in the launch window's "Stereovane" menu, shown with its key, quits
// as Ctrl+Q does: 2D at once, the end half a second later.
TEST_F(AppDelegateX11Test, QuitInTheStereovaneMenuSwitchesTo2DAndQuitsHalfASecondLater) {
    plugInGlasses();
    start();
    auto* launch = delegate->launchWindow();
    ASSERT_TRUE(settle([&] { return exposed(launch) && launch->isActiveWindow(); }));
    QMenuBar* bar = delegate->mainMenu();
    QAction* stereovane = bar->actions().at(0);
    ASSERT_EQ(stereovane->text(), "Stereovane");
    x.clickAt(bar->mapToGlobal(bar->actionGeometry(stereovane).center()));
    QMenu* menu = stereovane->menu();
    ASSERT_TRUE(settle([&] { return menu->isVisible() && exposed(menu); }));
    QAction* quit = delegate->quitMI();
    EXPECT_EQ(quit->shortcut().toString(QKeySequence::NativeText), "Ctrl+Q");
    const auto before = setDisplayModeCommands();
    x.clickAt(menu->mapToGlobal(menu->actionGeometry(quit).center()));
    ASSERT_TRUE(settle([&] { return wasLogged(platform::LogType::Info, "setDisplayMode2D() outgoing message sent."); }));
    const double clicked = uptime();
    EXPECT_FALSE(menu->isVisible());
    advance(0.1);
    EXPECT_EQ(setDisplayModeCommands() - before, 1u);
    EXPECT_TRUE(terminations.empty());
    advance(AppDelegate::kQuitDelay);
    ASSERT_EQ(terminations.size(), 1u);
    EXPECT_NEAR(terminations[0], clicked + AppDelegate::kQuitDelay, 0.01);
}

}  // namespace
