#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/linux/LinuxBackends.h"
#include "platform/WindowSystem.h"
#include "support/TestWorld.h"
// X headers last: their macros clash with names in the project's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Other applications' windows as the window manager lists them. Xvfb runs no
// window manager, so the test publishes the list itself, as one would.
// Kept apart from the display classes, whose names Xlib also uses.
namespace {

class WindowSystemX11Test : public testsupport::WorldTest {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (DISPLAY is not set)";
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
        const ::Window root = DefaultRootWindow(dpy);
        window = XCreateSimpleWindow(dpy, root, 3000, 200, 640, 480, 0, 0, 0);
        XClassHint hint{const_cast<char*>("editor"), const_cast<char*>("org.example.Editor")};
        XSetClassHint(dpy, window, &hint);
        const unsigned long pid = 4242;
        XChangeProperty(dpy, window, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        XChangeProperty(dpy, root, XInternAtom(dpy, "_NET_CLIENT_LIST", False), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&window), 1);
        XMapWindow(dpy, window);
        XSync(dpy, False);
    }
    void TearDown() override {
        if (!dpy) return;
        XDeleteProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_CLIENT_LIST", False));
        XDestroyWindow(dpy, window);
        XCloseDisplay(dpy);
    }

    ::Display* dpy = nullptr;
    ::Window window = 0;
};

TEST_F(WindowSystemX11Test, ListsMeasuresAndMovesAnotherApplicationsWindow) {
    auto windows = platform::makeWindowSystemX11();
    EXPECT_TRUE(windows->isProcessTrusted(false));
    auto apps = windows->runningApplications();
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].processIdentifier, 4242);
    EXPECT_EQ(apps[0].bundleIdentifier, std::optional<std::string>("org.example.Editor"));
    auto list = windows->windows(4242);
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 1u);
    const auto ref = list->front();
    EXPECT_EQ(windows->windowProcessIdentifier(ref), std::optional<platform::ProcessID>(4242));
    EXPECT_EQ(windows->windowPosition(ref), (std::optional<platform::DisplayPoint>({3000, 200})));
    EXPECT_EQ(windows->windowSize(ref), (std::optional<platform::DisplayPoint>({640, 480})));

    EXPECT_TRUE(windows->setWindowPosition(ref, {0, 0}));
    EXPECT_EQ(windows->windowPosition(ref), (std::optional<platform::DisplayPoint>({0, 0})));
    // A window that is gone reads as nothing.
    EXPECT_EQ(windows->windowPosition(0x7fffff), std::nullopt);
}

}  // namespace
