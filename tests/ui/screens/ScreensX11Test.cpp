// The launch window on a real X server (an Xvfb of its own, Qt on xcb): the
// connection screen and the launch-mode screen as the server shows them,
// and the user's clicks sent through XTest. Time still runs on the virtual
// clock; waiting for the server is XSync and event processing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include "ScreensFixture.h"
#include "capture/QXPipeLineManager.h"
#include "ui/screens/LaunchModeSelectionViewController.h"
#include "ui/screens/LaunchViewController.h"

#include "support/XTestInput.h"
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

class ScreensX11Test : public screenstest::ScreensTest {
protected:
    void SetUp() override {
        if (const auto why = x.open(); !why.empty()) GTEST_SKIP() << why;
    }
    void TearDown() override {
        launch.reset();
        QXPipeLineManager::shared()->tearDown();
        advance(0.5);
    }

    // Lets the server and Qt exchange what is pending until the condition
    // holds; false after 10 s of real time.
    bool settle(const std::function<bool()>& done) { return x.settle(done); }
    bool exposed(QWidget* widget) { return widget->windowHandle() && widget->windowHandle()->isExposed(); }

    // What the server shows of the window, read back from the screen. The
    // window is painted and put on the server first, on Qt's connection,
    // which the read-back then goes through, so it finds those pixels.
    QImage screenshot(QWidget* widget, const char* name) {
        widget->repaint();
        QImage image = widget->screen()->grabWindow(0, widget->x(), widget->y(), widget->width(), widget->height())
                           .toImage();
        testsupport::keepScreenshot(image, QString::fromLatin1(name));
        return image;
    }

    void click(QWidget* target) { x.clickAt(target->mapToGlobal(target->rect().center())); }

    static bool near(QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
               std::abs(a.blue() - b.blue()) < 12;
    }
    // Whether the colour shows along the top edge of the child, inside the window.
    static bool borderShows(const QImage& shot, QWidget* child, QColor colour) {
        const QPoint topLeft = child->mapTo(child->window(), QPoint(0, 0));
        for (int x = topLeft.x() + 20; x < topLeft.x() + child->width() - 20; x += 7) {
            for (int y = topLeft.y(); y < topLeft.y() + 3; ++y)
                if (near(shot.pixelColor(x, y), colour)) return true;
        }
        return false;
    }

    // Pixels of the window's part under the child (or the given rectangle of
    // the window) that pass the test.
    static int count(const QImage& shot, QRect area, const std::function<bool(QColor)>& test) {
        int found = 0;
        area = area.intersected(shot.rect());
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) found += test(shot.pixelColor(x, y));
        return found;
    }
    static QRect inWindow(QWidget* child, int inset = 0) {
        return QRect(child->mapTo(child->window(), QPoint(0, 0)), child->size()).adjusted(inset, inset, -inset, -inset);
    }
    static bool accent(QColor c) { return near(c, QColor(100, 149, 255)); }
    static bool light(QColor c) { return c.lightness() > 200; }
    // The start button's face: a blue well apart from the screen's slate.
    static bool buttonBlue(QColor c) { return c.blue() > 180 && c.red() < 100 && c.green() > 70 && c.green() < 140; }

    // The contrast ratio of two colours as the accessibility guidelines
    // define it, from their relative luminance.
    static double contrast(QColor a, QColor b) {
        const auto luminance = [](QColor c) {
            const auto channel = [](int value) {
                const double v = value / 255.0;
                return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
        };
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    }
    // The launch window made and shown, half a second on: past its first
    // look for the glasses.
    bool showLaunchWindow() {
        launch = std::make_unique<LaunchViewController>(services());
        launch->move(40, 40);
        launch->show();
        const bool shown = settle([&] { return exposed(launch.get()); });
        advance(LaunchViewController::kHideConnectionDelay);
        return shown;
    }
    // The launch window on the launch-mode screen, shown and active, so that
    // keys reach it.
    LaunchModeSelectionViewController* openOnLaunchMode() {
        plugInGlasses();
        advance(0.1);
        EXPECT_TRUE(showLaunchWindow());
        EXPECT_TRUE(launch->launchModeShown());
        launch->activateWindow();
        EXPECT_TRUE(settle([&] { return launch->isActiveWindow(); }));
        return launch->launchModeSelectionViewController();
    }
    // Pixels of the ring's colour in the band just outside the control.
    static int ringPixels(const QImage& shot, QWidget* control) {
        const QRect inner = inWindow(control);
        const QRect outer = inner.adjusted(-7, -7, 7, 7);
        int found = 0;
        for (int py = outer.top(); py <= outer.bottom(); ++py)
            for (int px = outer.left(); px <= outer.right(); ++px)
                if (!inner.contains(px, py) && shot.rect().contains(px, py))
                    found += near(shot.pixelColor(px, py), screenstyle::lightButtonText());
        return found;
    }

    testsupport::XTestInput x;
    std::unique_ptr<LaunchViewController> launch;
};

