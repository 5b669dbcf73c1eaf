#pragma once

#include <condition_variable>
#include <mutex>

namespace rt {

class Runtime;

// A counting semaphore whose waits time out on the runtime's clock.
class Semaphore {
public:
    static constexpr double kForever = -1.0;

    explicit Semaphore(Runtime& runtime, long value = 0);

    void signal();
    // True when the semaphore was taken, false when the time-out passed.
    bool wait(double timeoutSeconds = kForever);

private:
    Runtime& runtime_;
    std::mutex mutex_;
    std::condition_variable cv_;
    long value_;
};

}  // namespace rt
