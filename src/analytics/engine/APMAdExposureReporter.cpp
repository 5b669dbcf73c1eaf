/*
 * Measures how long ad units stay exposed and turns those spans into internal events. The ad
 * library's begin and end calls keep, on a private serial queue, a nesting count and a start time
 * for each unit. The first unit opened also starts the overall exposure. Screen changes,
 * engagement timer ticks and app resignation cut every open span at the current uptime, log it
 * with screen parameters and restart all start times; becoming active only restarts them. Work
 * that logs runs synchronously on the queue and gathers events in an APMPendingEvents, which is
 * sent only after the queue is left.
 */
#include "analytics/engine/APMAdExposureReporter.h"

#include "analytics/engine/APMEngineSeam.h"
#include "analytics/engine/APMPendingEvents.h"
#include "analytics/engine/APMScreen.h"
#include "analytics/engine/APMScreenViewReporter.h"
#include "analytics/engine/APMSessionReporter.h"
#include "analytics/foundation/APMLogContext.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "analytics/foundation/APMReservedNames.h"
#include "runtime/Runtime.h"

namespace {

// The per-unit event and the overall event both carry the exposure-time parameter. Only the
// per-unit event also carries the ad unit ID.
constexpr const char* kAdUnitExposureEventName = "_xu";
constexpr const char* kAdExposureEventName = "_xa";
constexpr const char* kAdUnitIDParameter = "_ai";
constexpr const char* kExposureTimeParameter = "_xt";

using Seam = APMEngineSeam<APMAdExposureReporter, APMAdExposureReporter>;

// The monitor is fetched again at each call rather than kept in a static.
std::shared_ptr<APMMonitor> monitor() { return APMCurrentMonitor(); }

// Both log methods drop their event while this reports the app as inactive, so no span ending in
// that state is logged.
bool isAppActive() { return APMScreenViewReporter::sharedInstance()->isAppActive(); }

// Copies the screen view reporter's current screen parameters into event parameters. An entry
// whose value APMValue cannot convert is left out; the rest are still copied.
APMParameters currentScreenParameters() {
    APMParameters parameters;
    for (const auto& [name, value] : APMScreenViewReporter::sharedInstance()->screenParameters()) {
        if (auto converted = APMValue::valueFromObject(value)) parameters.insert_or_assign(name, *converted);
    }
    return parameters;
}

}  // namespace

// The overall start set here is overwritten by the first begin before any event reads it, because
// the overall event is only logged while units are open or when the last one closes.
APMAdExposureReporter::APMAdExposureReporter()
    : adExposureStartTime_(currentTime()), queue_(rt::Runtime::current().makeSerialQueue(kQueueLabel)) {
    // The observer dies with the reporter, so it may hold it plainly.
    observers_.push_back(rt::Runtime::current().notificationCenter().addObserver(
        APMSessionReporter::kEngagementTimerDidFireNotification, [this](const rt::Notification&) { handleEngagementTimer(); }));
}

APMAdExposureReporter::~APMAdExposureReporter() = default;

std::shared_ptr<APMAdExposureReporter> APMAdExposureReporter::sharedInstance() { return Seam::current(); }

double APMAdExposureReporter::currentTime() { return rt::Runtime::current().clock().uptime(); }

// Events decided inside the block are only collected. out.run() sends them after sync has
// returned, so nothing is logged while the queue is busy with this block.
void APMAdExposureReporter::runOnQueue(const std::function<void(APMPendingEvents&)>& block) {
    APMPendingEvents out;
    queue_->sync([&] { block(out); });
    out.run();
}

