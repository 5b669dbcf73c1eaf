#include "runtime/OperationQueue.h"

#include <deque>
#include <mutex>

namespace rt {

struct OperationQueue::State {
    std::mutex mutex;
    std::deque<Block> pending;
    bool suspended = false;
    bool alive = true;

    // Each pump starts at most one operation, and only when the queue is not
    // suspended at the moment it runs, so a suspension stops everything that
    // has not started yet.
    static void pump(const std::shared_ptr<State>& state) {
        Block next;
        {
            std::lock_guard lock(state->mutex);
            if (!state->alive || state->suspended || state->pending.empty()) return;
            next = std::move(state->pending.front());
            state->pending.pop_front();
        }
        next();
    }
};

OperationQueue::OperationQueue(Queue& target) : target_(target), state_(std::make_shared<State>()) {}

OperationQueue::~OperationQueue() {
    std::lock_guard lock(state_->mutex);
    state_->alive = false;
    state_->pending.clear();
}

void OperationQueue::addOperation(Block operation) {
    bool run;
    {
        std::lock_guard lock(state_->mutex);
        state_->pending.push_back(std::move(operation));
        run = !state_->suspended;
    }
    if (run) target_.async([state = state_] { State::pump(state); });
}

void OperationQueue::setSuspended(bool suspended) {
    std::size_t waiting;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->suspended == suspended) return;
        state_->suspended = suspended;
        waiting = state_->pending.size();
    }
    if (!suspended) {
        for (std::size_t i = 0; i < waiting; ++i) target_.async([state = state_] { State::pump(state); });
    }
}

bool OperationQueue::isSuspended() const {
    std::lock_guard lock(state_->mutex);
    return state_->suspended;
}

std::size_t OperationQueue::operationCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->pending.size();
}

void OperationQueue::cancelAllOperations() {
    std::lock_guard lock(state_->mutex);
    state_->pending.clear();
}

}  // namespace rt
