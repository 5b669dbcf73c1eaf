#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include "platform/ScreenParametersMonitor.h"
#include "platform/SystemLog.h"
#include "platform/linux/LinuxBackends.h"
#include "support/TestWorld.h"

// Last: the X headers define macros that clash with names in the project's headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace {

// The RandR monitor against an X server of the test's own: another client
// switches the screen's mode, as a user or a plugged display would, and the
// monitor's handler runs on the runtime's clock.
class ScreenParametersX11Test : public testsupport::WorldTest {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (DISPLAY is not set)";
        other_ = XOpenDisplay(nullptr);
        ASSERT_NE(other_, nullptr);
        root_ = DefaultRootWindow(other_);
        resources_ = XRRGetScreenResources(other_, root_);
        ASSERT_NE(resources_, nullptr);
        ASSERT_GE(resources_->ncrtc, 1);
        crtc_ = XRRGetCrtcInfo(other_, resources_, resources_->crtcs[0]);
        ASSERT_NE(crtc_, nullptr);
        originalMode_ = crtc_->mode;
        // A smaller mode the server does not have yet, for the screen to switch to.
        XRRModeInfo* info = XRRAllocModeInfo(const_cast<char*>("stereovane-test"), 15);
        info->width = crtc_->width / 2;
        info->height = crtc_->height / 2;
        info->hTotal = info->width;
        info->vTotal = info->height;
        info->dotClock = 60ul * info->width * info->height;
        smallerMode_ = XRRCreateMode(other_, root_, info);
        XRRFreeModeInfo(info);
        XRRAddOutputMode(other_, crtc_->outputs[0], smallerMode_);
        XSync(other_, False);
    }
    void TearDown() override {
        if (!other_) return;
        if (crtc_) {
            switchTo(originalMode_);
            XRRDeleteOutputMode(other_, crtc_->outputs[0], smallerMode_);
            XRRDestroyMode(other_, smallerMode_);
            XSync(other_, False);
            XRRFreeCrtcInfo(crtc_);
        }
        if (resources_) XRRFreeScreenResources(resources_);
        XCloseDisplay(other_);
    }

    void switchTo(RRMode mode) {
        XRRSetCrtcConfig(other_, resources_, resources_->crtcs[0], CurrentTime, crtc_->x, crtc_->y, mode,
                         crtc_->rotation, crtc_->outputs, crtc_->noutput);
        XSync(other_, False);
    }

    // Runs the monitor's checks, time passing on the runtime's clock, until
    // the condition holds: the server hands its events to the monitor's
    // connection on its own time. False after 10 s of real time, against a
    // hang.
    bool checkUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            advance(kCheckStep);
        }
        return true;
    }
    static constexpr double kCheckStep = 0.25;

    ::Display* other_ = nullptr;
    ::Window root_ = 0;
    XRRScreenResources* resources_ = nullptr;
    XRRCrtcInfo* crtc_ = nullptr;
    RRMode originalMode_ = 0;
    RRMode smallerMode_ = 0;
};

TEST_F(ScreenParametersX11Test, EachModeSwitchRunsTheHandlerOnceAndAnEmptyHandlerStopsThem) {
    auto monitor = platform::makeScreenParametersX11(platform::use<platform::SystemLog>());
    int changes = 0;
    monitor->setHandler([&] { ++changes; });
    advance(1.0);
    EXPECT_EQ(changes, 0);

    switchTo(smallerMode_);
    // The monitor reads the server's events only on its checks; one
    // switch, however many events it brings, runs the handler once.
    EXPECT_EQ(changes, 0);
    ASSERT_TRUE(checkUntil([&] { return changes > 0; }));
    advance(1.0);
    EXPECT_EQ(changes, 1);

    switchTo(originalMode_);
    ASSERT_TRUE(checkUntil([&] { return changes > 1; }));
    advance(1.0);
    EXPECT_EQ(changes, 2);

    monitor->setHandler(nullptr);
    switchTo(smallerMode_);
    advance(1.0);
    EXPECT_EQ(changes, 2);
}

}  // namespace
