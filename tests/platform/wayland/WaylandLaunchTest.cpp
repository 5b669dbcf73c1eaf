// The program's launch with simulated glasses on a real headless Wayland
// desktop (sway with one 1280x720 output, PipeWire, the desktop portal):
// the world the program builds for --simulate-glasses on Wayland, the
// application delegate as the program starts it, and time on the virtual
// clock. Plugged in, the glasses bring their display as an output of the
// compositor under their EDID name; "Launch" switches them to 3D, the
// compositor's output follows to 3840x1080, the desktop is captured through
// the portal and shown side by side. The depth network is the simulated
// one: converting is not what this is about, the desktop's pixels are.
#include <gtest/gtest.h>


#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include "app/AppDelegate.h"
#include "app/World.h"
#include "capture/QXPipeLineManager.h"
#include "platform/DepthNetwork.h"
#include "platform/HttpClient.h"
#include "platform/DisplayServer.h"
#include "platform/Platform.h"
#include "platform/sim/DepthNetworkSim.h"
#include "platform/sim/DisplayServerSim.h"
#include "platform/sim/HidSimulatedGlasses.h"
#include "runtime/Application.h"
#include "services/Dialogs.h"
#include "support/TestRuntime.h"
#include "ui/QtMainWindowHost.h"
#include "ui/screens/AppShell.h"
#include "ui/screens/LaunchModeSelectionViewController.h"
#include "ui/screens/LaunchViewController.h"
#include "ui/shortcuts/MenuKeyWatch.h"
#include "app/AppTeardown.h"

namespace {

// How long a step waits, at most, for the desktop.
constexpr auto kDesktopTimeout = std::chrono::seconds(15);
// Virtual time that passes with each round of the desktop's events: a
// frame's worth at 60 Hz.
constexpr double kFrameTime = 1.0 / 60;
constexpr std::size_t kMaxDisplays = 16;

// A window of one colour, full screen on the desktop's own output: what the
// glasses are to show.
class ColourWindow : public QWidget {
public:
    QColor colour{0x20, 0xC0, 0x40};
    bool painted = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), colour);
        painted = true;
    }
};

// Alerts are recorded and answered with their last button.
class AlertRecorder final : public Dialogs {
public:
    std::optional<std::size_t> runModal(const Alert& alert) override {
        titles.push_back(alert.messageText);
        return alert.buttons.empty() ? 0 : alert.buttons.size() - 1;
    }
    void openURL(const std::string&) override {}
    std::vector<std::string> titles;
};

// Requests go nowhere and are never answered.
class NoAnswers final : public platform::HttpClient {
public:
    void send(platform::HttpRequest, Completion) override {}
};

bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 8 && std::abs(a.green() - b.green()) < 8 && std::abs(a.blue() - b.blue()) < 8;
}

class WaylandLaunch : public testsupport::VirtualRuntimeTest {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "wayland");
        desktop = QGuiApplication::primaryScreen();
        ASSERT_NE(desktop, nullptr);
        window.setScreen(desktop);
        window.showFullScreen();
        ASSERT_TRUE(pumpUntil([&] { return window.painted; }));
        world = app::World::withSimulatedGlasses(runtime(), app::SessionKind::wayland);
        glasses = world->simulatedGlasses;
        platform::install<platform::DepthNetworkLoader>(std::make_shared<platform::SimulatedDepthNetworkLoader>());
        platform::install<Dialogs>(alerts);
        // The maker's service is never reached.
        platform::install<platform::HttpClient>(std::make_shared<NoAnswers>());
    }

    // The delegate goes first, then what its going queued runs, the world last.
    void TearDown() override {
        if (!world) return;
        platform::install<AppShell>(nullptr);
        apptest::endDelegate(delegate, [this](double seconds) { advance(seconds); });
        world.reset();
    }

    // Runs the desktop's events, and the runtime's queues a frame's time
    // later each round, until the condition holds or the time-out passes.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration timeout = kDesktopTimeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (runtime_) advance(kFrameTime);
            if (done()) return true;
        }
        return false;
    }

    // The program's start as app::launch does it.
    void start() {
        delegate = AppDelegate::create([this] { runtime().notificationCenter().post(rt::app::kWillTerminate); });
        platform::install<AppShell>(delegate);
        delegate->applicationDidFinishLaunching();
        runtime().notificationCenter().post(rt::app::kDidFinishLaunching);
        runtime().notificationCenter().post(rt::app::kDidBecomeActive);
        drain();
    }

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

    // What the side-by-side view shows: the desktop's colour in both halves.
    bool sideBySideShows(const QColor& colour) {
        QWidget* view = world->mainWindow->view();
        if (!view || view->width() < 4) return false;
        const QImage shot = view->grab().toImage();
        const int y = shot.height() / 2;
        return near(shot.pixelColor(shot.width() / 4, y), colour) &&
               near(shot.pixelColor(shot.width() * 3 / 4, y), colour);
    }

    // A still screen sends nothing new: the window takes new shades of the
    // colour until the side-by-side view shows the current one.
    bool changeUntilShown(int red, int green) {
        for (int attempt = 0; attempt < 40; ++attempt) {
            window.colour = QColor(red, green, 0x80 + attempt);
            window.update();
            if (pumpUntil([&] { return sideBySideShows(window.colour); }, std::chrono::milliseconds(400))) return true;
        }
        return false;
    }

    QScreen* desktop = nullptr;
    ColourWindow window;
    std::shared_ptr<AlertRecorder> alerts = std::make_shared<AlertRecorder>();
    std::unique_ptr<app::World> world;
    std::shared_ptr<platform::SimulatedGlasses> glasses;
    std::shared_ptr<AppDelegate> delegate;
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
    EXPECT_TRUE(changeUntilShown(0x20, 0xC0));
    QWidget* sideBySide = world->mainWindow->window();
    ASSERT_NE(sideBySide, nullptr);
    EXPECT_EQ(sideBySide->screen(), glassesOutput) << "the side-by-side window is on "
                                                   << sideBySide->screen()->name().toStdString();
    EXPECT_TRUE(changeUntilShown(0xE0, 0x30));
    EXPECT_TRUE(alerts->titles.empty()) << alerts->titles.front();
}

}  // namespace
