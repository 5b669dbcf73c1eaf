// The Wayland backends on a real headless sway desktop with PipeWire and
// the desktop portal (xdg-desktop-portal-wlr, casting HEADLESS-1 without a
// picker): the compositor's outputs as displays, and a window's pixels
// captured through the portal into the capture engine's frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QWidget>

#include "capture/CaptureEngine.h"
#include "platform/CaptureService.h"
#include "platform/DisplayServer.h"
#include "platform/HotKeyService.h"
#include "platform/Platform.h"
#include "platform/VirtualDisplayFactory.h"
#include "platform/wayland/ColourWindow.h"
#include "platform/wayland/WaylandBackends.h"
#include "runtime/UserDefaults.h"
#include "support/TestRuntime.h"

namespace {

// How long a test waits, at most, for the desktop.
constexpr auto kDesktopTimeout = std::chrono::seconds(10);
// How long a capture may take to show the screen, at most: the portal,
// PipeWire and the compositor each start their part of the cast, and on a
// busy machine each waits for a core. A bound against a hang, not a pace.
constexpr auto kCastTimeout = std::chrono::seconds(60);
constexpr int kOutputWidth = 1280;
constexpr int kOutputHeight = 720;

// Runs Qt's events and the runtime's queues until the condition holds or
// the time-out passes.
bool pumpUntil(rt::Runtime& runtime, const std::function<bool()>& done,
               std::chrono::steady_clock::duration timeout = kDesktopTimeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        runtime.runUntilIdle();
        if (done()) return true;
    }
    return false;
}

using waylandtest::ColourWindow;

class WaylandDesktop : public testsupport::VirtualRuntimeTest {};

TEST_F(WaylandDesktop, TheCompositorsOutputIsADisplayThatOnlyTheCompositorArranges) {
    ASSERT_EQ(QGuiApplication::platformName(), "wayland");
    auto displays = platform::makeDisplayServerQtScreens();
    const auto ids = displays->onlineDisplayList(8);
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids->size(), 1u);
    const platform::DisplayID id = ids->front();
    EXPECT_EQ(displays->mainDisplayID(), id);
    EXPECT_EQ(displays->bounds(id), (platform::DisplayRect{0, 0, kOutputWidth, kOutputHeight}));
    ASSERT_EQ(displays->numberOfDisplayModes(id), 1);
    const auto mode = displays->displayModeDescription(id, 0);
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->width, std::uint32_t(kOutputWidth));
    EXPECT_EQ(mode->refreshRate, 60);
    const auto info = displays->infoDictionary(id);
    ASSERT_TRUE(info && info->count("DisplayProductName"));
    EXPECT_FALSE(displays->isBuiltin(id));

    auto config = displays->beginConfiguration();
    ASSERT_TRUE(config);
    EXPECT_EQ(displays->configureDisplayOrigin(*config, id, 0, 0), platform::kDisplaySuccess);
    EXPECT_EQ(displays->completeConfiguration(*config, platform::ConfigureOption::ForSession), platform::kDisplaySuccess);
    config = displays->beginConfiguration();
    EXPECT_EQ(displays->configureDisplayOrigin(*config, id, 100, 0), platform::kDisplaySuccess);
    EXPECT_EQ(displays->completeConfiguration(*config, platform::ConfigureOption::ForSession),
              platform::kDisplayCannotComplete);
}