// Tab shows where the focus is: a light ring around the focused card or
// button, none around the others and none before the keyboard was used or
// after a click.
TEST_F(ScreensX11Test, KeyboardFocusIsRingedAndTheLaunchTitleReads) {
    auto* screen = openOnLaunchMode();
    QWidget* start = screen->startButton();
    QWidget* extended = screen->extendedButton();
    QWidget* mirrored = screen->mirroredButton();
    const QImage before = screenshot(launch.get(), "launch-mode-before-tab");
    for (QWidget* control : {extended, mirrored, start}) EXPECT_EQ(ringPixels(before, control), 0) << control->objectName().toStdString();

    // One step at a time: each Tab is handled before the next is pressed.
    for (int i = 0; i < 6 && !start->hasFocus(); ++i) {
        QWidget* was = QApplication::focusWidget();
        x.pressKeys({XK_Tab});
        ASSERT_TRUE(x.waitFor([&] { return QApplication::focusWidget() != was; })) << "Tab " << i + 1 << " not handled";
    }
    ASSERT_TRUE(start->hasFocus());
    const QImage focused = screenshot(launch.get(), "launch-mode-launch-focused");
    // Two pixels wide around the button.
    EXPECT_GT(ringPixels(focused, start), 2 * start->width());
    EXPECT_EQ(ringPixels(focused, mirrored), 0);

    // The title on the button's face: drawn in the light text colour, and
    // every pixel of the face beside it (left of the title, inside the rim)
    // is dark enough for it to read at 4.5:1 at least.
    const QRect face = inWindow(start);
    EXPECT_GT(count(focused, face, [](QColor c) { return near(c, screenstyle::lightButtonText()); }), 20);
    double worst = 100;
    for (int py = face.top() + 8; py <= face.bottom() - 8; ++py)
        for (int px = face.left() + 12; px < face.left() + 30; ++px)
            worst = std::min(worst, contrast(focused.pixelColor(px, py), screenstyle::lightButtonText()));
    EXPECT_GE(worst, 4.5);

    x.pressKeys({XK_Shift_L, XK_Tab});
    ASSERT_TRUE(settle([&] { return mirrored->hasFocus(); }));
    const QImage back = screenshot(launch.get(), "launch-mode-card-focused");
    EXPECT_GT(ringPixels(back, mirrored), 2 * mirrored->width());
    EXPECT_EQ(ringPixels(back, start), 0);

    click(extended);
    ASSERT_TRUE(settle([&] { return screen->isExtendMode() && extended->hasFocus(); }));
    EXPECT_FALSE(screen->focusRingShown());
    EXPECT_EQ(ringPixels(screenshot(launch.get(), "launch-mode-clicked"), extended), 0);
}

// Glasses whose link is up but whose display is not: the connection screen
// says so, in light text between its title and its guide.
TEST_F(ScreensX11Test, HalfConnectedGlassesAreSaidOnTheConnectionScreen) {
    plugInGlasses();
    removeGlassesDisplay();
    ASSERT_TRUE(showLaunchWindow());
    ASSERT_TRUE(launch->connectionShown());
    ASSERT_NE(launch->connectionHint(), "");
    const QImage shot = screenshot(launch.get(), "launch-connection-half");
    auto* hint = launch->connectionView()->findChild<QLabel*>("connectionHint");
    auto* title = launch->connectionView()->findChild<QLabel*>("connectionTitle");
    auto* guide = launch->connectionView()->findChild<QLabel*>("ConnectionGuide");
    ASSERT_TRUE(hint && title && guide);
    const QRect area = inWindow(hint);
    EXPECT_TRUE(shot.rect().contains(area));
    EXPECT_TRUE(shot.rect().contains(inWindow(guide)));
    EXPECT_GE(area.top(), inWindow(title).bottom());
    EXPECT_LE(area.bottom(), inWindow(guide).top());
    // Its text whole, not cut off, in light pixels on both of its lines.
    EXPECT_LE(hint->heightForWidth(hint->width()), hint->height());
    EXPECT_GT(count(shot, area.adjusted(0, 0, 0, -area.height() / 2), light), 200);
    EXPECT_GT(count(shot, area.adjusted(0, area.height() / 2, 0, 0), light), 200);
}

