#include "runtime/Group.h"

#include "runtime/Runtime.h"

namespace rt {

Group::Group(Runtime& runtime) : runtime_(runtime) {}

void Group::enter() {
    std::lock_guard lock(mutex_);
    ++count_;
}

void Group::leave() {
    std::vector<std::pair<Queue*, Block>> ready;
    {
        std::lock_guard lock(mutex_);
        if (count_ == 0) return;  // an unbalanced leave is ignored, not fatal
        if (--count_ == 0) ready.swap(notifications_);
        // Under the lock, as a woken waiter may destroy the group.
        cv_.notify_all();
    }
    for (auto& [queue, block] : ready) queue->async(std::move(block));
}

void Group::async(Queue& queue, Block block) {
    enter();
    queue.async([this, block = std::move(block)] {
        block();
        leave();
    });
}

void Group::notify(Queue& queue, Block block) {
    {
        std::lock_guard lock(mutex_);
        if (count_ > 0) {
            notifications_.emplace_back(&queue, std::move(block));
            return;
        }
    }
    queue.async(std::move(block));
}

bool Group::wait(double timeoutSeconds) {
    std::unique_lock lock(mutex_);
    const double deadline = timeoutSeconds < 0 ? -1.0 : runtime_.clock().uptime() + timeoutSeconds;
    return runtime_.waitUntil(lock, cv_, [&] { return count_ == 0; }, deadline);
}

}  // namespace rt