// The application's hot key bound through the GlobalShortcuts portal (the
// KDE backend with kglobalaccel here) and activated by the desktop reaches
// the handler, pressed then released; the desktop's trigger is read back.
TEST_F(WaylandDesktop, AHotKeyBoundThroughThePortalReachesItsHandler) {
    std::vector<std::string> logged;
    auto hotKeys = platform::openHotKeyServicePortal(runtime().main(),
                                                     [&](const std::string& line) { logged.push_back(line); });
    ASSERT_TRUE(hotKeys) << "no GlobalShortcuts portal";
    std::vector<std::pair<std::uint32_t, platform::HotKeyEventKind>> events;
    hotKeys->setHandler([&](std::uint32_t id, platform::HotKeyEventKind kind) { events.emplace_back(id, kind); });
    constexpr std::int64_t kKeyS = 1;  // the key code of S
    ASSERT_TRUE(hotKeys->registerHotKey(kKeyS, platform::kHotKeyControl | platform::kHotKeyOption, 7));
    EXPECT_FALSE(hotKeys->registerHotKey(kKeyS, platform::kHotKeyControl | platform::kHotKeyOption, 8));
    ASSERT_TRUE(pumpUntil(runtime(), [&] { return !platform::hotKeyServicePortalTriggers(*hotKeys).empty(); }))
        << (logged.empty() ? "" : logged.front());
    const auto triggers = platform::hotKeyServicePortalTriggers(*hotKeys);
    ASSERT_EQ(triggers.count("CTRL+ALT+s"), 1u);
    EXPECT_EQ(triggers.at("CTRL+ALT+s"), "Ctrl+Alt+S");

    // The desktop's own press of the shortcut, as kglobalaccel makes it.
    QDBusMessage press = QDBusMessage::createMethodCall(QStringLiteral("org.kde.kglobalaccel"),
                                                        QStringLiteral("/component/stereovane"),
                                                        QStringLiteral("org.kde.kglobalaccel.Component"),
                                                        QStringLiteral("invokeShortcut"));
    press << QStringLiteral("CTRL+ALT+s");
    QDBusConnection::sessionBus().asyncCall(press);
    ASSERT_TRUE(pumpUntil(runtime(), [&] { return !events.empty(); }));
    EXPECT_EQ(events.front(), std::make_pair(std::uint32_t(7), platform::HotKeyEventKind::pressed));
    EXPECT_TRUE(logged.empty());
}

class WaylandCapture : public testsupport::VirtualRuntimeTest {
protected:
    WaylandCapture() {
        platform::install<platform::CaptureService>(service);
        window.show();
    }
    ~WaylandCapture() override { platform::install<platform::CaptureService>(nullptr); }

    // Captures the output until the centre of a frame shows the colour.
    struct Capture {
        std::shared_ptr<CaptureEngine> engine;
        std::shared_ptr<CapturedFrameStream> frames;
        std::optional<cv::Vec4b> centre;
        cv::Size size;
        int count = 0;
        std::optional<std::optional<platform::CaptureError>> end;
    };
    std::unique_ptr<Capture> start() {
        auto capture = std::make_unique<Capture>();
        capture->engine = std::make_shared<CaptureEngine>(service);
        std::optional<platform::ShareableContent> content;
        service->shareableContent(false, true, [&](platform::ShareableContentResult result) {
            content = std::get<platform::ShareableContent>(result);
        });
        pumpUntil(runtime(), [&] { return content.has_value(); });
        EXPECT_TRUE(content && content->displays.size() == 1);
        platform::CaptureContentFilter filter;
        if (content && !content->displays.empty()) filter.display = content->displays.front();
        capture->frames = capture->engine->beginCapture({}, filter);
        Capture* raw = capture.get();
        capture->frames->forEach(
            [raw](const CapturedFrame& frame) {
                const cv::Mat& image = frame.imageBuffer->image;
                raw->size = image.size();
                raw->centre = image.at<cv::Vec4b>(image.rows / 2, image.cols / 2);
                ++raw->count;
            },
            [raw](std::optional<platform::CaptureError> error) { raw->end = error; });
        return capture;
    }
    // The window's pixels reach the capture's frames. A still screen sends
    // nothing, and a new cast starts some time after it was asked for: the
    // window takes a new shade of the colour (red and green as given, blue
    // another each round) at every round, until a frame shows one of them,
    // exactly. Waits for that frame, however long the desktop takes to
    // start the cast; the bound is against a cast that never starts.
    bool changeUntilShown(Capture& capture, int red, int green) {
        int shade = 0;
        return pumpUntil(runtime(), [&] {
            if (capture.end) return true;
            if (capture.centre && (*capture.centre)[2] == red && (*capture.centre)[1] == green &&
                (*capture.centre)[3] == 255)
                return true;
            window.colour = QColor(red, green, 0x80 + shade++ % 0x80);
            window.update();
            return false;
        }, kCastTimeout) && !capture.end;
    }
    void stop(Capture& capture) {
        bool stopped = false;
        capture.engine->endCapture([&] { stopped = true; });
        EXPECT_TRUE(pumpUntil(runtime(), [&] { return stopped; }));
    }

