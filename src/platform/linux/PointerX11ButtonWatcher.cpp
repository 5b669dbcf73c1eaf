#include "platform/linux/PointerX11ButtonWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include "runtime/ThreadName.h"

namespace platform {

namespace {

// X numbers the left button 1 and the right one 3; 2 is the middle button
// and 4 to 7 are wheel steps.
constexpr int kLeftButton = 1;
constexpr int kRightButton = 3;
// Windows nest a few levels (a window manager's frame, the toolkit's own
// wrappers); a deeper chain is not followed further.
constexpr int kMaxWindowDepth = 8;

long windowPid(::Display* display, ::Window window, Atom pidAtom) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (type == XA_CARDINAL && format == 32 && count == 1) pid = *reinterpret_cast<long*>(data);
        XFree(data);
    }
    return pid;
}

}  // namespace

std::unique_ptr<PointerX11ButtonWatcher> PointerX11ButtonWatcher::start(Handler handler) {
    XInitThreads();
    ::Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    int opcode = 0, event = 0, error = 0;
    int major = 2, minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
        XCloseDisplay(display);
        return nullptr;
    }
    std::unique_ptr<PointerX11ButtonWatcher> watcher(new PointerX11ButtonWatcher(display, opcode, std::move(handler)));
    if (watcher->wakeFd_ < 0) return nullptr;
    watcher->reader_ = std::thread([raw = watcher.get()] {
        rt::nameCurrentThread("pointer-x11");
        raw->readEvents();
    });
    return watcher;
}

PointerX11ButtonWatcher::PointerX11ButtonWatcher(_XDisplay* display, int xiOpcode, Handler handler)
    : display_(display), root_(DefaultRootWindow(display)), xiOpcode_(xiOpcode), handler_(std::move(handler)) {
    // Raw events come from the master pointer only, so a press is told once
    // however many devices stand behind it.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XISelectEvents(display_, root_, &mask, 1);
    XSync(display_, False);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

PointerX11ButtonWatcher::~PointerX11ButtonWatcher() {
    stop_ = true;
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(wakeFd_, &one, sizeof one);
    }
    if (reader_.joinable()) reader_.join();
    if (wakeFd_ >= 0) close(wakeFd_);
    XCloseDisplay(display_);
}

void PointerX11ButtonWatcher::readEvents() {
    const int xFd = ConnectionNumber(display_);
    while (!stop_) {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != xiOpcode_) continue;
            if (!XGetEventData(display_, cookie)) continue;
            if (cookie->evtype == XI_RawButtonPress) handleRawPress(static_cast<XIRawEvent*>(cookie->data)->detail);
            XFreeEventData(display_, cookie);
        }
        pollfd fds[2] = {{xFd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        // A server that went away leaves the connection readable for ever.
        if (fds[0].revents & (POLLHUP | POLLERR)) return;
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto got = read(wakeFd_, &count, sizeof count);
        }
    }
}

void PointerX11ButtonWatcher::handleRawPress(int detail) {
    ::Window rootReturn = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int state = 0;
    if (!XQueryPointer(display_, root_, &rootReturn, &child, &rx, &ry, &wx, &wy, &state)) return;
    Press press;
    press.button = detail == kLeftButton ? Button::left : detail == kRightButton ? Button::right : Button::other;
    press.root = {double(rx), double(ry)};
    press.onOwnWindow = pointerIsOverOwnWindow(display_, root_);
    handler_(press);
}

bool PointerX11ButtonWatcher::pointerIsOverOwnWindow(_XDisplay* display, unsigned long root) {
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const long self = static_cast<long>(getpid());
    ::Window window = root;
    for (int depth = 0; depth < kMaxWindowDepth; ++depth) {
        ::Window rootReturn = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int state = 0;
        if (!XQueryPointer(display, window, &rootReturn, &child, &rx, &ry, &wx, &wy, &state) || child == None)
            return false;
        if (windowPid(display, child, pidAtom) == self) return true;
        window = child;
    }
    return false;
}

}  // namespace platform
