// The whole application in this process, on the simulated world the program
// runs without glasses (World::simulated: simulated glasses and desk, the
// shell's own Qt windows), under an X server of its own with Qt on xcb. The
// user's clicks and keys go through XTest; time runs on the virtual clock and
// waiting for the server is XSync and event processing. Each screen is read
// back from the server and checked for what makes it that screen; beside it,
// the reports the glasses received and the analytics events recorded. The
// maker's service is a loopback server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "app/AppDelegate.h"
#include "app/World.h"
#include "capture/QXPipeLineManager.h"
#include "hid/QXGlass.h"
#include "hid/QXHIDManager.h"
#include "hid/QXHIDMsgType.h"
#include "platform/CrashReporter.h"
#include "platform/HttpClient.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "platform/sim/CaptureServiceSim.h"
#include "platform/sim/DisplayServerSim.h"
#include "platform/sim/HidSimulatedGlasses.h"
#include "platform/sim/PointerSim.h"
#include "platform/sim/ProcessLauncherSim.h"
#include "platform/sim/SystemLogRecorder.h"
#include "runtime/Application.h"
#include "services/Digest.h"
#include "services/Firmware.h"
#include "services/FirmwareList.h"
#include "services/QXLogger.h"
#include "services/QXPreferences.h"
#include "services/ServiceConfiguration.h"
#include "support/AnalyticsRecorder.h"
#include "support/LoopbackServer.h"
#include "support/TestRuntime.h"
#include "ui/appmenu/QXAppMenu.h"
#include "ui/QtMainWindowHost.h"
#include "ui/appmenu/StatusItemWindow.h"
#include "ui/menu/ContentViewController.h"
#include "ui/menu/Control.h"
#include "ui/menu/MenuElement.h"
#include "ui/menu/Popover.h"
#include "ui/screens/AppShell.h"
#include "ui/screens/FeedbackViewController.h"
#include "ui/screens/LaunchModeSelectionViewController.h"
#include "ui/screens/LaunchViewController.h"
#include "ui/screens/QXOTAViewController.h"
#include "ui/screens/QtDialogs.h"
#include "ui/shortcuts/MenuKeyWatch.h"

#include "support/XTestInput.h"
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include "app/AppTeardown.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::LogType;
using ui::MenuElement;

constexpr const char* kFAQ = "https://www.quorix.com/xr_glasses/Stereovane_mac";
constexpr const char* kNewerVersion = "07.0.04.000_20241201";

// Rows of the status menu's panel, and of its glasses submenu.
constexpr int kMirroredRow = 1;
constexpr int kExtendedRow = 2;
constexpr int kControlsRow = 6;
constexpr int kExitRow = 9;
constexpr int kDecreaseBrightnessRow = 0;
constexpr int kIncreaseBrightnessRow = 1;
constexpr int kDecreaseVolumeRow = 2;
constexpr int kIncreaseVolumeRow = 3;
// Time enough for a panel's content to fade in.
constexpr double kPanelFade = 0.25;

// Where an output report carries its message ID (little-endian) and payload.
constexpr std::size_t kMsgIDOffset = 14;
constexpr std::size_t kPayloadOffset = 18;

const QColor kLaunchBackground(43, 56, 75);
const QColor kSelectedBorder(100, 149, 255);

// The program's own alerts, shown on the X server by the shell's dialogs and
// answered as a user does: once an alert is up, the hook runs (what the user
// does while it is up), then a click on the scripted button (none left: the
// last one). Links are only recorded.
class AlertsOnScreen final : public Dialogs {
public:
    explicit AlertsOnScreen(testsupport::XTestInput& x) : x_(x) {}

    std::optional<std::size_t> runModal(const Alert& alert) override {
        alerts.push_back(alert);
        alertTimes.push_back(rt::Runtime::current().clock().uptime());
        std::size_t answer = alert.buttons.empty() ? 0 : alert.buttons.size() - 1;
        if (!answers.empty()) {
            answer = answers.front();
            answers.erase(answers.begin());
        }
        const std::string button = alert.buttons.empty() ? "OK" : alert.buttons.at(answer);
        // Runs inside the alert's own event loop.
        QTimer::singleShot(0, [this, button] { answerWhenShown(button); });
        return shell_.runModal(alert);
    }
    void openURL(const std::string& url) override { opened.push_back(url); }

    std::vector<std::size_t> answers;
    std::function<void()> whileShown;
    std::vector<Alert> alerts;
    std::vector<double> alertTimes;
    std::vector<std::string> opened;
    // What the server showed of each alert: its text and its picture.
    std::vector<std::string> shownTexts;
    std::vector<QImage> shots;

private:
    void answerWhenShown(const std::string& button) {
        QMessageBox* box = nullptr;
        const bool up = x_.waitFor([&] {
            box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            return box && box->windowHandle() && box->windowHandle()->isExposed();
        });
        if (!up) {
            ADD_FAILURE() << "the alert was never shown";
            if (box) box->reject();
            return;
        }
        // Painted and put on the server on Qt's connection, which the
        // read-back goes through too.
        box->repaint();
        shownTexts.push_back(box->text().toStdString());
        shots.push_back(box->screen()->grabWindow(0, box->x(), box->y(), box->width(), box->height()).toImage());
        testsupport::keepScreenshot(shots.back(), QStringLiteral("e2e-alert-%1").arg(shots.size()));
        if (whileShown) whileShown();
        for (QAbstractButton* b : box->buttons())
            if (b->text().toStdString() == button) x_.clickAt(b->mapToGlobal(b->rect().center()));
    }

