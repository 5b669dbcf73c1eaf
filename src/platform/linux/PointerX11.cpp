#include "platform/linux/PointerX11.h"

#include <map>

#include "platform/linux/LinuxBackends.h"

#include "platform/linux/PointerX11ButtonWatcher.h"
#include "runtime/Runtime.h"
#include "runtime/Timer.h"
// X headers last.
#include "platform/linux/DisplayX11Connection.h"

namespace platform {

namespace {

// The pointer through X11. X tells a client of the pointer's moves over
// other clients' windows only by asking, so while a monitor is installed the
// pointer is read on the main queue kPollInterval apart and a change of
// place becomes an event. Presses of the left and the right button come from
// a watcher of raw button events on a thread of its own, which sees every
// press however short; without XInput 2 the poll looks at the buttons too,
// and a press shorter than its interval goes unseen. Presses on the
// application's own windows go to no global monitor: those windows get
// their events through the toolkit.
class PointerX11 : public Pointer, public std::enable_shared_from_this<PointerX11> {
public:
    explicit PointerX11(std::shared_ptr<DisplayX11Connection> x) : x_(std::move(x)) {}
    ~PointerX11() override {
        if (timer_) timer_->invalidate();
        // Joins the watcher's thread; what it queued finds this gone.
        presses_.reset();
    }

    static constexpr double kPollInterval = 1.0 / 60.0;

    DisplayPoint location() override {
        auto root = rootPosition();
        if (!root) return {};
        return toScreen(root->place);
    }

    void warp(DisplayPoint globalPoint) override {
        if (!x_) return;
        std::lock_guard lock(x_->mutex());
        const DisplayPoint origin = x_->originLocked();
        XWarpPointer(x_->display(), None, x_->root(), 0, 0, 0, 0, static_cast<int>(globalPoint.x + origin.x),
                     static_cast<int>(globalPoint.y + origin.y));
        XFlush(x_->display());
    }

    PointerMonitorToken addGlobalMonitor(PointerEventMask mask, GlobalHandler handler) override {
        if (!x_ || !handler) return 0;
        const PointerMonitorToken token = next_++;
        monitors_[token] = {mask, std::move(handler)};
        startWatching();
        return token;
    }

    PointerMonitorToken addLocalMonitor(PointerEventMask, LocalHandler handler) override {
        // Accepted so that it can be removed like any other; it never fires.
        if (!x_ || !handler) return 0;
        return next_++;
    }

    void removeMonitor(PointerMonitorToken token) override {
        monitors_.erase(token);
        if (monitors_.empty()) stopWatching();
    }

    std::uint64_t pressesRead() const { return pressesRead_; }

private:
    struct Monitor {
        PointerEventMask mask;
        GlobalHandler handler;
    };
    struct Sample {
        DisplayPoint place;  // root space
        bool left = false;
        bool right = false;
    };

    std::optional<Sample> rootPosition() {
        if (!x_) return std::nullopt;
        std::lock_guard lock(x_->mutex());
        ::Window rootReturn = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(x_->display(), x_->root(), &rootReturn, &child, &rx, &ry, &wx, &wy, &mask))
            return std::nullopt;
        return Sample{{double(rx), double(ry)}, (mask & Button1Mask) != 0, (mask & Button3Mask) != 0};
    }

    bool overOwnWindow() {
        std::lock_guard lock(x_->mutex());
        return PointerX11ButtonWatcher::pointerIsOverOwnWindow(x_->display(), x_->root());
    }

    // Root space to the screen space (bottom-left origin on the main display).
    DisplayPoint toScreen(DisplayPoint root) {
        std::lock_guard lock(x_->mutex());
        auto main = x_->mainOutputLocked(x_->outputsLocked());
        if (!main) return {root.x, -root.y};
        return {root.x - main->x, double(main->height) - (root.y - main->y)};
    }

    void startWatching() {
        if (timer_) return;
        std::weak_ptr<PointerX11> weak = weak_from_this();
        rt::Queue& main = rt::Runtime::current().main();
        timer_ = rt::Timer::schedule(main, kPollInterval, true, [weak](rt::Timer&) {
            if (auto self = weak.lock()) self->poll();
        });
        presses_ = PointerX11ButtonWatcher::start([weak, &main](const PointerX11ButtonWatcher::Press& press) {
            main.async([weak, press] {
                if (auto self = weak.lock()) self->deliverPress(press);
            });
        });
    }

    void stopWatching() {
        if (timer_) timer_->invalidate();
        timer_.reset();
        presses_.reset();
        last_.reset();
    }

    void deliverPress(const PointerX11ButtonWatcher::Press& press) {
        ++pressesRead_;
        if (press.onOwnWindow || press.button == PointerX11ButtonWatcher::Button::other) return;
        deliver({press.button == PointerX11ButtonWatcher::Button::left ? PointerEventType::leftMouseDown
                                                                       : PointerEventType::rightMouseDown,
                 toScreen(press.root)});
    }

    void poll() {
        auto now = rootPosition();
        if (!now) return;
        std::vector<PointerEvent> events;
        if (last_ && (last_->place.x != now->place.x || last_->place.y != now->place.y))
            events.push_back({PointerEventType::mouseMoved, toScreen(now->place)});
        if (last_ && !presses_) {
            const bool leftDown = now->left && !last_->left;
            const bool rightDown = now->right && !last_->right;
            if ((leftDown || rightDown) && !overOwnWindow()) {
                if (leftDown) events.push_back({PointerEventType::leftMouseDown, toScreen(now->place)});
                if (rightDown) events.push_back({PointerEventType::rightMouseDown, toScreen(now->place)});
            }
        }
        last_ = now;
        for (const auto& event : events) deliver(event);
    }

    void deliver(const PointerEvent& event) {
        // Handlers may add or remove monitors, so walk a copy.
        auto monitors = monitors_;
        for (const auto& [token, m] : monitors) {
            if ((m.mask & maskFor(event.type)) && monitors_.count(token)) m.handler(event);
        }
    }

    std::shared_ptr<DisplayX11Connection> x_;
    std::map<PointerMonitorToken, Monitor> monitors_;
    PointerMonitorToken next_ = 1;
    std::shared_ptr<rt::Timer> timer_;
    std::unique_ptr<PointerX11ButtonWatcher> presses_;
    std::optional<Sample> last_;
    std::uint64_t pressesRead_ = 0;
};

}  // namespace

std::uint64_t pointerX11PressesRead(Pointer& pointer) {
    auto* x11 = dynamic_cast<PointerX11*>(&pointer);
    return x11 ? x11->pressesRead() : 0;
}

std::shared_ptr<Pointer> makePointerX11() {
    return std::make_shared<PointerX11>(DisplayX11Connection::shared());
}

}  // namespace platform