// The time is taken before the queue is entered, so a unit's start is the moment of the call, not
// the moment the block runs. This is the only entry point that does not wait, since it never
// produces events.
void APMAdExposureReporter::beginAdUnitExposure(const std::string& adUnitID) {
    if (adUnitID.empty()) {
        monitor()->logWithLevel(kLevelWarningLow, 1000,
                                "Ignoring call to begin ad unit exposure. Received empty ad unit ID");
        return;
    }
    const double time = currentTime();
    // The reporter is captured weakly: if it is gone before the block runs, the block does
    // nothing.
    queue_->async([weak = weak_from_this(), adUnitID, time] {
        auto self = weak.lock();
        if (!self) return;
        // The limit is checked before the lookup. Once 100 units are open, new IDs are refused,
        // and so is a further begin of an ID that is already open.
        if (self->adUnitCounts_.size() >= kMaxAdUnits) {
            monitor()->logWithLevel(kLevelWarningLow, 1002, "Reached limit on ad units. Ignoring ad unit with ID",
                                    APMLogContext(adUnitID));
            return;
        }
        // Opening the first unit restarts the overall clock. With units already open, the overall
        // span keeps running.
        if (self->adUnitCounts_.empty()) self->adExposureStartTime_ = time;
        // A repeated begin only raises the count, and the start stays at the first begin. For
        // example, begin A at 10 s and again at 12 s gives count 2 and start 10 s.
        auto [count, added] = self->adUnitCounts_.try_emplace(adUnitID, 0);
        if (added) self->adUnitStartTimes_[adUnitID] = time;
        ++count->second;
    });
}

void APMAdExposureReporter::endAdUnitExposure(const std::string& adUnitID) {
    if (adUnitID.empty()) {
        monitor()->logWithLevel(kLevelWarningLow, 1003,
                                "Ignoring call to end ad unit exposure. Received empty ad unit ID");
        return;
    }
    const double time = currentTime();
    // The screen parameters are read before the queue is entered, so the screen view reporter is
    // never called from the reporter's queue.
    const APMParameters screen = currentScreenParameters();
    runOnQueue([&](APMPendingEvents& out) {
        auto found = adUnitCounts_.find(adUnitID);
        if (found == adUnitCounts_.end()) {
            monitor()->logWithLevel(kLevelWarningLow, 1004, "Unknown ad unit. Ignoring ad unit with ID",
                                    APMLogContext(adUnitID));
            return;
        }
        // Nested begins need as many ends. With count 2, the first end lowers it to 1 and logs
        // nothing; the second end logs the span.
        if (found->second >= 2) {
            --found->second;
            return;
        }
        // The last end logs the unit's span from its start to now, then forgets the unit. For
        // example, start 10 s and end 13.5 s gives 3500 ms.
        logAdUnitExposureEventOnSerialQueueWithID(adUnitID, time, screen, out);
        adUnitCounts_.erase(adUnitID);
        adUnitStartTimes_.erase(adUnitID);
        // Once no unit is open, the overall span is logged and its start is moved to now.
        if (adUnitCounts_.empty()) {
            logAdExposureEventOnSerialQueueWithEndTime(time, screen, out);
            adExposureStartTime_ = time;
        }
    });
}

// Cuts every open span at now with the given parameters and restarts every start at now, so the
// next cut measures only the time after this one.
void APMAdExposureReporter::logExposureEventsWithScreenParameters(const APMParameters& screenParameters) {
    const double time = currentTime();
    runOnQueue([&](APMPendingEvents& out) { logExposureEventsOnSerialQueueWithEndTime(time, screenParameters, out); });
}

// Spans are credited to the screen being left. With no previous screen nothing is cut, and the
// running spans carry on into the new screen.
void APMAdExposureReporter::handleScreenDidChangeFromScreen(const APMScreen* previousScreen, const APMScreen*) {
    if (!previousScreen) return;
    logExposureEventsWithScreenParameters(APMScreenParameters(*previousScreen));
}

void APMAdExposureReporter::handleEngagementTimer() { logExposureEventsWithScreenParameters(currentScreenParameters()); }

// Restarts all start times so that time spent inactive is not counted. Nothing is logged, and with
// no open unit nothing changes at all.
void APMAdExposureReporter::handleAppDidBecomeActive() {
    const double time = currentTime();
    runOnQueue([&](APMPendingEvents&) { updateStartTimesOnSerialQueue(time); });
}

void APMAdExposureReporter::handleAppWillResignActiveWithScreen(const APMScreen* screen) {
    // Uses the resigning screen's parameters. It falls back to the current screen's parameters
    // when there is no screen or its parameters are empty.
    APMParameters parameters = screen ? APMScreenParameters(*screen) : APMParameters{};
    if (parameters.empty()) parameters = currentScreenParameters();
    const double time = currentTime();
    runOnQueue([&](APMPendingEvents& out) { logExposureEventsOnSerialQueueWithEndTime(time, parameters, out); });
}

