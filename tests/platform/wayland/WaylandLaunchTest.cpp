// The program's launch with simulated glasses on a real headless Wayland
// desktop (sway with one 1280x720 output, PipeWire, the desktop portal):
// the world the program builds for --simulate-glasses on Wayland, the
// application delegate as the program starts it, and time on the virtual
// clock. Plugged in, the glasses bring their display as an output of the
// compositor under their EDID name; "Launch" switches them to 3D, the
// compositor's output follows to 3840x1080, the desktop is captured through
// the portal and shown side by side, full screen on the glasses' output as
// the compositor sees it (its tree, and the pixels grim reads back from
// that output). The depth network is the simulated one: converting is not
// what this is about, the desktop's pixels are.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "app/World.h"
#include "capture/QXPipeLineManager.h"
#include "platform/DisplayServer.h"
#include "platform/Platform.h"
#include "platform/sim/DisplayServerSim.h"
#include "platform/sim/HidSimulatedGlasses.h"
#include "platform/wayland/ProgramFixture.h"
#include "platform/wayland/SwayDesktop.h"
#include "ui/QtMainWindowHost.h"
#include "ui/screens/LaunchModeSelectionViewController.h"
#include "ui/screens/LaunchViewController.h"

namespace {

using waylandtest::SwayView;
using waylandtest::swayViews;

// Virtual time that passes with each round of the desktop's events: a
// frame's worth at 60 Hz.
constexpr double kFrameTime = 1.0 / 60;
constexpr std::size_t kMaxDisplays = 16;

class WaylandLaunch : public waylandtest::ProgramTest {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "wayland");
        desktop = QGuiApplication::primaryScreen();
        ASSERT_NE(desktop, nullptr);
        window.setWindowTitle(kUserWindowTitle);
        window.setScreen(desktop);
        window.show();
        ASSERT_TRUE(pumpUntil([&] { return window.painted; }));
        useSimulatedGlasses();
    }

    void useSimulatedGlasses() {
        useWorld(app::World::withSimulatedGlasses(runtime(), app::SessionKind::wayland));
        glasses = world->simulatedGlasses;
    }

    bool pumpUntil(const std::function<bool()>& done) { return ProgramTest::pumpUntil(done, kFrameTime); }

    // The display listed under the glasses' name, as a monitor (not a
    // virtual display); 0 when none is.
    static platform::DisplayID glassesDisplay() {
        auto server = platform::use<platform::DisplayServer>();
        const auto ids = server->onlineDisplayList(kMaxDisplays);
        for (platform::DisplayID id : ids.value_or(std::vector<platform::DisplayID>{})) {
            const auto info = server->infoDictionary(id);
            if (!info || info->count("kCGDisplayIsVirtualDevice")) continue;
            const auto* names = info->at("DisplayProductName").asDictionary();
            const auto name = names && names->count("en_US") ? names->at("en_US").asString() : std::nullopt;
            if (name && *name == platform::DisplayServerSim::kGlassesProductName) return id;
        }
        return 0;
    }
    // The compositor's screen at the glasses' display's place.
    QScreen* glassesScreen() {
        const platform::DisplayID id = glassesDisplay();
        if (!id) return nullptr;
        const auto bounds = platform::use<platform::DisplayServer>()->bounds(id);
        for (QScreen* screen : QGuiApplication::screens())
            if (screen != desktop && screen->geometry().x() == int(bounds.x)) return screen;
        return nullptr;
    }

    // A spot of the user's window, as a fraction of the desktop's output: a
    // quarter into it, clear of the windows the compositor floats in the
    // middle of the output.
    QPointF userWindowSpot() {
        for (const SwayView& view : swayViews()) {
            if (view.pid != ::getpid() || view.title != kUserWindowTitle || view.outputRect.isEmpty()) continue;
            const QPointF spot = view.frame.topLeft() - view.outputRect.topLeft() +
                                 QPointF(view.frame.width() / 4.0, view.frame.height() / 4.0);
            return {spot.x() / view.outputRect.width(), spot.y() / view.outputRect.height()};
        }
        return {0.25, 0.25};
    }

    // The window takes new shades of the colour until the side-by-side
    // view shows the current one where the user's window is.
    bool changeUntilShown(QColor colour) {
        window.colour = colour;
        return ProgramTest::changeUntilShown(window, kFrameTime, [this] { return userWindowSpot(); });
    }

    // The compositor's tree: the program's side-by-side window full screen
    // and showing on the glasses' output, no window of the program full
    // screen anywhere else, and the user's window still showing on the
    // user's output. What the tree shows goes to why.
    static bool placedAsTheUserSeesIt(const QString& glassesOutput, const QString& userOutput, std::string& why) {
        bool onGlasses = false;
        bool userShown = false;
        bool elsewhere = false;
        why.clear();
        for (const SwayView& view : swayViews()) {
            why += view.describe();
            if (view.pid != ::getpid()) continue;
            if (view.title == kUserWindowTitle) {
                userShown = userShown || (view.output == userOutput && view.visible);
            } else if (view.fullScreen) {
                const bool sideBySideWindow = view.title == QtMainWindowHost::kTitle && view.visible;
                onGlasses = onGlasses || (view.output == glassesOutput && sideBySideWindow);
                elsewhere = elsewhere || view.output != glassesOutput;
            }
        }
        return onGlasses && userShown && !elsewhere;
    }

    static constexpr const char* kUserWindowTitle = "The user's window";

    QScreen* desktop = nullptr;
    waylandtest::ColourWindow window;
    std::shared_ptr<platform::SimulatedGlasses> glasses;
};

