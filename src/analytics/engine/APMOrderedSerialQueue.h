#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/Queue.h"
#include "runtime/Runtime.h"

// A serial queue of the runtime that keeps one promise in both worlds: work
// handed over with `async` has run before any later `sync` block, as on a
// real serial queue. (The virtual world runs a sync block inline, ahead of
// the queue's pending blocks.) Pending work waits in a list of its own; every
// block that runs on the queue first runs what is pending, in order.
class APMOrderedSerialQueue {
public:
    APMOrderedSerialQueue(std::string label, rt::QoS qos);

    void async(std::function<void()> block);
    // Runs the block on the queue after everything handed over before it.
    void sync(const std::function<void()>& block);
    bool isCurrent() const { return queue_->isCurrent(); }
    const std::shared_ptr<rt::Queue>& queue() const { return queue_; }

private:
    struct Pending {
        std::mutex mutex;
        std::deque<std::function<void()>> blocks;
        bool draining = false;
    };
    // Runs on the queue only.
    static void runPending(Pending& pending);

    std::shared_ptr<rt::Queue> queue_;
    std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
};
