#include "analytics/engine/APMOrderedSerialQueue.h"

#include <utility>

APMOrderedSerialQueue::APMOrderedSerialQueue(std::string label, rt::QoS qos)
    : queue_(rt::Runtime::current().makeSerialQueue(std::move(label), qos)) {}

void APMOrderedSerialQueue::runPending(Pending& pending) {
    {
        // A block that waits (a semaphore in the virtual world runs other
        // due work meanwhile) can let this queue's next runner start inside
        // it; the outer run goes on with the list instead.
        std::lock_guard lock(pending.mutex);
        if (pending.draining) return;
        pending.draining = true;
    }
    struct Done {
        Pending& pending;
        ~Done() {
            std::lock_guard lock(pending.mutex);
            pending.draining = false;
        }
    } done{pending};
    for (;;) {
        std::function<void()> block;
        {
            std::lock_guard lock(pending.mutex);
            if (pending.blocks.empty()) return;
            block = std::move(pending.blocks.front());
            pending.blocks.pop_front();
        }
        if (block) block();
    }
}

void APMOrderedSerialQueue::async(std::function<void()> block) {
    {
        std::lock_guard lock(pending_->mutex);
        pending_->blocks.push_back(std::move(block));
    }
    // The block holds the list, not this object, so it stays safe to run
    // after the owner has gone.
    queue_->async([pending = pending_] { runPending(*pending); });
}

void APMOrderedSerialQueue::sync(const std::function<void()>& block) {
    queue_->sync([&] {
        runPending(*pending_);
        block();
    });
}
