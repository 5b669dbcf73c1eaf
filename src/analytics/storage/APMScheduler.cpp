/*
 * Runs tagged blocks on one background-priority serial queue, either queued or waited for, and
 * checks that a caller is off the main thread. Each entry fetches the current monitor first. A
 * missing block is logged with its ID and dropped. A block that throws a std::exception is logged
 * with its ID, so the queue goes on. The waiting form also logs when the block did not finish
 * normally.
 */
#include "analytics/storage/APMScheduler.h"

#include "analytics/storage/APMException.h"
#include "analytics/storage/APMMonitor.h"
#include "analytics/storage/APMMonitorProvider.h"
#include "runtime/Runtime.h"

APMScheduler::APMScheduler(const std::string& workerQueueLabel)
    : workerQueue_(rt::Runtime::current().makeSerialQueue(workerQueueLabel, rt::QoS::Background)) {}

std::unique_ptr<APMScheduler> APMScheduler::initWithWorkerQueueLabel(const std::string& label) {
    return std::make_unique<APMScheduler>(label);
}

void APMScheduler::scheduleOnWorkerQueueBlockID(const std::string& blockID, Block block) {
    auto monitor = APMCurrentMonitor();
    if (!block) {
        monitor->logWithLevel(1, 30005, "Nil block dispatched asynchronously on worker queue. Block ID=" + blockID + ".");
        return;
    }
    // The monitor and ID are copied into the closure, which runs after this call has returned.
    workerQueue_->async([monitor, blockID, block = std::move(block)] {
        try {
            block();
        } catch (const std::exception& exception) {
            monitor->logWithLevel(1, 30000, "Exception on worker queue. Block ID=" + blockID + ". Exception",
                                  APMException::fromStdException(exception));
        }
    });
}

void APMScheduler::dispatchSyncOnWorkerQueueBlockID(const std::string& blockID, Block block) {
    auto monitor = APMCurrentMonitor();
    if (!block) {
        monitor->logWithLevel(1, 30002, "Nil block dispatched synchronously on worker queue. Block ID=" + blockID + ".");
        return;
    }
    bool completed = false;
    // Locals are captured by reference because sync does not return until the closure has run.
    workerQueue_->sync([&] {
        try {
            block();
            completed = true;
        } catch (const std::exception& exception) {
            monitor->logWithLevel(1, 30003,
                                  "Exception on worker queue when processing sync block. Block ID=" + blockID +
                                      ". Exception",
                                  APMException::fromStdException(exception));
        }
    });
    // completed stays false when the block threw, so such a block is logged twice: once with its
    // exception, and once at level 4 as a failed task.
    if (!completed) monitor->logWithLevel(4, 30004, "Synchronous task failed. Block ID=" + blockID);
}

bool APMScheduler::checkOnBackgroundThreadWithMethodName(const std::string& methodName) {
    // The main thread is the one running the main queue.
    if (!rt::Runtime::current().main().isCurrent()) return true;
    // An empty name is logged as <empty method name>.
    APMCurrentMonitor()->logWithLevel(1, 30001, "Method " + (methodName.empty() ? std::string("<empty method name>") : methodName) +
                                                    " should execute on background thread");
    return false;
}
