#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/linux/LinuxBackends.h"
#include "platform/Pointer.h"
#include "platform/WindowSystem.h"
#include "support/TestWorld.h"
// X headers last: their macros clash with names in the project's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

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

namespace {

// The pointer's place and events, read from the server on the runtime's
// clock: the test moves the real pointer and clicks through XTest between two
// reads. One test, as the pointer is one for every test under the server.
TEST(PointerX11Test, WarpsReadsBackAndReportsMovesAndLeftClicks) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (DISPLAY is not set)";
    auto runtime = rt::Runtime::createVirtual();
    ::Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    auto pointer = platform::makePointerX11();
    std::vector<platform::PointerEvent> events;
    const auto token = pointer->addGlobalMonitor(platform::kMouseMovedMask | platform::kLeftMouseDownMask,
                                                 [&](const platform::PointerEvent& e) { events.push_back(e); });
    ASSERT_NE(token, 0u);
    // The warp takes the global space (top-left origin); the location comes
    // back in the screen space (bottom-left origin).
    auto server = platform::makeDisplayServerX11();
    const double mainHeight = server->bounds(server->mainDisplayID()).height;
    ASSERT_GT(mainHeight, 0);
    pointer->warp({120, 80});
    EXPECT_EQ(pointer->location(), (platform::DisplayPoint{120, mainHeight - 80}));

    const double poll = 1.0 / 30.0;
    pointer->warp({10, 10});
    runtime->advance(poll);
    events.clear();

    pointer->warp({200, 100});
    runtime->advance(poll);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, platform::PointerEventType::mouseMoved);
    EXPECT_EQ(events[0].location, (platform::DisplayPoint{200, mainHeight - 100}));

    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XSync(dpy, False);
    runtime->advance(poll);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XSync(dpy, False);
    runtime->advance(poll);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].type, platform::PointerEventType::leftMouseDown);

    pointer->removeMonitor(token);
    pointer->warp({300, 300});
    runtime->advance(poll);
    EXPECT_EQ(events.size(), 2u);
    XCloseDisplay(dpy);
}

}  // namespace