    testsupport::XTestInput& x_;
    QtDialogs shell_;
};

// Hands every request to the world's own client and keeps it.
class RequestTap final : public platform::HttpClient {
public:
    explicit RequestTap(std::shared_ptr<platform::HttpClient> client) : client_(std::move(client)) {}
    void send(platform::HttpRequest request, Completion completion) override {
        requests.push_back(request);
        client_->send(std::move(request), std::move(completion));
    }
    std::vector<platform::HttpRequest> requests;

private:
    std::shared_ptr<platform::HttpClient> client_;
};

Bytes image(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
           std::abs(a.blue() - b.blue()) < 12;
}

// Pixels of the image, inside the rectangle, that pass the test.
int countPixels(const QImage& image, QRect area, const std::function<bool(QColor)>& test) {
    area = area.intersected(image.rect());
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) n += test(image.pixelColor(x, y));
    return n;
}

class ShellEndToEndTest : public testsupport::VirtualRuntimeTest {
protected:
    ShellEndToEndTest() { qApp->installEventFilter(&releases); }
    ~ShellEndToEndTest() override { qApp->removeEventFilter(&releases); }

    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the xcb platform";
        if (const auto why = x.open(); !why.empty()) GTEST_SKIP() << why;
        // The maker's service is the loopback server, plain http included.
        auto& defaults = runtime().standardUserDefaults();
        for (const char* key : {ServiceConfiguration::kAppServiceBaseKey, ServiceConfiguration::kCloudServiceBaseKey,
                                ServiceConfiguration::kStaticFileHostKey, ServiceConfiguration::kChinaFileHostKey})
            defaults.set(key, server.origin());
        ServiceConfiguration::setPlainHttpToLoopbackAllowed(true);

