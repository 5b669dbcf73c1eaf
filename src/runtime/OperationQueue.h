#pragma once

#include <memory>

#include "runtime/Queue.h"

namespace rt {

// An operation queue over a target queue that can be suspended: while it is
// suspended no operation of it starts; resuming lets the waiting ones run in
// the order they were added. Operations still waiting when the queue is
// destroyed are dropped.
class OperationQueue {
public:
    explicit OperationQueue(Queue& target);
    ~OperationQueue();

    void addOperation(Block operation);
    void setSuspended(bool suspended);
    bool isSuspended() const;
    std::size_t operationCount() const;
    // Drops the operations that have not started.
    void cancelAllOperations();
    Queue& underlyingQueue() { return target_; }

private:
    struct State;
    Queue& target_;
    std::shared_ptr<State> state_;
};

}  // namespace rt
