/*
 * Runs SDK work on one serial background worker queue, wrapping each block so that an exception
 * derived from std::exception is logged instead of propagated. Each scheduling call fetches the
 * current monitor on the caller's thread and captures it, so failures are logged by that monitor
 * even when the block runs later. Grouped scheduling keeps the last queued group in an
 * APMBlockGrouping under its mutex. It appends new blocks to that group while it can still be
 * joined and creates a new group otherwise.
 */
#include "analytics/foundation/APMScheduler.h"

#include "analytics/foundation/APMException.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "runtime/Runtime.h"

APMScheduler::APMScheduler(const std::string& workerQueueLabel)
    : workerQueue_(rt::Runtime::current().makeSerialQueue(workerQueueLabel, rt::QoS::Background)) {}

std::unique_ptr<APMScheduler> APMScheduler::initWithWorkerQueueLabel(const std::string& label) {
    return std::make_unique<APMScheduler>(label);
}

namespace {

// Runs one block of the worker queue: an exception it throws is logged and
// the queue goes on.
void runLoggingExceptions(APMMonitor& monitor, const std::string& blockID, const APMScheduler::Block& block) {
    try {
        block();
    } catch (const std::exception& exception) {
        monitor.logWithLevel(kLevelCritical, 30000, "Exception on worker queue. Block ID=" + blockID + ". Exception",
                             APMException::fromStdException(exception));
    }
}

}  // namespace

void APMScheduler::scheduleOnWorkerQueueBlockID(const std::string& blockID, Block block) {
    auto monitor = APMCurrentMonitor();
    // A null block is logged with code 30005 and never queued.
    if (!block) {
        monitor->logWithLevel(kLevelCritical, 30005, "Nil block dispatched asynchronously on worker queue. Block ID=" + blockID + ".");
        return;
    }
    workerQueue_->async([monitor, blockID, block = std::move(block)] { runLoggingExceptions(*monitor, blockID, block); });
}

void APMScheduler::scheduleGroupedOnWorkerQueueBlockID(APMBlockGrouping& grouping, const std::string& blockID,
                                                       Block block, const GroupRunner& runner) {
    auto monitor = APMCurrentMonitor();
    if (!block) {
        monitor->logWithLevel(kLevelCritical, 30005, "Nil block dispatched asynchronously on worker queue. Block ID=" + blockID + ".");
        return;
    }
    // Holding the grouping's mutex across the join stops two callers from both seeing the same
    // last group and racing on its member list.
    std::lock_guard lock(grouping.mutex_);
    // The queue's lock orders the join before the group's start: the group
    // sees every member added.
    auto& last = grouping.last_;
    // The block is moved only when the join succeeds, so the new group below still receives it.
    // With a limit of 3, four blocks queued while the first group waits form groups of 3 and 1.
    if (last && workerQueue_->joinLast(last.get(), [&] {
            if (last->members.size() >= grouping.limit_) return false;
            last->members.push_back({blockID, std::move(block)});
            return true;
        })) {
        return;
    }
    auto group = std::make_shared<APMBlockGrouping::Group>();
    group->members.push_back({blockID, std::move(block)});
    last = group;
    // The group keeps the runner from the call that created it; runners passed with blocks that
    // join later are not used.
    workerQueue_->asyncJoinable(group.get(), [monitor, group, runner] {
        auto& members = group->members;
        auto runBlocks = [&] {
            for (const auto& member : members) runLoggingExceptions(*monitor, member.blockID, member.block);
        };
        // A single block, or a group with no runner, runs directly.
        if (members.size() == 1 || !runner) {
            runBlocks();
        } else {
            runner(members.size(), runBlocks);
        }
        // The grouping keeps the group as its last: what the blocks hold goes now.
        members.clear();
    });
}

void APMScheduler::dispatchSyncOnWorkerQueueBlockID(const std::string& blockID, Block block) {
    auto monitor = APMCurrentMonitor();
    if (!block) {
        monitor->logWithLevel(kLevelCritical, 30002, "Nil block dispatched synchronously on worker queue. Block ID=" + blockID + ".");
        return;
    }
    // Stays false when the block throws, which adds warning 30004 after the critical 30003 log.
    bool completed = false;
    workerQueue_->sync([&] {
        try {
            block();
            completed = true;
        } catch (const std::exception& exception) {
            monitor->logWithLevel(kLevelCritical, 30003,
                                  "Exception on worker queue when processing sync block. Block ID=" + blockID +
                                      ". Exception",
                                  APMException::fromStdException(exception));
        }
    });
    if (!completed) monitor->logWithLevel(kLevelWarningHigh, 30004, "Synchronous task failed. Block ID=" + blockID);
}

bool APMScheduler::checkOnBackgroundThreadWithMethodName(const std::string& methodName) {
    // The main thread is the one running the main queue.
    if (!rt::Runtime::current().main().isCurrent()) return true;
    // An empty name is shown as a placeholder.
    APMCurrentMonitor()->logWithLevel(kLevelCritical, 30001, "Method " + (methodName.empty() ? std::string("<empty method name>") : methodName) +
                                                    " should execute on background thread");
    return false;
}
