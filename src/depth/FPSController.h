#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/Runtime.h"

// Paces the hand-over of stereo pairs to one per display slot (1/60 s unless
// told otherwise), measures the rate actually reached, logs it every two
// seconds of displayed time and keeps one rate per session summary. Its work
// runs on a serial queue of its own, like an actor; overlapping waits are
// served one after the other, each measured against the hand-over before it.
// Made with std::make_shared: pending waits keep it alive until they are done.
class FPSController : public std::enable_shared_from_this<FPSController> {
public:
    static constexpr double kDefaultSlotMilliseconds = 16.666666666666668;
    static constexpr std::int64_t kReportEverySeconds = 2;
    static constexpr double kSlowFrameDuration = 0.02857142857142857;  // 1/35 s
    static constexpr std::size_t kTopSessionRates = 3;

    explicit FPSController(rt::Runtime& runtime = rt::Runtime::current());

    // Calls the completion, on the controller's queue, once the next slot has
    // come; the frame rate is whole frames per second, none for 60.
    void waitForNextFrame(std::optional<int> fps, std::function<void()> completion);
    // Records and logs the current rate; the completion (if any) runs after.
    void recordSessionFPS(std::function<void()> completion = {});

    std::int64_t frameCount() const;
    double frameDuration() const;
    double latestFrameDuration() const;
    double lastDisplayTime() const;
    double cumulativeDuration() const;
    std::vector<std::int64_t> sessionFPSs() const;

private:
    struct Waiter {
        std::optional<int> fps;
        std::function<void()> completion;
    };
    void startNextWait();
    void countFrame();

    rt::Runtime& runtime_;
    std::shared_ptr<rt::Queue> queue_;
    std::deque<Waiter> waiters_;  // queue only
    bool waiting_ = false;        // queue only

    mutable std::mutex mutex_;  // the figures below, for readers off the queue
    std::int64_t frameCount_ = 0;
    double frameDuration_ = 0.0;
    double latestFrameDuration_ = 0.0;
    double lastDisplayTime_ = 0.0;
    double cumulativeDuration_ = 0.0;
    std::vector<std::int64_t> sessionFPSs_;
};
