#include "analytics/foundation/APMAlarm.h"

#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "runtime/Runtime.h"
#include "runtime/Timer.h"

namespace {
constexpr const char* kDefaultAlarmName = "Timer";
}

APMAlarm::APMAlarm(std::shared_ptr<rt::Queue> dispatchQueue, const std::string& name)
    : queue_(std::move(dispatchQueue)), name_(name.empty() ? kDefaultAlarmName : name) {}

std::unique_ptr<APMAlarm> APMAlarm::initWithDispatchQueue(std::shared_ptr<rt::Queue> dispatchQueue,
                                                          const std::string& name) {
    return std::make_unique<APMAlarm>(std::move(dispatchQueue), name);
}

APMAlarm::~APMAlarm() { cancel(); }

bool APMAlarm::hasActiveTimer() const {
    std::lock_guard lock(pending_->mutex);
    return pending_->timer && pending_->timer->isValid();
}

std::optional<double> APMAlarm::scheduledTimestamp() const {
    std::lock_guard lock(pending_->mutex);
    return pending_->scheduledTimestamp;
}

void APMAlarm::runAfterDelay(double delay, Block block) {
    auto monitor = APMCurrentMonitor();
    if (!block) {
        monitor->logWithLevel(kLevelCritical, 2000, name_ + " tried to schedule an empty block");
        return;
    }
    cancel();
    {
        // Held until the timer is the alarm's: a run due at once waits for it.
        std::lock_guard lock(pending_->mutex);
        pending_->scheduledTimestamp = rt::Runtime::current().clock().now() + delay;
        std::weak_ptr<Pending> weakPending = pending_;
        pending_->timer = rt::Timer::schedule(
            *queue_, delay, false, [weakPending, name = name_, block = std::move(block)](rt::Timer& fired) {
                // The alarm has gone, or cancelled or replaced this run just
                // as it fell due.
                auto pending = weakPending.lock();
                if (!pending) return;
                {
                    std::lock_guard lock(pending->mutex);
                    if (pending->timer.get() != &fired) return;
                    pending->timer.reset();
                    pending->scheduledTimestamp.reset();
                }
                auto monitor = APMCurrentMonitor();
                monitor->logWithLevel(kLevelDebug, 2001, name + " fired");
                // A fired one-shot timer is still the alarm's active timer
                // until the alarm lets it go, so this is an ordinary cancel.
                monitor->logWithLevel(kLevelDebug, 2003, name + " canceled");
                block();
            });
    }
    monitor->logWithLevel(kLevelDebug, 2002, name_ + " scheduled to fire in approx. (s)", delay);
}

void APMAlarm::cancel() {
    std::shared_ptr<rt::Timer> timer;
    {
        std::lock_guard lock(pending_->mutex);
        if (!pending_->scheduledTimestamp) return;
        timer = std::move(pending_->timer);
        pending_->timer.reset();
        pending_->scheduledTimestamp.reset();
    }
    auto monitor = APMCurrentMonitor();
    monitor->logWithLevel(kLevelDebug, 2003, name_ + " canceled");
    if (!timer || !timer->isValid()) {
        monitor->logWithLevel(kLevelWarningHigh, 2004, name_ + " is not active");
    } else {
        timer->invalidate();
    }
}
