// The X11 pointer under an X server of its own: warps read back, moves
// reported by the poll on the runtime's clock, and presses of the left and
// the right button reported from the watcher's thread, except those on a
// window of this process. The pointer is one for the whole server, so the
// program runs alone on it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <vector>

#include "platform/linux/LinuxBackends.h"
#include "platform/DisplayServer.h"
#include "platform/Pointer.h"
#include "platform/linux/PointerX11.h"
#include "support/TestRuntime.h"
// X headers last: their macros clash with names in the project's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using platform::PointerEvent;
using platform::PointerEventType;

// Real seconds to wait for the watcher's thread before a test fails.
constexpr double kWaitLimit = 10.0;

class PointerX11Test : public testsupport::VirtualRuntimeTest {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (DISPLAY is not set)";
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
        pointer = platform::makePointerX11();
        auto server = platform::makeDisplayServerX11();
        mainHeight = server->bounds(server->mainDisplayID()).height;
        ASSERT_GT(mainHeight, 0);
    }
    void TearDown() override {
        pointer.reset();
        if (dpy) XCloseDisplay(dpy);
    }

    // Presses and lets go of the button there, then waits until the
    // watcher (when one runs) has read the press, so the next move cannot
    // overtake it.
    void press(unsigned button, int x, int y) {
        const auto before = platform::pointerX11PressesRead(*pointer);
        XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(dpy, button, True, CurrentTime);
        XTestFakeButtonEvent(dpy, button, False, CurrentTime);
        XSync(dpy, False);
        if (!watching) return;
        ASSERT_TRUE(runtime().runUntil([&] { return platform::pointerX11PressesRead(*pointer) > before; }, kWaitLimit));
    }
    bool waitForEvents(std::size_t count) {
        return runtime().runUntil([&] { return events.size() >= count; }, kWaitLimit);
    }
    // A plain window of another client, marked as belonging to the process.
    ::Window makeWindow(int x, int y, unsigned long pid) {
        const ::Window window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), x, y, 200, 200, 0, 0, 0);
        XChangeProperty(dpy, window, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        XMapRaised(dpy, window);
        XSync(dpy, False);
        return window;
    }
    platform::PointerMonitorToken monitor(platform::PointerEventMask mask) {
        watching = true;
        return pointer->addGlobalMonitor(mask, [this](const PointerEvent& e) { events.push_back(e); });
    }

    ::Display* dpy = nullptr;
    std::shared_ptr<platform::Pointer> pointer;
    double mainHeight = 0;
    bool watching = false;
    std::vector<PointerEvent> events;
};

TEST_F(PointerX11Test, WarpsReadBackAndMovesAreReportedOnThePoll) {
    const auto token = monitor(platform::kMouseMovedMask);
    ASSERT_NE(token, 0u);
    // The warp takes the global space (top-left origin); the location comes
    // back in the screen space (bottom-left origin).
    pointer->warp({120, 80});
    EXPECT_EQ(pointer->location(), (platform::DisplayPoint{120, mainHeight - 80}));

    const double poll = 1.0 / 30.0;
    pointer->warp({10, 10});
    advance(poll);
    events.clear();
    pointer->warp({200, 100});
    advance(poll);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, PointerEventType::mouseMoved);
    EXPECT_EQ(events[0].location, (platform::DisplayPoint{200, mainHeight - 100}));

    pointer->removeMonitor(token);
    pointer->warp({300, 300});
    advance(poll);
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(PointerX11Test, LeftAndRightPressesReachTheMonitorsThatAskForThemAndNoOtherButton) {
    const auto both = monitor(platform::kLeftMouseDownMask | platform::kRightMouseDownMask);
    std::vector<PointerEventType> rightOnly;
    const auto right = pointer->addGlobalMonitor(platform::kRightMouseDownMask,
                                                 [&](const PointerEvent& e) { rightOnly.push_back(e.type); });
    ASSERT_NE(both, 0u);
    ASSERT_NE(right, 0u);

    press(1, 40, 50);
    press(2, 40, 50);  // middle
    press(4, 40, 50);  // a wheel step
    press(3, 60, 70);
    ASSERT_TRUE(waitForEvents(2));
    drain();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, PointerEventType::leftMouseDown);
    EXPECT_EQ(events[0].location, (platform::DisplayPoint{40, mainHeight - 50}));
    EXPECT_EQ(events[1].type, PointerEventType::rightMouseDown);
    EXPECT_EQ(events[1].location, (platform::DisplayPoint{60, mainHeight - 70}));
    EXPECT_EQ(rightOnly, std::vector<PointerEventType>{PointerEventType::rightMouseDown});

    // With every monitor gone the watcher stops; a new monitor starts it again.
    pointer->removeMonitor(both);
    pointer->removeMonitor(right);
    watching = false;
    events.clear();
    press(1, 40, 50);
    monitor(platform::kLeftMouseDownMask);
    press(1, 45, 50);
    ASSERT_TRUE(waitForEvents(1));
    drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].location, (platform::DisplayPoint{45, mainHeight - 50}));
}

TEST_F(PointerX11Test, APressOnAWindowOfThisProcessIsNotAnotherApplications) {
    const ::Window own = makeWindow(300, 300, static_cast<unsigned long>(getpid()));
    const ::Window other = makeWindow(600, 300, static_cast<unsigned long>(getpid()) + 1);
    monitor(platform::kLeftMouseDownMask | platform::kRightMouseDownMask);

    press(1, 350, 350);
    press(3, 390, 390);
    press(1, 650, 350);  // the other process's window
    press(3, 10, 10);    // the bare root window
    ASSERT_TRUE(waitForEvents(2));
    drain();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].location, (platform::DisplayPoint{650, mainHeight - 350}));
    EXPECT_EQ(events[1].location, (platform::DisplayPoint{10, mainHeight - 10}));
    XDestroyWindow(dpy, own);
    XDestroyWindow(dpy, other);
    XSync(dpy, False);
}

}  // namespace
