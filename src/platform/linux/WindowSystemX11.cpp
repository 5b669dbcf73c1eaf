/*
 * Lists, locates and moves other applications' top-level windows over the shared X connection.
 * Each public query takes the connection's mutex for its whole run and then calls the Locked
 * helpers, which expect that mutex held: clientsLocked reads the window manager's client list,
 * pidLocked maps a window to its process, and hasWindowManagerLocked decides whether a move is a
 * plain XMoveWindow or a request to the window manager. Positions leave shifted by the
 * connection's origin and come back shifted the other way, so setWindowPosition takes what
 * windowPosition returns. With no connection, queries answer empty and moves fail.
 */
#include "platform/linux/LinuxBackends.h"
#include <unistd.h>

#include <map>

#include "platform/WindowSystem.h"
// X headers last.
#include "platform/linux/DisplayX11Connection.h"
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace platform {

namespace {

// Other applications' windows through the window manager's published lists
// (EWMH): the managed windows of _NET_CLIENT_LIST, grouped into applications
// by _NET_WM_PID, named by WM_CLASS, and moved with _NET_MOVERESIZE_WINDOW so
// the window manager keeps its frame around them. X asks no permission for
// this, so a process with a connection is trusted.
class WindowSystemX11 : public WindowSystem {
public:
    // A null connection is allowed; every method checks x_ before calling into Xlib.
    explicit WindowSystemX11(std::shared_ptr<DisplayX11Connection> x) : x_(std::move(x)) {}

    bool isProcessTrusted(bool) override { return x_ != nullptr; }
    ProcessID currentProcessIdentifier() override { return static_cast<ProcessID>(getpid()); }

    std::vector<RunningApplication> runningApplications() override {
        std::vector<RunningApplication> apps;
        if (!x_) return apps;
        std::lock_guard lock(x_->mutex());
        // Only membership in this map is consulted, so the first client window of a process, in
        // client-list order, names its application.
        std::map<ProcessID, std::size_t> index;
        for (::Window w : clientsLocked()) {
            auto pid = pidLocked(w);
            // Windows without a readable _NET_WM_PID are skipped, so their applications are not
            // listed at all.
            if (!pid || index.count(*pid)) continue;
            RunningApplication app;
            app.processIdentifier = *pid;
            XClassHint hint{};
            if (XGetClassHint(x_->display(), w, &hint)) {
                if (hint.res_class) app.bundleIdentifier = std::string(hint.res_class);
                if (hint.res_name) app.localizedName = std::string(hint.res_name);
                // Both class-hint strings are Xlib allocations, released once copied.
                if (hint.res_name) XFree(hint.res_name);
                if (hint.res_class) XFree(hint.res_class);
            }
            app.isRegular = true;
            index[*pid] = apps.size();
            apps.push_back(std::move(app));
        }
        return apps;
    }

    std::optional<std::vector<WindowRef>> windows(ProcessID pid) override {
        if (!x_) return std::nullopt;
        std::lock_guard lock(x_->mutex());
        std::vector<WindowRef> result;
        for (::Window w : clientsLocked()) {
            // A window whose pid can't be read gives nullopt, which never equals pid, so it is
            // left out; an unknown pid yields an empty list, not nullopt.
            if (pidLocked(w) == pid) result.push_back(static_cast<WindowRef>(w));
        }
        return result;
    }

    std::optional<DisplayPoint> windowPosition(WindowRef window) override {
        if (!x_) return std::nullopt;
        std::lock_guard lock(x_->mutex());
        int rx = 0, ry = 0;
        ::Window child = 0;
        std::optional<DisplayPoint> result;
        // Translates the window's own (0, 0) into root coordinates; if the window has vanished,
        // runChecked absorbs the X error and result stays empty.
        const bool ok = x_->runChecked([&] {
            if (XTranslateCoordinates(x_->display(), static_cast<::Window>(window), x_->root(), 0, 0, &rx, &ry, &child))
                result = DisplayPoint{double(rx), double(ry)};
        });
        if (!ok || !result) return std::nullopt;
        // Example: root position (300, 50) with origin (100, 0) gives (200, 50); setWindowPosition
        // adds the origin back.
        const DisplayPoint origin = x_->originLocked();
        return DisplayPoint{result->x - origin.x, result->y - origin.y};
    }

    std::optional<DisplayPoint> windowSize(WindowRef window) override {
        if (!x_) return std::nullopt;
        std::lock_guard lock(x_->mutex());
        XWindowAttributes attributes{};
        Status status = 0;
        const bool ok = x_->runChecked(
            [&] { status = XGetWindowAttributes(x_->display(), static_cast<::Window>(window), &attributes); });
        if (!ok || !status) return std::nullopt;
        return DisplayPoint{double(attributes.width), double(attributes.height)};
    }

    bool setWindowPosition(WindowRef window, DisplayPoint position) override {
        if (!x_) return false;
        std::lock_guard lock(x_->mutex());
        const DisplayPoint origin = x_->originLocked();
        // The inverse of windowPosition, back into root coordinates; the cast drops any fraction.
        const long rootX = static_cast<long>(position.x + origin.x);
        const long rootY = static_cast<long>(position.y + origin.y);
        if (!hasWindowManagerLocked()) {
            // Nobody manages the window: it goes where it is told.
            return x_->runChecked([&] {
                XMoveWindow(x_->display(), static_cast<::Window>(window), static_cast<int>(rootX),
                            static_cast<int>(rootY));
            });
        }
        const Atom moveResize = XInternAtom(x_->display(), "_NET_MOVERESIZE_WINDOW", False);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = static_cast<::Window>(window);
        event.xclient.message_type = moveResize;
        event.xclient.format = 32;
        // Static gravity, x and y given, sent as a pager would.
        event.xclient.data.l[0] = StaticGravity | (1 << 8) | (1 << 9) | (2 << 12);
        event.xclient.data.l[1] = rootX;
        event.xclient.data.l[2] = rootY;
        // Sent to the root with the substructure masks, where a window manager that redirects
        // substructure receives it; a true result only means no X error arose while sending.
        return x_->runChecked([&] {
            XSendEvent(x_->display(), x_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        });
    }

    std::optional<ProcessID> windowProcessIdentifier(WindowRef window) override {
        if (!x_) return std::nullopt;
        std::lock_guard lock(x_->mutex());
        return pidLocked(static_cast<::Window>(window));
    }

private:
    bool hasWindowManagerLocked() {
        // With only_if_exists True the atom is None when no client ever interned it, so no window
        // manager can have set the property.
        const Atom atom = XInternAtom(x_->display(), "_NET_SUPPORTING_WM_CHECK", True);
        if (atom == None) return false;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        bool present = false;
        if (XGetWindowProperty(x_->display(), x_->root(), atom, 0, 1, False, XA_WINDOW, &type, &format, &count,
                               &remaining, &data) == Success &&
            data) {
            // A window manager counts as present when the root holds exactly one 32-bit window id
            // in this property.
            present = format == 32 && count == 1;
            XFree(data);
        }
        return present;
    }

    std::vector<::Window> clientsLocked() {
        std::vector<::Window> result;
        const Atom atom = XInternAtom(x_->display(), "_NET_CLIENT_LIST", True);
        if (atom == None) return result;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        // Reads at most 4096 entries from the root; Xlib hands format-32 data back as an array of
        // long, hence unsigned long below.
        if (XGetWindowProperty(x_->display(), x_->root(), atom, 0, 4096, False, XA_WINDOW, &type, &format, &count,
                               &remaining, &data) == Success &&
            data) {
            if (format == 32) {
                const auto* windows = reinterpret_cast<const unsigned long*>(data);
                result.assign(windows, windows + count);
            }
            XFree(data);
        }
        return result;
    }

    std::optional<ProcessID> pidLocked(::Window w) {
        const Atom atom = XInternAtom(x_->display(), "_NET_WM_PID", True);
        if (atom == None) return std::nullopt;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        std::optional<ProcessID> pid;
        // The window may be gone by now; runChecked absorbs the X error, and data is cleared on a
        // failed call so only a returned buffer is freed.
        const bool ok = x_->runChecked([&] {
            if (XGetWindowProperty(x_->display(), w, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                                   &remaining, &data) != Success)
                data = nullptr;
        });
        // Only a single 32-bit CARDINAL counts as a pid; any other shape leaves the result empty
        // but still frees the buffer.
        if (ok && data && format == 32 && count == 1) pid = static_cast<ProcessID>(*reinterpret_cast<unsigned long*>(data));
        if (data) XFree(data);
        return pid;
    }

    std::shared_ptr<DisplayX11Connection> x_;
};

}  // namespace

std::shared_ptr<WindowSystem> makeWindowSystemX11() {
    // A null shared connection leaves this window system answering empty and refusing moves.
    return std::make_shared<WindowSystemX11>(DisplayX11Connection::shared());
}

}  // namespace platform
