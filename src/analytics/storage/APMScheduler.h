#pragma once

#include <functional>
#include <memory>
#include <string>

namespace rt {
class Queue;
}

// Owns the SDK's worker queue: the one serial queue on which all database,
// configuration and upload work runs. Blocks are tagged with an ID for the
// log; an exception thrown by a block is logged and the queue goes on.
class APMScheduler {
public:
    using Block = std::function<void()>;

    explicit APMScheduler(const std::string& workerQueueLabel);
    static std::unique_ptr<APMScheduler> initWithWorkerQueueLabel(const std::string& label);

    void scheduleOnWorkerQueueBlockID(const std::string& blockID, Block block);
    // Returns when the block has run. Never call it from the worker queue.
    void dispatchSyncOnWorkerQueueBlockID(const std::string& blockID, Block block);
    rt::Queue& workerQueue() const { return *workerQueue_; }
    const std::shared_ptr<rt::Queue>& sharedWorkerQueue() const { return workerQueue_; }

    // YES off the main thread; on it, logs and answers NO.
    static bool checkOnBackgroundThreadWithMethodName(const std::string& methodName);

private:
    std::shared_ptr<rt::Queue> workerQueue_;
};
