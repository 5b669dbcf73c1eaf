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

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QProcess>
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

// A window of one colour on the desktop's own output, tiled there by the
// compositor as it tiles any window: what the glasses are to show.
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

// What a tool of the desktop prints; empty when it fails.
QByteArray runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

// A window as sway's tree shows it: the output it is on, its place, its
// title, the process that made it, whether it is full screen and whether it
// shows.
struct SwayView {
    QString output;
    QRect outputRect;
    QRect rect;
    QString title;
    qint64 pid = 0;
    bool fullScreen = false;
    bool visible = false;

    std::string describe() const {
        return title.toStdString() + " on " + output.toStdString() + " at " + std::to_string(rect.x()) + "," +
               std::to_string(rect.y()) + " " + std::to_string(rect.width()) + "x" + std::to_string(rect.height()) +
               (fullScreen ? ", full screen" : "") + (visible ? ", showing" : ", hidden") + "; ";
    }
};

QRect rectOf(const QJsonValue& value) {
    const QJsonObject rect = value.toObject();
    return QRect(rect["x"].toInt(), rect["y"].toInt(), rect["width"].toInt(), rect["height"].toInt());
}

void collectViews(const QJsonObject& node, SwayView output, std::vector<SwayView>& views) {
    if (node["type"].toString() == "output") {
        output.output = node["name"].toString();
        output.outputRect = rectOf(node["rect"]);
    }
    if (node.contains("pid")) {
        SwayView view = output;
        view.rect = rectOf(node["rect"]);
        view.title = node["name"].toString();
        view.pid = node["pid"].toInteger();
        view.fullScreen = node["fullscreen_mode"].toInt() == 1;
        view.visible = node["visible"].toBool();
        views.push_back(view);
    }
    for (const char* children : {"nodes", "floating_nodes"})
        for (const auto& child : node[children].toArray()) collectViews(child.toObject(), output, views);
}

std::vector<SwayView> swayViews() {
    std::vector<SwayView> views;
    collectViews(QJsonDocument::fromJson(runTool("swaymsg", {"-r", "-t", "get_tree"})).object(), {}, views);
    return views;
}

std::set<std::string> swayOutputNames() {
    std::set<std::string> names;
    for (const auto& output : QJsonDocument::fromJson(runTool("swaymsg", {"-r", "-t", "get_outputs"})).array())
        names.insert(output.toObject()["name"].toString().toStdString());
    return names;
}

// What the compositor shows on an output, read back with grim.
QImage outputPixels(const QString& output) {
    return QImage::fromData(runTool("grim", {"-t", "ppm", "-o", output, "-"}), "PPM");
}

// Both halves show the colour at the spot (a fraction of the desktop's
// width and height): the desktop side by side.
bool sideBySide(const QImage& image, const QColor& colour, QPointF spot) {
    if (image.width() < 4) return false;
    const int half = image.width() / 2;
    const int x = int(spot.x() * half);
    const int y = int(spot.y() * image.height());
    return near(image.pixelColor(x, y), colour) && near(image.pixelColor(half + x, y), colour);
}

class WaylandLaunch : public testsupport::VirtualRuntimeTest {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "wayland");
        desktop = QGuiApplication::primaryScreen();
        ASSERT_NE(desktop, nullptr);
        window.setWindowTitle(kUserWindowTitle);
        window.setScreen(desktop);
        window.show();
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

    // A spot of the user's window, as a fraction of the desktop's output: a
    // quarter into it, clear of the windows the compositor floats in the
    // middle of the output.
    QPointF userWindowSpot() {
        for (const SwayView& view : swayViews()) {
            if (view.pid != ::getpid() || view.title != kUserWindowTitle || view.outputRect.isEmpty()) continue;
            const QPointF spot = view.rect.topLeft() - view.outputRect.topLeft() +
                                 QPointF(view.rect.width() / 4.0, view.rect.height() / 4.0);
            return {spot.x() / view.outputRect.width(), spot.y() / view.outputRect.height()};
        }
        return {0.25, 0.25};
    }

    // What the side-by-side view shows: the desktop's colour in both halves.
    bool sideBySideShows(const QColor& colour, QPointF spot) {
        QWidget* view = world->mainWindow->view();
        return view && sideBySide(view->grab().toImage(), colour, spot);
    }

    // A still screen sends nothing new: the window takes new shades of the
    // colour until the side-by-side view shows the current one.
    bool changeUntilShown(int red, int green) {
        for (int attempt = 0; attempt < 40; ++attempt) {
            window.colour = QColor(red, green, 0x80 + attempt);
            window.update();
            const QPointF spot = userWindowSpot();
            if (pumpUntil([&] { return sideBySideShows(window.colour, spot); }, std::chrono::milliseconds(400)))
                return true;
        }
        return false;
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
    EXPECT_TRUE(changeUntilShown(0xE0, 0x30));
    const QPointF spot = userWindowSpot();
    QImage shown;
    EXPECT_TRUE(pumpUntil([&] {
        shown = outputPixels(glassesOutput->name());
        return sideBySide(shown, window.colour, spot);
    })) << "the glasses' output shows " << shown.width() << "x" << shown.height() << ", the left half "
        << (shown.isNull() ? std::string("nothing")
                           : shown.pixelColor(int(spot.x() * shown.width() / 2), int(spot.y() * shown.height()))
                                 .name()
                                 .toStdString())
        << " where the desktop shows " << window.colour.name().toStdString();
    EXPECT_EQ(shown.size(), QSize(3840, 1080));
    EXPECT_TRUE(alerts->titles.empty()) << alerts->titles.front();
}

// sway 1.7 cannot remove an output: the glasses' output that an earlier
// start made is still there, found by its name, and the next start takes it
// again rather than adding another.
TEST_F(WaylandLaunch, ASecondStartTakesTheGlassesOutputTheFirstLeft) {
    QScreen* first = glassesScreen();
    ASSERT_NE(first, nullptr);
    const QString firstName = first->name();
    const auto outputs = swayOutputNames();
    ASSERT_TRUE(outputs.count(firstName.toStdString()));

    world.reset();
    world = app::World::withSimulatedGlasses(runtime(), app::SessionKind::wayland);
    glasses = world->simulatedGlasses;

    ASSERT_NE(glassesDisplay(), 0u);
    QScreen* second = glassesScreen();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->name().toStdString(), firstName.toStdString());
    EXPECT_EQ(swayOutputNames(), outputs);
    // In 2D, right of the desktop, as a new one would be.
    EXPECT_TRUE(pumpUntil([&] { return second->geometry() == QRect(desktop->geometry().width(), 0, 1920, 1080); }))
        << "the glasses' output is at " << second->geometry().x() << "," << second->geometry().y() << " "
        << second->geometry().width() << "x" << second->geometry().height();
}

}  // namespace
