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

    // A block that later work may join (see joinLast), named by `tag`, an
    // address its owner keeps for as long as the block may wait.
    virtual void asyncJoinable(const void* tag, Block block) = 0;
    // Hands work to a waiting block instead of queuing one more: when the
    // block a block queued now would run right after (on a serial queue,
    // the last one due by now) is still waiting and was queued by
    // asyncJoinable with this tag, runs `join` under the queue's lock and
    // answers what it answers (false: that block takes no more); otherwise
    // answers false without calling it. What `join` hands over is seen by
    // the block when it runs, as it would be by a block queued now, and
    // nothing queued after passes it. `join` must be brief and must not use
    // the queue.
    virtual bool joinLast(const void* tag, const std::function<bool()>& join) = 0;

    // Runs the block on this queue and returns when it has run. Called from
    // the queue itself, the block runs inline rather than deadlocking.
    virtual void sync(Block block) = 0;

    // True while the calling code runs on this queue.
    virtual bool isCurrent() const = 0;

    // The uptime of the clock this queue's deadlines are measured on.
    virtual double uptime() const = 0;
};

}  // namespace rt
