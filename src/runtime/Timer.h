#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "runtime/Queue.h"

namespace rt {

// A one-shot or repeating timer on a queue (the main queue for run-loop
// timers). A repeating timer keeps itself scheduled, and so alive, until it
// is invalidated, as a run loop keeps its timers. Ticks of a repeating timer
// fall on whole multiples of the interval from its start, so they do not drift.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Handler = std::function<void(Timer&)>;

    static std::shared_ptr<Timer> schedule(Queue& queue, double interval, bool repeats, Handler handler);

    void invalidate();
    bool isValid() const { return valid_.load(); }
    double interval() const { return interval_; }
    // Runs the handler now, outside the schedule; a one-shot timer is then
    // invalidated, as a fired one-shot timer is.
    void fire();

private:
    Timer(Queue& queue, double interval, bool repeats, Handler handler);
    void arm(double deadline);

    Queue& queue_;
    double interval_;
    bool repeats_;
    Handler handler_;
    std::atomic<bool> valid_{true};
};

}  // namespace rt