TEST_F(ScreensX11Test, ConnectionThenLaunchModeChosenAndLaunchedByClicks) {
    platform::SimulatedGlasses::Configuration configuration;
    configuration.displayMode = '2';
    plugInGlasses(configuration);
    capture->queueFrameStatuses(std::vector<platform::CaptureFrameStatus>(100000, platform::CaptureFrameStatus::idle));
    advance(0.1);
    launch = std::make_unique<LaunchViewController>(services());
    launch->move(40, 40);
    launch->show();
    ASSERT_TRUE(settle([&] { return exposed(launch.get()); }));
    EXPECT_EQ(launch->size(), QSize(744, 515));
    // The connection screen: the view's own background colour with the
    // title over it and, under the title, the guide: the computer, its
    // cable and the glasses in light lines and the accent blue.
    const QImage connection = screenshot(launch.get(), "launch-connection");
    ASSERT_EQ(connection.size(), QSize(744, 515));
    EXPECT_TRUE(launch->connectionShown());
    const QColor background(43, 56, 75), selected(100, 149, 255);
    EXPECT_TRUE(near(connection.pixelColor(5, 5), background));
    EXPECT_TRUE(near(connection.pixelColor(372, 505), background));
    QWidget* guide = launch->connectionView()->findChild<QLabel*>("ConnectionGuide");
    ASSERT_TRUE(guide);
    EXPECT_EQ(inWindow(guide), QRect(372 - 220, 257 + 40 - 165, 440, 330));
    EXPECT_GT(count(connection, inWindow(guide), accent), 300);
    EXPECT_GT(count(connection, inWindow(guide), light), 1000);
    EXPECT_GT(count(connection, inWindow(guide), [&](QColor c) { return near(c, background); }), 440 * 330 / 2);
    int titlePixels = 0;
    for (int x = 0; x < connection.width(); ++x)
        for (int y = 40; y < 80; ++y) titlePixels += connection.pixelColor(x, y).lightness() > 160;
    EXPECT_GT(titlePixels, 50);

    advance(0.5);
    ASSERT_TRUE(launch->launchModeShown());
    auto* screen = launch->launchModeSelectionViewController();
    const QImage chooser = screenshot(launch.get(), "launch-mode");
    EXPECT_TRUE(near(chooser.pixelColor(5, 5), background));
    EXPECT_TRUE(near(chooser.pixelColor(chooser.width() - 5, chooser.height() - 5), background));
    EXPECT_TRUE(borderShows(chooser, screen->extendedButton(), selected));
    EXPECT_FALSE(borderShows(chooser, screen->mirroredButton(), selected));
    // The title is drawn: light pixels in the title band.
    int lightTitle = 0;
    for (int x = 0; x < chooser.width(); ++x)
        for (int y = 45; y < 75; ++y) lightTitle += chooser.pixelColor(x, y).lightness() > 160;
    EXPECT_GT(lightTitle, 50);
    // Each card shows its drawing inside its border: the computer in light
    // lines and the glasses' screen in the accent blue.
    for (QWidget* card : {static_cast<QWidget*>(screen->extendedButton()), static_cast<QWidget*>(screen->mirroredButton())}) {
        EXPECT_GT(count(chooser, inWindow(card, 8), accent), 200) << card->objectName().toStdString();
        EXPECT_GT(count(chooser, inWindow(card, 8), light), 200) << card->objectName().toStdString();
    }
    // "Launch" is a blue button with its title in light text on it.
    const QRect start = inWindow(screen->startButton());
    EXPECT_GT(count(chooser, start, buttonBlue), start.width() * start.height() / 2);
    EXPECT_GT(count(chooser, start, light), 20);
    EXPECT_TRUE(near(chooser.pixelColor(start.left() - 3, start.center().y()), background));
    // The help link has its icon, in white, left of its text.
    EXPECT_GT(count(chooser, inWindow(screen->linkIcon()), light), 10);
    click(screen->mirroredButton());
    ASSERT_TRUE(settle([&] { return !screen->isExtendMode(); }));
    const QImage mirrored = screenshot(launch.get(), "launch-mode-mirrored");
    EXPECT_TRUE(borderShows(mirrored, screen->mirroredButton(), selected));
    EXPECT_FALSE(borderShows(mirrored, screen->extendedButton(), selected));

    click(screen->startButton());
    ASSERT_TRUE(settle([&] { return !eventValues("LaunchStereovane").empty(); }));
    advance(0.2);
    EXPECT_EQ(shell->launchWindowClosed, 1);
    EXPECT_EQ(eventValues("LaunchStereovane"), (std::vector<std::string>{"Start", "SuccessAuto"}));
    advance(2);
}

TEST_F(ScreensX11Test, TheLaunchWindowHasOneSizeForTheWindowManagerAndTheUser) {
    plugInGlasses();
    advance(0.1);
    launch = std::make_unique<LaunchViewController>(services());
    launch->show();
    ASSERT_TRUE(settle([&] { return exposed(launch.get()); }));

    // The size hints the window manager reads: minimum and maximum equal.
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(x.display(), static_cast<::Window>(launch->winId()), &hints, &supplied));
    ASSERT_TRUE(hints.flags & PMinSize);
    ASSERT_TRUE(hints.flags & PMaxSize);
    EXPECT_EQ(QSize(hints.min_width, hints.min_height), LaunchViewController::kLaunchSize);
    EXPECT_EQ(QSize(hints.max_width, hints.max_height), LaunchViewController::kLaunchSize);

    // A resize asked for by anyone leaves it as it is.
    launch->resize(900, 700);
    EXPECT_EQ(launch->size(), LaunchViewController::kLaunchSize);
    launch->resize(200, 100);
    EXPECT_EQ(launch->size(), LaunchViewController::kLaunchSize);
}

}  // namespace