        world = app::World::simulated(runtime());
        glasses = world->simulatedGlasses;
        displays = world->simulatedDisplays;
        // What the test watches or answers in place of the machine's own.
        platform::install<platform::SystemLog>(log);
        QXLogger::setServices({log, platform::use<platform::CrashReporter>(), platform::use<platform::SystemInfo>()});
        platform::install<AnalyticsEvents>(analytics);
        platform::install<Dialogs>(dialogs);
        platform::install<platform::ProcessLauncher>(launcher);
        http = std::make_shared<RequestTap>(platform::use<platform::HttpClient>());
        platform::install<platform::HttpClient>(http);
        pointer = std::dynamic_pointer_cast<platform::PointerSim>(platform::use<platform::Pointer>());
        // The captured frames are idle: converting them is not what this is about.
        std::dynamic_pointer_cast<platform::CaptureServiceSim>(platform::use<platform::CaptureService>())
            ->queueFrameStatuses(std::vector<platform::CaptureFrameStatus>(100000, platform::CaptureFrameStatus::idle));
    }

    // The delegate goes first, then what its going queued runs, the world last.
    void TearDown() override {
        if (!world) return;
        platform::install<AppShell>(nullptr);
        QXOTAWindow::close();
        apptest::endDelegate(delegate, [this](double seconds) { advance(seconds); });
        world.reset();
        ServiceConfiguration::setPlainHttpToLoopbackAllowed(false);
        if (foreign) XDestroyWindow(x.display(), foreign);
    }

    // The program's start as app::launch does it, with a quit that only
    // records its time and posts will-terminate.
    void start() {
        delegate = AppDelegate::create([this] {
            terminations.push_back(uptime());
            runtime().notificationCenter().post(rt::app::kWillTerminate);
        });
        platform::install<AppShell>(delegate);
        delegate->applicationDidFinishLaunching();
        runtime().notificationCenter().post(rt::app::kDidFinishLaunching);
        runtime().notificationCenter().post(rt::app::kDidBecomeActive);
        drain();
    }

    // Lets X, Qt and the main queue catch up until the condition holds;
    // false after 10 s of real time, so a broken build fails rather than hangs.
    bool waitFor(const std::function<bool()>& done) {
        return x.waitFor(done, [this] { drain(); });
    }
    static bool exposed(QWidget* window) { return window && window->windowHandle() && window->windowHandle()->isExposed(); }
    static QRect global(QWidget* view) { return QRect(view->mapToGlobal(QPoint(0, 0)), view->size()); }

    // What the server shows of the window, read back from the screen (and
    // kept in the build tree for a look: keepScreenshot). The window is
    // painted and put on the server first, on Qt's connection, which the
    // read-back goes through too.
    QImage screenshot(QWidget* window, const char* name) {
        window->repaint();
        QImage shot = window->screen()->grabWindow(0, window->x(), window->y(), window->width(), window->height())
                          .toImage();
        testsupport::keepScreenshot(shot, QString::fromLatin1(name));
        return shot;
    }

    void click(QWidget* target) { x.clickAt(global(target).center()); }
    void type(const std::string& text) {
        for (char c : text) {
            if (c == ' ') x.pressKeys({XK_space});
            else x.pressKeys({static_cast<KeySym>(XK_a + (c - 'a'))});
        }
    }

    // Plugged in at start, launched by a click on "Launch"; returns when the
    // launch window has closed.
    void launchByClick() {
        start();
        auto* launch = delegate->launchWindow();
        ASSERT_TRUE(waitFor([&] { return exposed(launch); }));
        advance(LaunchViewController::kHideConnectionDelay);
        ASSERT_TRUE(launch->launchModeShown());
        ASSERT_TRUE(waitFor([&] { return exposed(launch->launchModeSelectionViewController()->startButton()->window()); }));
        click(launch->launchModeSelectionViewController()->startButton());
        ASSERT_TRUE(waitFor([&] { return !eventValues("LaunchStereovane").empty(); }));
        pressed = uptime();
    }

    // The panel of the status item, opened by a click on the item.
    ui::Popover& openPanel() {
        auto& menu = *delegate->menu();
        QWidget* item = dynamic_cast<ui::StatusItemWindow&>(*menu.statusItem).window();
        EXPECT_TRUE(waitFor([&] { return exposed(item); }));
        click(item);
        EXPECT_TRUE(waitFor([&] { return menu.popover->isShown() && exposed(menu.popover.get()); }));
        advance(kPanelFade);
        return *menu.popover;
    }
    static MenuElement* row(ui::Popover& popover, int index) {
        return dynamic_cast<MenuElement*>(popover.contentViewController()->menuElements.at(std::size_t(index)).data());
    }
    // The pointer moves onto the row and clicks it; the row's action runs
    // once its flash is over, at the uptime returned.
    double chooseRow(MenuElement* element) {
        const int before = releases.count;
        x.clickAt(global(element).center());
        EXPECT_TRUE(waitFor([&] { return releases.count > before; }));
        const double acted = uptime() + ui::Control::kClickActionDelay;
        advance(ui::Control::kClickActionDelay + 0.01);
        return acted;
    }
    // "XR Glasses Controls", then one of its rows.
    void chooseGlassesControl(int index) {
        ui::Popover& panel = openPanel();
        MenuElement* controls = row(panel, kControlsRow);
        x.moveTo(global(controls).center());
        ASSERT_TRUE(waitFor([&] { return controls->popover && exposed(controls->popover.get()); }));
        chooseRow(row(*controls->popover, index));
        ASSERT_TRUE(waitFor([&] { return !delegate->menu()->popover->isShown(); }));
        advance(0.1);  // the report's way to the glasses and back
    }

    std::vector<std::string> eventValues(const std::string& name) const {
        std::vector<std::string> values;
        for (const auto& event : analytics->events) {
            if (event.name != name) continue;
            auto it = event.parameters.find("value");
            values.push_back(it == event.parameters.end() ? "" : it->second.asString().value_or(""));
        }
        return values;
    }
    std::size_t eventCount(const std::string& name) const {
        return std::size_t(std::count_if(analytics->events.begin(), analytics->events.end(),
                                         [&](const auto& e) { return e.name == name; }));
    }
    bool wasLogged(LogType type, const std::string& text) const {
        for (const auto& [entryType, line] : log->entries())
            if (entryType == type && line == text) return true;
        return false;
    }
    std::size_t commandCount(QXHIDMsgType type) const {
        const auto& commands = glasses->commands();
        return std::size_t(std::count(commands.begin(), commands.end(), rawValue(type)));
    }
    // The first payload byte of every report of the type the glasses received.
    std::vector<char> reportedValues(QXHIDMsgType type) const {
        std::vector<char> values;
        for (const auto& write : glasses->writes()) {
            const auto& b = write.bytes;
            if (b.size() <= kPayloadOffset) continue;
            if (std::uint16_t(b[kMsgIDOffset] | b[kMsgIDOffset + 1] << 8) == rawValue(type))
                values.push_back(static_cast<char>(b[kPayloadOffset]));
        }
        return values;
    }

    platform::DisplayID glassesDisplay() const { return displays->displayIDs().at(1); }
    void unplugGlasses() {
        glasses->unplug();
        displays->removeDisplay(glassesDisplay());
        drain();
    }

    testsupport::XTestInput x;
    testsupport::ReleaseCounter releases;
    testsupport::LoopbackServer server;
    std::unique_ptr<app::World> world;
    std::shared_ptr<platform::SimulatedGlasses> glasses;
    std::shared_ptr<platform::DisplayServerSim> displays;
    std::shared_ptr<platform::PointerSim> pointer;
    std::shared_ptr<platform::SystemLogRecorder> log = std::make_shared<platform::SystemLogRecorder>();
    std::shared_ptr<testsupport::AnalyticsRecorder> analytics = std::make_shared<testsupport::AnalyticsRecorder>();
    std::shared_ptr<AlertsOnScreen> dialogs = std::make_shared<AlertsOnScreen>(x);
    std::shared_ptr<platform::ProcessLauncherSim> launcher = std::make_shared<platform::ProcessLauncherSim>();
    std::shared_ptr<RequestTap> http;
    std::shared_ptr<AppDelegate> delegate;
    std::vector<double> terminations;
    double pressed = 0;
    ::Window foreign = 0;
};

