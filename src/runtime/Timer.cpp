#include "runtime/Timer.h"

namespace rt {

Timer::Timer(Queue& queue, double interval, bool repeats, Handler handler)
    : queue_(queue), interval_(interval > 0 ? interval : 0.0), repeats_(repeats), handler_(std::move(handler)) {}

std::shared_ptr<Timer> Timer::schedule(Queue& queue, double interval, bool repeats, Handler handler) {
    std::shared_ptr<Timer> timer(new Timer(queue, interval, repeats, std::move(handler)));
    timer->arm(queue.uptime() + timer->interval_);
    return timer;
}

void Timer::arm(double deadline) {
    // The scheduled tick holds the timer: a scheduled timer stays alive
    // until it is invalidated or, for a one-shot timer, has fired.
    queue_.asyncAt(deadline, [self = shared_from_this(), deadline] {
        if (!self->isValid()) return;
        if (self->repeats_) {
            // A zero interval would spin; such a timer ticks once per turn.
            double next = deadline + self->interval_;
            if (next <= deadline) next = self->queue_.uptime();
            self->arm(next);
        } else {
            self->valid_ = false;
        }
        self->handler_(*self);
    });
}

void Timer::invalidate() { valid_ = false; }

void Timer::fire() {
    if (!isValid()) return;
    if (!repeats_) valid_ = false;
    handler_(*this);
}

}  // namespace rt
