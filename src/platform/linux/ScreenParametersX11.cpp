#include "platform/linux/LinuxBackends.h"

#include <memory>

#include "platform/ScreenParametersMonitor.h"
#include "platform/SystemLog.h"
#include "runtime/Runtime.h"
#include "runtime/Timer.h"

// Last: the X headers define macros that clash with names in the project's headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace platform {

namespace {

// How often the X connection is read for RandR events. The connection is
// one of the monitor's own, so reading it never takes another backend's
// events, and no thread is needed.
constexpr double kEventCheckInterval = 0.25;

struct DisplayCloser {
    void operator()(::Display* display) const { XCloseDisplay(display); }
};

class ScreenParametersX11 final : public ScreenParametersMonitor {
public:
    explicit ScreenParametersX11(const std::shared_ptr<SystemLog>& log) {
        display_.reset(XOpenDisplay(nullptr));
        int errorBase = 0;
        if (!display_ || !XRRQueryExtension(display_.get(), &eventBase_, &errorBase)) {
            log->write(LogType::Default, "Screen changes: no X server with RandR; changes are not seen");
            display_.reset();
            return;
        }
        XRRSelectInput(display_.get(), DefaultRootWindow(display_.get()),
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
        // A round trip: the server has taken the selection before the
        // monitor is used, so no change made after that goes unseen.
        XSync(display_.get(), False);
    }
    ~ScreenParametersX11() override {
        if (timer_) timer_->invalidate();
    }

    void setHandler(std::function<void()> handler) override {
        handler_ = std::move(handler);
        if (!display_) return;
        if (handler_ && !timer_) {
            timer_ = rt::Timer::schedule(rt::Runtime::current().main(), kEventCheckInterval, true,
                                         [this](rt::Timer&) { readEvents(); });
        } else if (!handler_ && timer_) {
            timer_->invalidate();
            timer_.reset();
        }
    }

private:
    void readEvents() {
        bool changed = false;
        while (XPending(display_.get()) > 0) {
            XEvent event;
            XNextEvent(display_.get(), &event);
            XRRUpdateConfiguration(&event);
            if (event.type == eventBase_ + RRScreenChangeNotify || event.type == eventBase_ + RRNotify) changed = true;
        }
        // One call per reading: the handler looks at the screens as they are now.
        if (changed && handler_) handler_();
    }

    std::unique_ptr<::Display, DisplayCloser> display_;
    int eventBase_ = 0;
    std::function<void()> handler_;
    std::shared_ptr<rt::Timer> timer_;
};

}  // namespace

std::shared_ptr<ScreenParametersMonitor> makeScreenParametersX11(std::shared_ptr<SystemLog> log) {
    return std::make_shared<ScreenParametersX11>(log);
}

}  // namespace platform