// The road of ./run.sh without glasses: the launch window with the connection
// screen, half a second later the launch-mode screen, "Launch", the glasses
// in 3D, the pipeline, the status item half a second after the launch window
// closes; its panel drives the glasses' levels and "Exit" puts them back
// into 2D before quitting.
TEST_F(ShellEndToEndTest, FromTheLaunchWindowToTheStatusMenuAndExit) {
    // The program starts before the glasses are plugged in.
    glasses->unplug();
    start();
    auto* launch = delegate->launchWindow();
    ASSERT_TRUE(waitFor([&] { return exposed(launch); }));

    // The connection screen: its own background with the title drawn over it.
    EXPECT_TRUE(launch->connectionShown());
    const QImage connection = screenshot(launch, "e2e-1-connection");
    ASSERT_EQ(connection.size(), LaunchViewController::kLaunchSize);
    EXPECT_TRUE(near(connection.pixelColor(5, connection.height() - 5), kLaunchBackground));
    EXPECT_GT(countPixels(connection, QRect(0, 40, connection.width(), 40), [](QColor c) { return c.lightness() > 160; }),
              50);
    advance(LaunchViewController::kHideConnectionDelay);
    EXPECT_TRUE(launch->connectionShown());
    EXPECT_TRUE(wasLogged(LogType::Info, "checkQuorixDisplay(): Quorix glasses is not connected."));
    // Plugged in, they are there at once.
    glasses->plugIn();
    advance(0.1);
    ASSERT_TRUE(launch->launchModeShown());
    EXPECT_FALSE(launch->connectionShown());

    // The launch-mode screen, extended chosen.
    auto* chooser = launch->launchModeSelectionViewController();
    const QImage mode = screenshot(launch, "e2e-2-launch-mode");
    ASSERT_EQ(mode.size(), LaunchViewController::kLaunchSize);
    const QPoint extended = chooser->extendedButton()->mapTo(launch, QPoint(0, 0));
    EXPECT_GT(countPixels(mode, QRect(extended, QSize(chooser->extendedButton()->width(), 3)),
                          [](QColor c) { return near(c, kSelectedBorder); }),
              10);
    EXPECT_EQ(chooser->startButton()->text().toStdString(), "Launch");
    EXPECT_EQ(commandCount(QXHIDMsgType::setDisplayMode), 0u);

    // "Launch": the glasses get the 3D report and show their 3D screen at
    // the next check, a second after the first.
    click(chooser->startButton());
    ASSERT_TRUE(waitFor([&] { return !eventValues("LaunchStereovane").empty(); }));
    advance(LaunchModeSelectionViewController::kFirstCheckDelay + LaunchModeSelectionViewController::kCheckInterval + 0.01);
    EXPECT_EQ(reportedValues(QXHIDMsgType::setDisplayMode), std::vector<char>{'2'});
    EXPECT_EQ(glasses->displayMode(), '2');
    EXPECT_EQ(displays->bounds(glassesDisplay()).width, platform::DisplayServerSim::kGlassesWidth3D);
    EXPECT_EQ(eventValues("LaunchStereovane"), (std::vector<std::string>{"Start", "SuccessAuto"}));
    ASSERT_TRUE(waitFor([&] { return !launch->isVisible(); }));

    // The status item comes half a second after the launch window went.
    advance(AppDelegate::kStatusItemDelay - 0.02);
    EXPECT_EQ(delegate->menu(), nullptr);
    advance(0.02);
    ASSERT_NE(delegate->menu(), nullptr);
    QWidget* item = dynamic_cast<ui::StatusItemWindow&>(*delegate->menu()->statusItem).window();
    ASSERT_TRUE(waitFor([&] { return exposed(item); }));
    const QImage itemShot = screenshot(item, "e2e-3-status-item");
    EXPECT_GT(countPixels(itemShot, itemShot.rect(), [](QColor c) { return qGray(c.rgb()) < 100; }), 20);
    advance(2);
    EXPECT_NE(QXPipeLineManager::shared()->depthVideoPlayer, nullptr);
    // On this one screen the side-by-side window fills the simulated
    // glasses' region, below the item, which stays reachable.
    advance(QXPipeLineManager::kFullScreenToggleDelay);
    QWidget* sideBySide = world->mainWindow->window();
    ASSERT_TRUE(waitFor([&] { return exposed(sideBySide) && sideBySide->frameGeometry().top() > global(item).bottom(); }));
    EXPECT_FALSE(sideBySide->isFullScreen());
    EXPECT_FALSE(sideBySide->frameGeometry().intersects(global(item)));
    advance(AppDelegate::kAnalyticsInterval);
    EXPECT_EQ(eventCount("UsageMinutesConnected"), 1u);

    // The panel: ten rows on its light background under the item.
    ui::Popover& panel = openPanel();
    EXPECT_EQ(panel.contentViewController()->menuElements.size(), 10u);
    const QImage panelShot = screenshot(&panel, "e2e-4-panel");
    EXPECT_GT(countPixels(panelShot, panelShot.rect(), [](QColor c) { return near(c, ui::Popover::panelColor()); }),
              panelShot.width() * panelShot.height() / 3);
    EXPECT_GT(global(&panel).top(), global(item).bottom());

    // A press on another program's window is not seen by the simulated
    // world's pointer, so the panel stays; a press the simulated pointer
    // reports outside the application closes it.
    const unsigned long otherPid = static_cast<unsigned long>(getpid()) + 1;
    ::Display* display = x.display();
    foreign = XCreateSimpleWindow(display, DefaultRootWindow(display), 40, 500, 200, 200, 0, 0, 0);
    XChangeProperty(display, foreign, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&otherPid), 1);
    XSelectInput(display, foreign, ButtonReleaseMask);
    XMapRaised(display, foreign);
    XSync(display, False);
    x.clickAt(QPoint(140, 600));
    // The other program has had its click.
    XEvent released;
    ASSERT_TRUE(waitFor([&] { return XCheckTypedWindowEvent(display, foreign, ButtonRelease, &released); }));
    drain();
    EXPECT_TRUE(panel.isShown());
    ASSERT_NE(pointer, nullptr);
    pointer->post({platform::PointerEventType::leftMouseDown, {140, 200}}, false);
    drain();
    EXPECT_TRUE(waitFor([&] { return !delegate->menu()->popover->isShown(); }));

    // Each level row steps the glasses' level once, up to their top level or
    // down to 0, and there sends nothing more: one report for two choices.
    const std::uint8_t top = glasses->state().levelCount - 1;
    struct Step {
        const char* name;
        int row;
        bool volume;
        std::uint8_t from;
        std::uint8_t to;
    };
    for (const Step& step : {Step{"Increase Brightness", kIncreaseBrightnessRow, false, std::uint8_t(top - 1), top},
                             Step{"Decrease Brightness", kDecreaseBrightnessRow, false, 1, 0},
                             Step{"Increase Volume", kIncreaseVolumeRow, true, std::uint8_t(top - 1), top},
                             Step{"Decrease Volume", kDecreaseVolumeRow, true, 1, 0}}) {
        SCOPED_TRACE(step.name);
        // The wearer's own buttons set the starting level.
        if (step.volume) glasses->pressVolumeButton(step.from);
        else glasses->pressBrightnessButton(step.from);
        advance(0.1);
        const auto type = step.volume ? QXHIDMsgType::setVolume : QXHIDMsgType::setBrightness;
        const auto level = [&] { return step.volume ? glasses->state().volume : glasses->state().brightness; };
        const auto reportsBefore = reportedValues(type).size();
        chooseGlassesControl(step.row);
        EXPECT_EQ(level(), step.to);
        chooseGlassesControl(step.row);
        EXPECT_EQ(level(), step.to);
        const auto reports = reportedValues(type);
        EXPECT_EQ(std::vector<char>(reports.begin() + std::ptrdiff_t(reportsBefore), reports.end()),
                  std::vector<char>{char(step.to)});
    }

    // "Mirrored" drops the virtual display the extended layout made;
    // "Extended" makes one again.
    const auto virtualDisplays = [&] { return displays->displayIDs().size() - 2; };
    ASSERT_TRUE(QXPreferences::shared()->isExtendMode());
    EXPECT_EQ(virtualDisplays(), 1u);
    for (const bool extend : {false, true}) {
        chooseRow(row(openPanel(), extend ? kExtendedRow : kMirroredRow));
        advance(2);
        EXPECT_EQ(QXPreferences::shared()->isExtendMode(), extend);
        EXPECT_EQ(virtualDisplays(), extend ? 1u : 0u);
    }

    // "Exit": the 2D report at once, the quit half a second later.
    ui::Popover& again = openPanel();
    const double exited = chooseRow(row(again, kExitRow));
    advance(0.1);
    EXPECT_EQ(reportedValues(QXHIDMsgType::setDisplayMode), (std::vector<char>{'2', '1'}));
    EXPECT_EQ(glasses->displayMode(), '1');
    EXPECT_TRUE(terminations.empty());
    advance(exited + AppDelegate::kQuitDelay - uptime());
    ASSERT_EQ(terminations.size(), 1u);
    EXPECT_NEAR(terminations[0], exited + AppDelegate::kQuitDelay, 1e-9);
    EXPECT_TRUE(wasLogged(LogType::Info, "applicationWillTerminate(_:)"));
}

