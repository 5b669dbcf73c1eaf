#include "depth/FPSController.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "services/NumberFormat.h"
#include "services/QXLogger.h"
#include "services/QXPreferences.h"

FPSController::FPSController(rt::Runtime& runtime)
    : runtime_(runtime), queue_(runtime.makeSerialQueue("FPSController", rt::QoS::UserInteractive)) {}

void FPSController::waitForNextFrame(std::optional<int> fps, std::function<void()> completion) {
    auto self = shared_from_this();
    queue_->async([self, fps, completion = std::move(completion)]() mutable {
        self->waiters_.push_back({fps, std::move(completion)});
        if (!self->waiting_) self->startNextWait();
    });
}

void FPSController::startNextWait() {
    if (waiters_.empty()) return;
    waiting_ = true;
    Waiter waiter = std::move(waiters_.front());
    waiters_.pop_front();
    const double now = runtime_.clock().now();
    // A rate of 0 or less has no slot length: such a wait uses the default.
    const double slot = waiter.fps && *waiter.fps > 0 ? 1000.0 / *waiter.fps : kDefaultSlotMilliseconds;
    double last;
    {
        std::lock_guard lock(mutex_);
        last = lastDisplayTime_;
    }
    const double remaining = slot - (now - last) * 1000.0;
    auto self = shared_from_this();
    auto finish = [self, completion = std::move(waiter.completion)]() {
        self->countFrame();
        self->waiting_ = false;
        if (completion) completion();
        self->startNextWait();
    };
    if (remaining > 0) {
        const double milliseconds = std::trunc(remaining);
        queue_->asyncAfter(milliseconds / 1000.0, std::move(finish));
    } else {
        finish();
    }
}

void FPSController::countFrame() {
    const double now = runtime_.clock().now();
    std::optional<std::string> report;
    std::optional<bool> slow;
    {
        std::lock_guard lock(mutex_);
        const std::int64_t n = frameCount_;
        const double elapsed = now - lastDisplayTime_;
        // A count at its limit stays there rather than wrapping around.
        if (n < std::numeric_limits<std::int64_t>::max()) {
            frameCount_ = n + 1;
            frameDuration_ = (frameDuration_ * static_cast<double>(n) + elapsed) / static_cast<double>(n + 1);
        }
        const double newTotal = cumulativeDuration_ + elapsed;
        const double wholeNew = std::trunc(newTotal);
        const double wholeOld = std::trunc(cumulativeDuration_);
        if (std::fmod(wholeNew, static_cast<double>(kReportEverySeconds)) == 0.0 && wholeNew > wholeOld) {
            if (frameDuration_ > 0.0) report = "curFrameRate: " + formatDouble(1.0 / frameDuration_);
            slow = frameDuration_ >= kSlowFrameDuration || latestFrameDuration_ >= kSlowFrameDuration;
            frameCount_ = 0;
            latestFrameDuration_ = frameDuration_;
        }
        lastDisplayTime_ = now;
        cumulativeDuration_ = newTotal;
    }
    if (report) QXLogger::log(OSLogType::Info, *report);
    if (slow) {
        // The preferences belong to the main queue.
        const bool value = *slow;
        runtime_.main().async([value] { QXPreferences::shared()->is30fpsOrLower = value; });
    }
}

void FPSController::recordSessionFPS(std::function<void()> completion) {
    auto self = shared_from_this();
    queue_->async([self, completion = std::move(completion)] {
        std::optional<std::string> line;
        {
            std::lock_guard lock(self->mutex_);
            if (self->frameDuration_ > 0.0) {
                const double value = 1.0 / self->frameDuration_ * 100.0;
                const auto rate = value < static_cast<double>(std::numeric_limits<std::int64_t>::max())
                                      ? static_cast<std::int64_t>(value)
                                      : std::numeric_limits<std::int64_t>::max();
                self->sessionFPSs_.push_back(rate);
                std::vector<std::int64_t> sorted = self->sessionFPSs_;
                std::sort(sorted.begin(), sorted.end(), std::greater<>());
                std::string top = "[";
                for (std::size_t i = 0; i < sorted.size() && i < kTopSessionRates; ++i) {
                    if (i > 0) top += ", ";
                    top += formatDouble(static_cast<double>(sorted[i]) / 100.0);
                }
                top += "]";
                line = "Top 3 session FPSs: " + top + ", latest FPS: " + formatDouble(static_cast<double>(rate) / 100.0);
            }
        }
        if (line) QXLogger::log(OSLogType::Info, *line);
        if (completion) completion();
    });
}

std::int64_t FPSController::frameCount() const {
    std::lock_guard lock(mutex_);
    return frameCount_;
}
double FPSController::frameDuration() const {
    std::lock_guard lock(mutex_);
    return frameDuration_;
}
double FPSController::latestFrameDuration() const {
    std::lock_guard lock(mutex_);
    return latestFrameDuration_;
}
double FPSController::lastDisplayTime() const {
    std::lock_guard lock(mutex_);
    return lastDisplayTime_;
}
double FPSController::cumulativeDuration() const {
    std::lock_guard lock(mutex_);
    return cumulativeDuration_;
}
std::vector<std::int64_t> FPSController::sessionFPSs() const {
    std::lock_guard lock(mutex_);
    return sessionFPSs_;
}