    std::shared_ptr<platform::ScreenCastGrant> grant =
        std::make_shared<platform::ScreenCastGrant>(runtime().standardUserDefaults());
    std::shared_ptr<platform::CaptureService> service =
        platform::makeCaptureServicePortal(platform::makeDisplayServerQtScreens(), grant);
    ColourWindow window;
};

TEST_F(WaylandCapture, AWindowsPixelsReachTheEnginesFramesAsTheyChange) {
    ASSERT_TRUE(pumpUntil(runtime(), [&] { return window.painted; }));
    auto capture = start();
    ASSERT_TRUE(changeUntilShown(*capture, 0x20, 0xC0)) << "frames " << capture->count;
    EXPECT_EQ(capture->size, cv::Size(kOutputWidth, kOutputHeight));
    // Each change on screen brings a new frame.
    EXPECT_TRUE(changeUntilShown(*capture, 0xE0, 0x30)) << "frames " << capture->count;
    stop(*capture);
}

TEST_F(WaylandCapture, TheGrantIsStoredAndTheNextLaunchCapturesWithIt) {
    ASSERT_TRUE(pumpUntil(runtime(), [&] { return window.painted; }));
    auto first = start();
    ASSERT_TRUE(changeUntilShown(*first, 0x20, 0xC0));
    stop(*first);
    const auto token = grant->restoreToken();
    ASSERT_TRUE(token) << "the portal gave no restore token";
    // The next launch: a fresh service over the same preferences.
    service = platform::makeCaptureServicePortal(platform::makeDisplayServerQtScreens(),
                                                 std::make_shared<platform::ScreenCastGrant>(runtime().standardUserDefaults()));
    platform::install<platform::CaptureService>(service);
    auto second = start();
    EXPECT_TRUE(changeUntilShown(*second, 0x60, 0x10)) << "frames " << second->count;
    EXPECT_FALSE(second->end);
    stop(*second);
    EXPECT_TRUE(grant->restoreToken());
}

// A virtual display is an output sway makes, with the mode asked for, right
// of the others, listed under its descriptor's name as a virtual display. sway 1.7 can neither remove nor disable an output made so:
// it stays until sway ends, which is why this test runs last.
class WaylandVirtualDisplay : public testsupport::VirtualRuntimeTest {};

TEST_F(WaylandVirtualDisplay, IsAnOutputTheCompositorMakes) {
    auto factory = platform::makeVirtualDisplayFactorySway();
    ASSERT_TRUE(factory) << "no sway IPC at $SWAYSOCK";
    auto displays = platform::makeDisplayServerQtScreens();
    platform::VirtualDisplayDescriptor descriptor;
    descriptor.name = "Dummy 32:9";
    auto display = factory->createVirtualDisplay(descriptor);
    ASSERT_TRUE(display);
    platform::VirtualDisplaySettings settings;
    settings.modes = {{1920, 1080, 60}, {3840, 1080, 60}};
    ASSERT_TRUE(display->applySettings(settings));
    const platform::DisplayID id = display->displayID();
    ASSERT_NE(id, 0u);
    auto listed = [&] {
        const auto ids = displays->onlineDisplayList(8);
        return std::find(ids->begin(), ids->end(), id) != ids->end();
    };
    ASSERT_TRUE(pumpUntil(runtime(), [&] { return listed() && displays->bounds(id).width == 3840; }));
    EXPECT_EQ(displays->bounds(id), (platform::DisplayRect{kOutputWidth, 0, 3840, 1080}));
    const auto info = displays->infoDictionary(id);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->at("DisplayProductName"), rt::Value(rt::Value::Dictionary{{"en_US", descriptor.name}}));
    EXPECT_EQ(info->at("kCGDisplayIsVirtualDevice"), rt::Value(true));
}

}  // namespace
