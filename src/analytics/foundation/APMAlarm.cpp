#include "analytics/foundation/APMAlarm.h"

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

bool APMAlarm::hasActiveTimer() const { return timer_ && timer_->isValid(); }

void APMAlarm::runAfterDelay(double delay, Block block) {
    auto monitor = APMCurrentMonitor();
    if (!block) {
        monitor->logWithLevel(1, 2000, name_ + " tried to schedule an empty block");
        return;
    }
    cancel();
    scheduledTimestamp_ = rt::Runtime::current().clock().now() + delay;
    // The handler runs on the alarm's queue, where the alarm is also
    // cancelled and destroyed, and a cancelled timer never calls it; so the
    // alarm is alive whenever it runs.
    timer_ = rt::Timer::schedule(*queue_, delay, false, [this, block = std::move(block)](rt::Timer&) {
        auto monitor = APMCurrentMonitor();
        monitor->logWithLevel(7, 2001, name_ + " fired");
        Block run = block;
        // A fired one-shot timer is still the alarm's active timer until the
        // alarm lets it go, so this is an ordinary cancel.
        monitor->logWithLevel(7, 2003, name_ + " canceled");
        timer_.reset();
        scheduledTimestamp_.reset();
        run();
    });
    monitor->logWithLevel(7, 2002, name_ + " scheduled to fire in approx. (s)", delay);
}

void APMAlarm::cancel() {
    if (!scheduledTimestamp_) return;
    auto monitor = APMCurrentMonitor();
    monitor->logWithLevel(7, 2003, name_ + " canceled");
    if (!hasActiveTimer()) {
        monitor->logWithLevel(4, 2004, name_ + " is not active");
    } else {
        timer_->invalidate();
    }
    timer_.reset();
    scheduledTimestamp_.reset();
}