// Glasses that take one or several 3D commands before they switch: the
// checks go on a second apart until their 3D screen shows; the hand-over
// happens, and unplugging brings the launch window back without the item.
struct Switching {
    const char* name;
    int ignoredCommands;
    std::size_t commands;
};

class ShellSwitchingTest : public ShellEndToEndTest, public testing::WithParamInterface<Switching> {};

TEST_P(ShellSwitchingTest, LaunchWaitsForTheSideBySideScreenAndUnpluggingGoesBack) {
    const Switching& c = GetParam();
    glasses->ignoreDisplayModeCommands(c.ignoredCommands);
    launchByClick();
    auto* launch = delegate->launchWindow();
    // The n-th command is sent at the check n - 1; the check after it finds the screen.
    const double connectedAfter = LaunchModeSelectionViewController::kFirstCheckDelay +
                                  double(c.commands) * LaunchModeSelectionViewController::kCheckInterval;
    advance(connectedAfter - 0.01);
    EXPECT_TRUE(launch->isVisible());
    EXPECT_EQ(eventValues("LaunchStereovane"), std::vector<std::string>{"Start"});
    advance(0.02);
    EXPECT_EQ(reportedValues(QXHIDMsgType::setDisplayMode), std::vector<char>(c.commands, '2'));
    EXPECT_EQ(eventValues("LaunchStereovane"), (std::vector<std::string>{"Start", "SuccessAuto"}));
    ASSERT_TRUE(waitFor([&] { return !launch->isVisible(); }));
    advance(AppDelegate::kStatusItemDelay);
    ASSERT_NE(delegate->menu(), nullptr);
    QWidget* item = dynamic_cast<ui::StatusItemWindow&>(*delegate->menu()->statusItem).window();
    ASSERT_TRUE(waitFor([&] { return exposed(item); }));
    advance(2);
    ASSERT_NE(QXPipeLineManager::shared()->depthVideoPlayer, nullptr);

    QPointer<QWidget> watchedItem(item);
    unplugGlasses();
    EXPECT_EQ(delegate->menu(), nullptr);
    ASSERT_TRUE(waitFor([&] { return exposed(launch) && (!watchedItem || !watchedItem->isVisible()); }));
    EXPECT_TRUE(launch->connectionShown());
    const QImage shot = screenshot(launch, (std::string("e2e-unplugged-") + c.name).c_str());
    EXPECT_TRUE(near(shot.pixelColor(5, shot.height() - 5), kLaunchBackground));
}