void APMAdExposureReporter::logExposureEventsOnSerialQueueWithEndTime(double endTime,
                                                                     const APMParameters& screenParameters,
                                                                     APMPendingEvents& out) {
    // Each open unit gets its own event, in the map's key order. The overall event follows once if
    // at least one unit is open.
    for (const auto& [adUnitID, count] : adUnitCounts_) {
        logAdUnitExposureEventOnSerialQueueWithID(adUnitID, endTime, screenParameters, out);
    }
    if (!adUnitCounts_.empty()) logAdExposureEventOnSerialQueueWithEndTime(endTime, screenParameters, out);
    // Start times are reset even for spans that were not logged (too short, reporting off, app
    // inactive). That time is dropped rather than added to the next span.
    updateStartTimesOnSerialQueue(endTime);
}

// With no open unit this returns early and leaves the overall start alone; the next begin sets it.
void APMAdExposureReporter::updateStartTimesOnSerialQueue(double time) {
    if (adUnitCounts_.empty()) return;
    for (auto& [adUnitID, start] : adUnitStartTimes_) start = time;
    adExposureStartTime_ = time;
}

void APMAdExposureReporter::logAdUnitExposureEventOnSerialQueueWithID(const std::string& adUnitID, double endTime,
                                                                     const APMParameters& screenParameters,
                                                                     APMPendingEvents& out) {
    auto log = monitor();
    // The checks run in this order: reporting, empty ID, app active, duration. The first failing
    // check decides which reason is logged.
    if (!isReportingEnabled()) {
        log->logWithLevel(kLevelWarningLow, 1007, "Ad unit exposure not logged. Reporting is disabled.");
        return;
    }
    if (adUnitID.empty()) {
        log->logWithLevel(kLevelWarningLow, 1008, "Ad unit exposure not logged. Received empty ad unit ID");
        return;
    }
    if (!isAppActive()) {
        log->logWithLevel(kLevelVerbose, 1011, "Ad unit exposure not logged. App is not active.");
        return;
    }
    // Seconds of uptime become milliseconds truncated toward zero. For example, 0.9996 s becomes
    // 999 ms, which is under the limit and is not logged.
    const auto milliseconds = static_cast<std::int64_t>((endTime - adUnitStartTimes_[adUnitID]) * 1000.0);
    if (milliseconds < kMinLoggedMilliseconds) {
        log->logWithLevel(kLevelVerbose, 1009, "Ad unit exposure not logged. Exposure time was less than 1 sec");
        return;
    }
    // The screen parameters are copied first, so the ad unit and time entries overwrite any screen
    // entries of the same name.
    APMParameters parameters = screenParameters;
    parameters.insert_or_assign(kAdUnitIDParameter, *APMValue::initWithString(rt::Value(adUnitID)));
    parameters.insert_or_assign(kExposureTimeParameter, APMValue::initWithInt64(milliseconds));
    out.logInternalEvent(kOriginAdLibrary, kAdUnitExposureEventName, std::move(parameters));
}

void APMAdExposureReporter::logAdExposureEventOnSerialQueueWithEndTime(double endTime,
                                                                      const APMParameters& screenParameters,
                                                                      APMPendingEvents& out) {
    auto log = monitor();
    if (!isReportingEnabled()) {
        log->logWithLevel(kLevelWarningLow, 1005, "Ad exposure not logged. Reporting is disabled.");
        return;
    }
    if (!isAppActive()) {
        log->logWithLevel(kLevelVerbose, 1010, "Ad exposure not logged. App is not active.");
        return;
    }
    // Measured from the overall start, which is the first unit's begin or the last cut, whichever
    // is later.
    const auto milliseconds = static_cast<std::int64_t>((endTime - adExposureStartTime_) * 1000.0);
    if (milliseconds < kMinLoggedMilliseconds) {
        log->logWithLevel(kLevelVerbose, 1006, "Ad exposure not logged. Exposure time was less than 1 sec");
        return;
    }
    APMParameters parameters = screenParameters;
    parameters.insert_or_assign(kExposureTimeParameter, APMValue::initWithInt64(milliseconds));
    out.logInternalEvent(kOriginAdLibrary, kAdExposureEventName, std::move(parameters));
}