TEST_F(WaylandLaunch, TheGlassesDisplayComesWithThemAndTheDesktopIsShownSideBySide) {
    // Plugged in: the compositor lists the glasses' display, in 2D, under
    // their name, right of the desktop.
    ASSERT_NE(glassesDisplay(), 0u);
    QScreen* glassesOutput = glassesScreen();
    ASSERT_NE(glassesOutput, nullptr);
    EXPECT_EQ(glassesOutput->geometry(), QRect(desktop->geometry().width(), 0, 1920, 1080));

    // The launch-mode screen, then "Launch".
    start();
    auto* launch = delegate->launchWindow();
    advance(LaunchViewController::kHideConnectionDelay);
    ASSERT_TRUE(launch->launchModeShown());
    launch->launchModeSelectionViewController()->startButton()->click();

    // The glasses switch to 3D and the compositor's output follows.
    ASSERT_TRUE(pumpUntil([&] { return glassesOutput->geometry().width() == 3840; }))
        << "the glasses' output stayed " << glassesOutput->geometry().width() << " wide";
    EXPECT_EQ(glasses->displayMode(), '2');
    EXPECT_EQ(glassesOutput->geometry().size(), QSize(3840, 1080));
    ASSERT_TRUE(pumpUntil([&] { return !launch->isVisible(); }));

    // The pipeline captures the desktop through the portal and shows it
    // side by side; each change on the desktop reaches the view.
    ASSERT_TRUE(pumpUntil([&] { return QXPipeLineManager::shared()->depthVideoPlayer != nullptr; }));
    EXPECT_TRUE(changeUntilShown(QColor(0x20, 0xC0, 0x80)));

    // Where the compositor put the window, not where Qt believes it is: full
    // screen on the glasses' output, the user's own output left alone.
    std::string tree;
    EXPECT_TRUE(pumpUntil([&] { return placedAsTheUserSeesIt(glassesOutput->name(), desktop->name(), tree); }))
        << tree;
    // The status item: with no tray, a small window of its own, shown on the
    // user's output where it can be clicked, not behind the 3D view.
    EXPECT_TRUE(pumpUntil([&] {
        tree.clear();
        bool shown = false;
        for (const SwayView& view : swayViews()) {
            tree += view.describe();
            if (view.pid != ::getpid() || view.title != QtMainWindowHost::kTitle || view.fullScreen) continue;
            shown = shown || (view.output == desktop->name() && view.visible);
        }
        return shown;
    })) << tree;

    // What the glasses' output shows, read back from the compositor: the
    // desktop, side by side, over the whole 3840x1080.
    EXPECT_TRUE(changeUntilShown(QColor(0xE0, 0x30, 0x80)));
    const QPointF spot = userWindowSpot();
    QImage shown;
    EXPECT_TRUE(pumpUntil([&] {
        shown = waylandtest::outputPixels(glassesOutput->name());
        return waylandtest::sideBySide(shown, window.colour, spot);
    })) << "the glasses' output shows " << shown.width() << "x" << shown.height() << ", the left half "
        << (shown.isNull() ? std::string("nothing")
                           : shown.pixelColor(int(spot.x() * shown.width() / 2), int(spot.y() * shown.height()))
                                 .name()
                                 .toStdString())
        << " where the desktop shows " << window.colour.name().toStdString();
    EXPECT_EQ(shown.size(), QSize(3840, 1080));
    EXPECT_TRUE(dialogs->alerts.empty()) << dialogs->alerts.front().messageText;
}

// sway 1.7 cannot remove an output: the glasses' output that an earlier
// start made is still there, found by its name, and the next start takes it
// again rather than adding another.
TEST_F(WaylandLaunch, ASecondStartTakesTheGlassesOutputTheFirstLeft) {
    QScreen* first = glassesScreen();
    ASSERT_NE(first, nullptr);
    const QString firstName = first->name();
    const auto outputs = waylandtest::swayOutputNames();
    ASSERT_TRUE(outputs.count(firstName.toStdString()));

    world.reset();
    useSimulatedGlasses();

    ASSERT_NE(glassesDisplay(), 0u);
    QScreen* second = glassesScreen();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->name().toStdString(), firstName.toStdString());
    EXPECT_EQ(waylandtest::swayOutputNames(), outputs);
    // In 2D, right of the desktop, as a new one would be.
    EXPECT_TRUE(pumpUntil([&] { return second->geometry() == QRect(desktop->geometry().width(), 0, 1920, 1080); }))
        << "the glasses' output is at " << second->geometry().x() << "," << second->geometry().y() << " "
        << second->geometry().width() << "x" << second->geometry().height();
}

}  // namespace
