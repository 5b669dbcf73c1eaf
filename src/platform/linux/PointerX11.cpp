#include "platform/linux/LinuxBackends.h"
#include <map>

#include "platform/Pointer.h"
#include "runtime/Runtime.h"
#include "runtime/Timer.h"
// X headers last.
#include "platform/linux/DisplayX11Connection.h"

namespace platform {

namespace {

// The pointer through X11. X tells a client of the pointer's moves over
// other clients' windows only by asking, so while a monitor is installed the
// pointer is read on the main queue kPollInterval apart and a change of
// place or a press of the left button becomes an event. Every such event
// goes to the global monitors: the application's own windows get their
// events through the toolkit.
class PointerX11 : public Pointer, public std::enable_shared_from_this<PointerX11> {
public:
    explicit PointerX11(std::shared_ptr<DisplayX11Connection> x) : x_(std::move(x)) {}
    ~PointerX11() override {
        if (timer_) timer_->invalidate();
    }

    static constexpr double kPollInterval = 1.0 / 60.0;

    DisplayPoint location() override {
        auto root = rootPosition();
        if (!root) return {};
        return toScreen(root->first);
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
        startPolling();
        return token;
    }

    PointerMonitorToken addLocalMonitor(PointerEventMask, LocalHandler handler) override {
        // Accepted so that it can be removed like any other; it never fires.
        if (!x_ || !handler) return 0;
        return next_++;
    }

    void removeMonitor(PointerMonitorToken token) override {
        monitors_.erase(token);
        if (monitors_.empty() && timer_) {
            timer_->invalidate();
            timer_.reset();
        }
    }

private:
    struct Monitor {
        PointerEventMask mask;
        GlobalHandler handler;
    };

    std::optional<std::pair<DisplayPoint, bool>> rootPosition() {
        if (!x_) return std::nullopt;
        std::lock_guard lock(x_->mutex());
        ::Window rootReturn = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(x_->display(), x_->root(), &rootReturn, &child, &rx, &ry, &wx, &wy, &mask))
            return std::nullopt;
        return std::make_pair(DisplayPoint{double(rx), double(ry)}, (mask & Button1Mask) != 0);
    }

    // Root space to the screen space (bottom-left origin on the main display).
    DisplayPoint toScreen(DisplayPoint root) {
        std::lock_guard lock(x_->mutex());
        auto main = x_->mainOutputLocked(x_->outputsLocked());
        if (!main) return {root.x, -root.y};
        return {root.x - main->x, double(main->height) - (root.y - main->y)};
    }

    void startPolling() {
        if (timer_) return;
        std::weak_ptr<PointerX11> weak = weak_from_this();
        timer_ = rt::Timer::schedule(rt::Runtime::current().main(), kPollInterval, true, [weak](rt::Timer&) {
            if (auto self = weak.lock()) self->poll();
        });
    }

    void poll() {
        auto now = rootPosition();
        if (!now) return;
        const auto [root, pressed] = *now;
        std::vector<PointerEvent> events;
        if (last_ && (last_->first.x != root.x || last_->first.y != root.y))
            events.push_back({PointerEventType::mouseMoved, toScreen(root)});
        if (last_ && pressed && !last_->second) events.push_back({PointerEventType::leftMouseDown, toScreen(root)});
        last_ = now;
        for (const auto& event : events) {
            auto monitors = monitors_;
            for (const auto& [token, m] : monitors) {
                if ((m.mask & maskFor(event.type)) && monitors_.count(token)) m.handler(event);
            }
        }
    }

    std::shared_ptr<DisplayX11Connection> x_;
    std::map<PointerMonitorToken, Monitor> monitors_;
    PointerMonitorToken next_ = 1;
    std::shared_ptr<rt::Timer> timer_;
    std::optional<std::pair<DisplayPoint, bool>> last_;
};

}  // namespace

std::shared_ptr<Pointer> makePointerX11() {
    return std::make_shared<PointerX11>(DisplayX11Connection::shared());
}

}  // namespace platform
