#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "runtime/Queue.h"

namespace rt {

class Runtime;

// A dispatch group: work enters and leaves; once nothing is inside, waiters
// return and notify blocks go to their queues.
class Group {
public:
    static constexpr double kForever = -1.0;

    explicit Group(Runtime& runtime);

    void enter();
    void leave();
    void async(Queue& queue, Block block);
    void notify(Queue& queue, Block block);
    // True when the group emptied, false when the time-out passed.
    bool wait(double timeoutSeconds = kForever);

private:
    Runtime& runtime_;
    std::mutex mutex_;
    std::condition_variable cv_;
    long count_ = 0;
    std::vector<std::pair<Queue*, Block>> notifications_;
};

}  // namespace rt
