#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace rt {
class Queue;
class Timer;
}  // namespace rt

// A named one-shot timer on a queue. Scheduling again replaces the pending
// run; firing and cancelling both leave it idle. Called from its queue, but
// it may go on another thread (its owner released at the runtime's end)
// while its timer fires on the queue: the pending run then neither touches
// it nor runs.
class APMAlarm {
public:
    using Block = std::function<void()>;

    APMAlarm(std::shared_ptr<rt::Queue> dispatchQueue, const std::string& name);
    static std::unique_ptr<APMAlarm> initWithDispatchQueue(std::shared_ptr<rt::Queue> dispatchQueue,
                                                           const std::string& name);
    ~APMAlarm();
    APMAlarm(const APMAlarm&) = delete;
    APMAlarm& operator=(const APMAlarm&) = delete;

    void runAfterDelay(double delay, Block block);
    void cancel();
    bool hasActiveTimer() const;
    // When the pending run is due, in seconds since 1970; nothing when idle.
    std::optional<double> scheduledTimestamp() const;
    const std::string& name() const { return name_; }

private:
    // What the pending run shares with the alarm, which it holds weakly.
    struct Pending {
        std::mutex mutex;
        std::shared_ptr<rt::Timer> timer;
        std::optional<double> scheduledTimestamp;
    };

    std::shared_ptr<rt::Queue> queue_;
    std::string name_;
    std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
};
