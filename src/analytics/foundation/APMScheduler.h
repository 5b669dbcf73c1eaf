#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rt {
class Queue;
}

// Blocks of one kind that may run as a group: see
// APMScheduler::scheduleGroupedOnWorkerQueueBlockID. Holds the group queued
// last; one per kind of block, for the scheduler's lifetime.
class APMBlockGrouping {
public:
    explicit APMBlockGrouping(std::size_t limit) : limit_(limit) {}

private:
    friend class APMScheduler;
    struct Member {
        std::string blockID;
        std::function<void()> block;
    };
    struct Group {
        std::vector<Member> members;
    };
    const std::size_t limit_;
    std::mutex mutex_;
    std::shared_ptr<Group> last_;
};

// Owns the SDK's worker queue: the one serial queue on which all database,
// configuration and upload work runs. Blocks are tagged with an ID for the
// log; an exception thrown by a block is logged and the queue goes on.
class APMScheduler {
public:
    using Block = std::function<void()>;

    explicit APMScheduler(const std::string& workerQueueLabel);
    static std::unique_ptr<APMScheduler> initWithWorkerQueueLabel(const std::string& label);

    void scheduleOnWorkerQueueBlockID(const std::string& blockID, Block block);
    // Runs a group of blocks: `runBlocks` runs them in order, each as
    // scheduleOnWorkerQueueBlockID would; `size` is how many there are.
    using GroupRunner = std::function<void(std::size_t size, const std::function<void()>& runBlocks)>;
    // As scheduleOnWorkerQueueBlockID, but when the last block queued on the
    // worker queue is a group of this grouping that has not started and has
    // room, the block joins it instead of being queued: it runs in the same
    // place it would have run on its own, right after the group's other
    // blocks, and nothing queued before or after it changes place. A group
    // of two or more runs through the runner it was queued with.
    void scheduleGroupedOnWorkerQueueBlockID(APMBlockGrouping& grouping, const std::string& blockID, Block block,
                                             const GroupRunner& runner);
    // Returns when the block has run. Never call it from the worker queue.
    void dispatchSyncOnWorkerQueueBlockID(const std::string& blockID, Block block);
    rt::Queue& workerQueue() const { return *workerQueue_; }
    const std::shared_ptr<rt::Queue>& sharedWorkerQueue() const { return workerQueue_; }

    // YES off the main thread; on it, logs and answers NO.
    static bool checkOnBackgroundThreadWithMethodName(const std::string& methodName);

private:
    std::shared_ptr<rt::Queue> workerQueue_;
};
