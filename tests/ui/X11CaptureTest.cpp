// The real capture backend under an X server whose screen is the glasses'
// side-by-side size (3840 x 1080, Xvfb started by CTest): a test pattern is
// drawn on the screen, captured over shared memory, converted by the frame
// player and shown by the side-by-side view in the main window, whose
// screenshot is saved and checked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <QCoreApplication>
#include <QImage>

#include "capture/QXDepthVideoPlayer.h"
#include "capture/ScreenRecorder.h"
#include "depth/MLDepthModelManager.h"
#include "platform/linux/LinuxBackends.h"
#include "platform/Platform.h"
#include "platform/sim/DepthNetworkSim.h"
#include "platform/sim/SystemLogRecorder.h"
#include "services/QXPreferences.h"
#include "support/TestWorld.h"
#include "ui/QtMainWindowHost.h"
#include "ui/SBSFastView.h"

#include <X11/Xlib.h>

namespace {

// Eight vertical bands across the screen.
const std::vector<QColor> kBands{QColor(220, 30, 30),  QColor(30, 200, 40),  QColor(40, 60, 230),
                                 QColor(240, 220, 40), QColor(30, 210, 220), QColor(210, 40, 200),
                                 QColor(250, 250, 250), QColor(240, 140, 20)};

// Each test needs a reachable X server, and is skipped without one. SetUp installs recording log
// and crash backends and a simulated depth loader. The screen, capture, pointer, window and
// backlight backends are the real X11 and Linux ones.
class X11CaptureTest : public testsupport::WorldTest {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (DISPLAY is not set)";
        display = XOpenDisplay(nullptr);
        if (!display) GTEST_SKIP() << "the X server cannot be reached";
        platform::install<platform::SystemLog>(std::make_shared<platform::SystemLogRecorder>());
        platform::install<platform::CrashReporter>(std::make_shared<platform::CrashReporterRecorder>());
        platform::install<platform::DepthNetworkLoader>(std::make_shared<platform::SimulatedDepthNetworkLoader>());
        // The X server's screen and its capture, as the real world has them.
        platform::install<platform::DisplayServer>(platform::makeDisplayServerX11());
        platform::install<platform::CaptureService>(platform::makeCaptureServiceX11());
        platform::install<platform::Pointer>(platform::makePointerX11());
        platform::install<platform::WindowSystem>(platform::makeWindowSystemX11());
        platform::install<platform::Backlight>(platform::makeBacklightLinux());
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }

    // Paints the bands onto the root window, which Xvfb shows as the screen.
    void drawPattern(int width, int height) {
        // The root window is 3840 wide, so each of the eight bands is 480 wide. Any remainder of
        // the width is left unpainted.
        const ::Window root = DefaultRootWindow(display);
        GC gc = XCreateGC(display, root, 0, nullptr);
        const int band = width / int(kBands.size());
        for (std::size_t i = 0; i < kBands.size(); ++i) {
            const QColor c = kBands[i];
            // The colour is packed as red, green and blue bytes into one pixel value.
            XSetForeground(display, gc, (unsigned long)(c.red() << 16 | c.green() << 8 | c.blue()));
            XFillRectangle(display, root, gc, int(i) * band, 0, unsigned(band), unsigned(height));
        }
        XFreeGC(display, gc);
        // XSync makes the server finish drawing before the capture can read the screen.
        XSync(display, False);
    }

    ::Display* display = nullptr;
};

// The colour test allows a difference of up to 39 in each channel, because capture, conversion and
// scaling all shift colours slightly.
bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

TEST_F(X11CaptureTest, APatternOnTheScreenIsCapturedConvertedAndShownInBothHalves) {
    const int width = DisplayWidth(display, DefaultScreen(display));
    const int height = DisplayHeight(display, DefaultScreen(display));
    drawPattern(width, height);

    auto host = std::make_shared<QtMainWindowHost>();
    platform::install<MainWindowHost>(host);
    auto views = std::make_shared<SBSFastViewFactory>(platform::use<platform::DisplayServer>());
    platform::install<StereoPairViewFactory>(views);
    QXPreferences::shared()->setAi3DMode(AI3DMode::game);
    MLDepthModelManager::shared();
    // Runs the work queued while the host, the view factory, the mode and the model manager were
    // set up, before the player is made.
    drain();

    auto player = QXDepthVideoPlayer::make(*views);
    auto* view = dynamic_cast<SBSFastView*>(player->sbsView.get());
    ASSERT_NE(view, nullptr);
    // A 1920 x 540 window gives each half about 960 x 540, less whatever the host takes around its
    // view.
    host->window()->resize(1920, 540);
    ASSERT_TRUE(host->addToMainView(player->sbsView));
    host->makeKeyAndOrderFront();
    QCoreApplication::processEvents();

    auto recorder = std::make_shared<ScreenRecorder>(platform::use<platform::CaptureService>(), host);
    int converted = 0;
    recorder->frameUpdateBlock = [&](const CapturedFrame& frame) {
        player->renderFrame(frame.imageBuffer, [&] { ++converted; });
    };
    // The frame callback hands each captured buffer to the player. `converted` counts the
    // conversions the player reports as done.
    recorder->start();
    drain();
    ASSERT_TRUE(recorder->isRunning);
    ASSERT_TRUE(recorder->selectedDisplay());
    EXPECT_EQ(int(recorder->selectedDisplay()->width), width);
    // Steps the clock by up to 20 ticks of 1/60 s, stopping as soon as the view has a left image.
    for (int i = 0; i < 20 && !view->leftCIImage; ++i) advance(1.0 / 60);
    ASSERT_TRUE(view->leftCIImage) << "no frame was converted";
    EXPECT_GE(converted, 1);

    const QImage shot = host->view()->grab().toImage();
    // The screenshot is saved to the temp directory so it can be inspected. The save itself is
    // checked to succeed.
    const auto path = std::filesystem::temp_directory_path() / "stereovane-x11-side-by-side.png";
    EXPECT_TRUE(shot.save(QString::fromStdString(path.string())));

    // Each half shows the whole screen fitted into it: every band, in order.
    const int half = shot.width() / 2;
    // For a 960 x 540 half and a 3840 x 1080 screen, the scale is min(0.25, 0.5) = 0.25. Band
    // centres then fall at (i + 0.5) * 480 * 0.25, which is 60, 180, 300 and so on, in each half.
    const double scale = std::min(double(half) / width, double(shot.height()) / height);
    const int y = shot.height() / 2;
    for (std::size_t i = 0; i < kBands.size(); ++i) {
        const int x = int((double(i) + 0.5) * (double(width) / kBands.size()) * scale);
        EXPECT_TRUE(near(shot.pixelColor(x, y), kBands[i])) << "left half, band " << i;
        EXPECT_TRUE(near(shot.pixelColor(half + x, y), kBands[i])) << "right half, band " << i;
    }

    // Stops the recorder and drains its queued work before the view is taken out of the window.
    recorder->stop();
    drain();
    host->removeContentSubviews();
}

}  // namespace
