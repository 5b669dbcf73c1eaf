#include "runtime/Semaphore.h"

#include "runtime/Runtime.h"

namespace rt {

Semaphore::Semaphore(Runtime& runtime, long value) : runtime_(runtime), value_(value) {}

void Semaphore::signal() {
    // Notified under the lock: a waiter that wakes may destroy the semaphore
    // as soon as it can take the lock.
    std::lock_guard lock(mutex_);
    ++value_;
    cv_.notify_one();
}

bool Semaphore::wait(double timeoutSeconds) {
    std::unique_lock lock(mutex_);
    const double deadline = timeoutSeconds < 0 ? -1.0 : runtime_.clock().uptime() + timeoutSeconds;
    if (!runtime_.waitUntil(lock, cv_, [&] { return value_ > 0; }, deadline)) return false;
    --value_;
    return true;
}

}  // namespace rt
