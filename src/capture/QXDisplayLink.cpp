/*
 * Calls a callback at the refresh interval of the fastest online display, on a serial queue owned
 * by the runtime. start measures the rate, stores a shared copy of the callback in the context and
 * schedules a repeating timer that reaches the context through a weak pointer. The destructor
 * clears the callback and invalidates the timer, so ticks stop calling it.
 */
#include "capture/QXDisplayLink.h"

#include <algorithm>
#include <cstdio>

#include "runtime/Runtime.h"

namespace {

// The highest refresh rate among the online displays' current modes; none
// when no display is online.
std::optional<double> activeRefreshRate(platform::DisplayServer& server) {
    // At most 16 displays are listed.
    auto ids = server.onlineDisplayList(16);
    if (!ids || ids->empty()) return std::nullopt;
    double rate = 0;
    for (auto id : *ids) {
        const int current = server.currentDisplayMode(id);
        // A negative mode index skips that display.
        if (current < 0) continue;
        if (auto mode = server.displayModeDescription(id, current)) rate = std::max(rate, double(mode->refreshRate));
    }
    // For example, displays at 60 and 120 give 120. If no display reported a positive rate, the
    // default rate is used.
    return rate > 0 ? rate : QXDisplayLink::kDefaultRefreshRate;
}

// The display links' thread, living as long as the runtime.
struct DisplayLinkQueue {
    std::shared_ptr<rt::Queue> queue =
        rt::Runtime::current().makeSerialQueue("com.quorix.Stereovane.DisplayLink", rt::QoS::UserInteractive);
};

}  // namespace

QXDisplayLink::QXDisplayLink(std::shared_ptr<platform::DisplayServer> displays, std::function<void()> callback)
    : callback(std::move(callback)), displays_(std::move(displays)) {}

QXDisplayLink::~QXDisplayLink() {
    {
        std::lock_guard lock(context_->mutex);
        context_->callback.reset();
    }
    if (displayLink) {
        displayLink->invalidate();
        displayLink.reset();
    }
}

void QXDisplayLink::start() {
    auto rate = activeRefreshRate(*displays_);
    if (!rate) {
        std::printf("Failed to create CVDisplayLink\n");
        std::fflush(stdout);
        return;
    }
    // At 120 Hz the timer fires every 1/120 s, about 8.3 ms.
    interval_ = 1.0 / *rate;
    // The link's thread belongs to the runtime; the link only schedules on it.
    rt::Queue& queue = *rt::Runtime::current().shared<DisplayLinkQueue>()->queue;
    {
        std::lock_guard lock(context_->mutex);
        context_->callback = std::make_shared<const std::function<void()>>(callback);
    }
    std::weak_ptr<Context> context = context_;
    displayLink = rt::Timer::schedule(queue, interval_, true, [context](rt::Timer&) {
        // Once the display link is destroyed, the lock gives null and outputCallback returns
        // kDisplayLinkError without calling anything.
        auto held = context.lock();
        outputCallback(held.get());
    });
}

int QXDisplayLink::outputCallback(const void* context) {
    if (!context) return kDisplayLinkError;
    auto* held = static_cast<Context*>(const_cast<void*>(context));
    std::shared_ptr<const std::function<void()>> callback;
    {
        std::lock_guard lock(held->mutex);
        // Copied under the lock and called outside it, so the destructor's reset neither waits for
        // a running callback nor destroys it mid-call.
        callback = held->callback;
    }
    if (callback && *callback) (*callback)();
    return 0;
}