INSTANTIATE_TEST_SUITE_P(Glasses, ShellSwitchingTest,
                         testing::Values(Switching{"AtTheFirstCommand", 0, 1}, Switching{"AfterTheThirdCommand", 2, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Glasses that never follow the command: the alert about 15.7 s after the
// press. "OK" checks once more 0.1 s later (the wearer switched by hand
// meanwhile, or not); "FAQ" opens the help page and looks no more.
struct NeverSwitching {
    const char* name;
    std::size_t answer;
    bool switchedByHand;
    std::vector<std::string> events;
    std::vector<std::string> opened;
};

class ShellNeverSwitchingTest : public ShellEndToEndTest, public testing::WithParamInterface<NeverSwitching> {};

TEST_P(ShellNeverSwitchingTest, TheFailureAlertAndWhatItsAnswerDoes) {
    const NeverSwitching& c = GetParam();
    glasses->ignoreDisplayModeCommands(-1);
    dialogs->answers = {c.answer};
    if (c.switchedByHand) dialogs->whileShown = [this] { glasses->pressModeButton('2'); };
    launchByClick();
    auto* launch = delegate->launchWindow();
    advance(15.69);
    EXPECT_TRUE(dialogs->alerts.empty());
    advance(0.02);
    ASSERT_EQ(dialogs->alerts.size(), 1u);
    EXPECT_NEAR(dialogs->alertTimes[0] - pressed, 15.7, 1e-6);
    EXPECT_EQ(dialogs->alerts[0].messageText, "Enable 3D Mode Failed");
    EXPECT_EQ(dialogs->alerts[0].informativeText,
              "Press and hold the Mode button on your XR Glasses to manually switch to 3D Mode. If successful, the app "
              "will proceed automatically. If the issue persists, try reconnecting your XR Glasses and retry.");
    EXPECT_EQ(dialogs->alerts[0].buttons, (std::vector<std::string>{"FAQ", "OK"}));
    EXPECT_EQ(dialogs->shownTexts, std::vector<std::string>{"Enable 3D Mode Failed"});
    // Every one of the 16 checks sent the 3D report; the glasses stayed in 2D.
    EXPECT_EQ(reportedValues(QXHIDMsgType::setDisplayMode), std::vector<char>(16, '2'));
    EXPECT_EQ(dialogs->opened, c.opened);

    // The one check after "OK" comes 0.1 s after the answer.
    advance(LaunchModeSelectionViewController::kPollAfterFailureDelay - 0.01);
    EXPECT_EQ(eventValues("LaunchStereovane"), (std::vector<std::string>{"Start", "Failed"}));
    advance(0.02);
    EXPECT_EQ(eventValues("LaunchStereovane"), c.events);
    const bool connected = c.events.back() == "SuccssManually";
    if (connected) {
        EXPECT_TRUE(waitFor([&] { return !launch->isVisible(); }));
    }
    // Nothing looks any more, whatever the glasses do now.
    glasses->pressModeButton('2');
    advance(5);
    EXPECT_EQ(eventValues("LaunchStereovane"), c.events);
    EXPECT_EQ(launch->isVisible(), !connected);
    if (connected) {
        advance(AppDelegate::kStatusItemDelay);
        EXPECT_NE(delegate->menu(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ShellNeverSwitchingTest,
    testing::Values(NeverSwitching{"OKAfterSwitchingByHand", 1, true, {"Start", "Failed", "SuccssManually"}, {}},
                    NeverSwitching{"OKStillIn2D", 1, false, {"Start", "Failed"}, {}},
                    NeverSwitching{"FAQ", 0, true, {"Start", "Failed"}, {kFAQ}}),
    [](const auto& info) { return std::string(info.param.name); });

// "Send Feedback" from the launch window's main menu: the form, a dialog
// centred over the launch window, typed into by keys, posts exactly the
// three members to the service within 10 s. A delivery closes it with
// thanks; a refused one leaves it open with its text and says why in a
// warning.
TEST_F(ShellEndToEndTest, FeedbackFromTheMainMenuPostsTheTextAndTheLogTail) {
    server.serveJSON("POST", FeedbackViewController::kPath, R"({"errno":0,"errmsg":"ok"})");
    start();
    auto* launch = delegate->launchWindow();
    ASSERT_TRUE(waitFor([&] { return exposed(launch) && launch->isActiveWindow(); }));
    // The user was elsewhere for a moment: the session log has its batch.
    runtime().notificationCenter().post(rt::app::kWillResignActive);
    drain();

    struct Send {
        const char* text;
        bool reachable;
        const char* alert;
    };
    for (const Send& send : {Send{"  it flickers ", true, FeedbackViewController::kSuccessText},
                             Send{"no picture", false, FeedbackViewController::kFailureText}}) {
        SCOPED_TRACE(send.text);
        if (!send.reachable)
            runtime().standardUserDefaults().set(
                ServiceConfiguration::kCloudServiceBaseKey,
                "http://127.0.0.1:" + std::to_string(testsupport::LoopbackServer::refusingPort()));
        // Help, then "Send Feedback", by clicks.
        QMenuBar* bar = delegate->mainMenu();
        QMenu* help = nullptr;
        for (QAction* action : bar->actions())
            if (action->menu() && action->menu()->actions().contains(delegate->sendFeedbackMI())) help = action->menu();
        ASSERT_NE(help, nullptr);
        x.clickAt(bar->mapToGlobal(bar->actionGeometry(help->menuAction()).center()));
        ASSERT_TRUE(waitFor([&] { return exposed(help); }));
        x.clickAt(help->mapToGlobal(help->actionGeometry(delegate->sendFeedbackMI()).center()));
        QPointer<FeedbackViewController> form;
        ASSERT_TRUE(waitFor([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* f = dynamic_cast<FeedbackViewController*>(w); f && !f->isDismissed()) form = f;
            return exposed(form);
        }));
        const QImage shot = screenshot(form, "e2e-feedback");
        EXPECT_EQ(shot.size(), QSize(FeedbackViewController::kPreferredWidth, FeedbackViewController::kPreferredHeight));
        EXPECT_EQ(form->windowTitle().toStdString(), "Send Feedback");
        // Over the launch window, and the window manager is told whose it is.
        EXPECT_LE((global(form).center() - global(launch).center()).manhattanLength(), 4);
        Atom ownerType = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* owner = nullptr;
        ASSERT_EQ(XGetWindowProperty(x.display(), static_cast<::Window>(form->winId()), XA_WM_TRANSIENT_FOR, 0, 1, False,
                                     XA_WINDOW, &ownerType, &format, &items, &after, &owner),
                  Success);
        ASSERT_EQ(items, 1u);
        EXPECT_EQ(*reinterpret_cast<::Window*>(owner), static_cast<::Window>(launch->winId()));
        XFree(owner);

        // Empty: no submit; a space is text; gone again, no submit.
        EXPECT_FALSE(form->submitButton()->isEnabled());
        click(form->textField());
        ASSERT_TRUE(waitFor([&] { return form->textField()->hasFocus(); }));
        x.pressKeys({XK_space});
        ASSERT_TRUE(waitFor([&] { return form->submitButton()->isEnabled(); }));
        x.pressKeys({XK_BackSpace});
        ASSERT_TRUE(waitFor([&] { return !form->submitButton()->isEnabled(); }));
        type(send.text);
        ASSERT_TRUE(waitFor([&] { return form->textField()->toPlainText().toStdString() == send.text; }));

        const auto alertsBefore = dialogs->alerts.size();
        const auto requestsBefore = http->requests.size();
        click(form->submitButton());
        ASSERT_TRUE(waitFor([&] { return dialogs->alerts.size() > alertsBefore; }));
        EXPECT_EQ(dialogs->alerts.back().messageText, send.alert);
        EXPECT_EQ(dialogs->shownTexts.back(), send.alert);
        EXPECT_EQ(dialogs->alerts.back().style, send.reachable ? AlertStyle::informational : AlertStyle::warning);
        if (send.reachable) {
            ASSERT_TRUE(waitFor([&] { return !form || !exposed(form); }));
        } else {
            // The reason, and the warning's yellow sign where the alert's
            // icon is; the form is still there with the text as typed.
            EXPECT_EQ(dialogs->alerts.back().informativeText.rfind("The server could not be reached.", 0), 0u);
            const QImage& alert = dialogs->shots.back();
            EXPECT_GT(countPixels(alert, QRect(0, 0, 80, alert.height() / 2),
                                  [](QColor c) { return c.red() > 200 && c.green() > 150 && c.blue() < 90; }),
                      40);
            EXPECT_FALSE(form->isDismissed());
            EXPECT_TRUE(exposed(form));
            EXPECT_EQ(form->textField()->toPlainText().toStdString(), send.text);
            EXPECT_TRUE(form->submitButton()->isEnabled());
        }

        // What was asked of the client: a POST to the path, 10 s at most.
        const platform::HttpRequest* asked = nullptr;
        for (std::size_t i = requestsBefore; i < http->requests.size(); ++i)
            if (http->requests[i].url.find(FeedbackViewController::kPath) != std::string::npos) asked = &http->requests[i];
        ASSERT_NE(asked, nullptr);
        EXPECT_EQ(asked->method, "POST");
        EXPECT_DOUBLE_EQ(asked->timeoutInterval, FeedbackViewController::kTimeout);
        ASSERT_TRUE(asked->body);
        const auto body = rt::Value::fromJSON(std::string(asked->body->begin(), asked->body->end()));
        ASSERT_TRUE(body && body->asDictionary());
        const auto& members = *body->asDictionary();
        EXPECT_EQ(members.size(), 3u);
        EXPECT_EQ(members.at("email").asString().value_or(""), FeedbackViewController::kSupportEmail);
        EXPECT_EQ(members.at("issues").asString().value_or(""), send.text);
        // The log tail: what the session log file held then, so the start of
        // what it holds now.
        const std::string data = members.at("data").asString().value_or("");
        std::ostringstream file;
        file << std::ifstream(*QXLogger::logDirectoryURL() / QXLogger::kLogFileName).rdbuf();
        EXPECT_NE(data.find("Started caffeinate process to prevent sleep."), std::string::npos);
        EXPECT_EQ(file.str().substr(0, data.size()), data);
        EXPECT_EQ(server.requestsTo(FeedbackViewController::kPath).size(), 1u);  // the refused one never arrived
    }
}

// The firmware update on the simulated glasses, the images from the service:
// the bar runs to 100 and the window closes after "Fireware update
// succeeded", with the glasses asked for their versions again; glasses that
// never jump fail it; unplugging them brings the window to the front.
struct Update {
    const char* name;
    bool ignoreJumps;
    bool unplug;
    const char* alert;
    const char* event;
};

class ShellFirmwareTest : public ShellEndToEndTest, public testing::WithParamInterface<Update> {};

TEST_P(ShellFirmwareTest, TheUpdateWindowRunsToItsAlertAndCloses) {
    const Update& c = GetParam();
    const Bytes firmware = image(24 + 46 * 3 + 10, 3);
    const Bytes osd = image(100, 11);
    Firmware release{digest::md5(firmware), "fw", server.url("/files/fw.bin"), server.url("/files/osd.bin"),
                     "305", kNewerVersion, "7", "notes", "2024-12-01", 1, 0, "V4"};
    server.serveJSON("POST", FirmwareList::kPath,
                     rt::Value(rt::Value::Dictionary{{"logid", "L"}, {"errno", 0}, {"errmsg", "ok"},
                                                     {"data", rt::Value::Array{release.encode()}}})
                         .toJSON());
    server.serveFile("/files/fw.bin", firmware);
    server.serveFile("/files/osd.bin", osd);
    start();
    auto glass = QXGlass::shared();
    ASSERT_TRUE(waitFor([&] {
        advance(0.05);
        return glass->firmwareData == firmware && glass->osdData == osd;
    }));
    glasses->ignoreJumps(c.ignoreJumps);

    ASSERT_TRUE(delegate->openFirmwareUpdateWindow());
    QPointer<QXOTAViewController> screen(QXOTAWindow::current());
    ASSERT_TRUE(screen);
    ASSERT_TRUE(waitFor([&] { return exposed(screen); }));
    const QImage shot = screenshot(screen, (std::string("e2e-firmware-") + c.name).c_str());
    EXPECT_EQ(shot.size(), screen->size());
    EXPECT_EQ(screen->windowTitle().toStdString(), "Firmware Update");
    EXPECT_EQ(screen->mainLabel()->text().toStdString(), "Updating Firmware...");

    if (c.unplug) {
        // The launch window over it; the unplug brings it back to the front.
        delegate->launchWindow()->activateWindow();
        delegate->launchWindow()->raise();
        ASSERT_TRUE(waitFor([&] { return delegate->launchWindow()->isActiveWindow(); }));
        advance(0.5);
        unplugGlasses();
        ASSERT_TRUE(waitFor([&] { return screen && screen->isActiveWindow(); }));
    }

    const std::size_t versionsBefore = commandCount(QXHIDMsgType::appVersion);
    int barAtAlert = -1;
    dialogs->whileShown = [&] { barAtAlert = screen ? screen->progressIndicator()->value() : -1; };
    for (double t = 0; t < 200 && dialogs->alerts.empty(); t += 0.05) advance(0.05);
    ASSERT_EQ(dialogs->alerts.size(), 1u);
    EXPECT_EQ(dialogs->alerts[0].messageText, c.alert);
    EXPECT_EQ(dialogs->shownTexts, std::vector<std::string>{c.alert});
    EXPECT_EQ(dialogs->alerts[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(eventCount(c.event), 1u);
    EXPECT_EQ(QXOTAWindow::current(), nullptr);
    ASSERT_TRUE(waitFor([&] { return !screen; }));
    const bool succeeded = std::string(c.event) == "OTASucceed";
    if (succeeded) {
        EXPECT_EQ(barAtAlert, 100);
        EXPECT_EQ(glasses->writtenMCUImage(), firmware);
        EXPECT_EQ(glasses->writtenOSDData(), osd);
        advance(1);
        EXPECT_GT(commandCount(QXHIDMsgType::appVersion), versionsBefore);
    } else {
        EXPECT_LT(barAtAlert, 100);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Updates, ShellFirmwareTest,
    testing::Values(Update{"Succeeds", false, false, QXOTAViewController::kSuccessText, "OTASucceed"},
                    Update{"GlassesNeverJump", true, false, "Update failed. Please try again.", "OTAFailed"},
                    Update{"Unplugged", false, true, "Update failed. Please try again.", "OTAFailed"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
