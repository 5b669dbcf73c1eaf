#pragma once

#include <functional>
#include <string>

namespace rt {

using Block = std::function<void()>;

// A dispatch queue. Serial queues run one block at a time in the order the
// blocks became due (equal deadlines in the order they were scheduled);
// global queues may run several at once. Deadlines are in the runtime clock's
// uptime.
class Queue {
public:
    virtual ~Queue() = default;

    virtual const std::string& label() const = 0;
    virtual bool isSerial() const = 0;

    virtual void async(Block block) = 0;
    // Runs the block once uptime has reached the deadline.
    virtual void asyncAt(double uptimeDeadline, Block block) = 0;
    void asyncAfter(double delaySeconds, Block block);

    // Runs the block on this queue and returns when it has run. Called from
    // the queue itself, the block runs inline rather than deadlocking.
    virtual void sync(Block block) = 0;

    // True while the calling code runs on this queue.
    virtual bool isCurrent() const = 0;

    // The uptime of the clock this queue's deadlines are measured on.
    virtual double uptime() const = 0;
};

}  // namespace rt
