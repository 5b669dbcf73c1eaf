/*
 * Keeps session boundaries and engagement time for the app. A session expires when the wall-clock
 * gap since the persisted last activity exceeds the timeout; starting one bumps the persisted
 * session number and logs a start event keyed by the clock second. Engagement is measured in
 * uptime from two start marks, and remote config picks which one counts. State changes happen
 * under mutex_, while events and front-end calls are collected in APMPendingEvents and run only
 * after the lock is released. A main-queue timer reports engagement periodically, and the app's
 * activation, resignation and screen changes reset, report or cancel it.
 */
#include "analytics/engine/APMSessionReporter.h"

#include <cmath>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/engine/APMAnalyticsFrontEnd.h"
#include "analytics/engine/APMEngineFactory.h"
#include "analytics/engine/APMEvent.h"
#include "analytics/engine/APMMeasurement.h"
#include "analytics/engine/APMPendingEvents.h"
#include "analytics/engine/APMScreen.h"
#include "analytics/engine/APMScreenViewReporter.h"
#include "analytics/foundation/APMAlarm.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "analytics/foundation/APMReservedNames.h"
#include "runtime/Runtime.h"

namespace {

// Logged on resignation only when remote config enables the app-backgrounded event.
constexpr const char* kAppBackgroundEventName = "_ab";
constexpr const char* kSessionIDName = "_sid";
constexpr const char* kSessionNumberName = "_sno";
constexpr const char* kAppInBackgroundParameter = "_aib";

using Maker = APMEngineFactory<APMSessionReporter, APMSessionReporter, std::shared_ptr<APMPersistedConfig>>;

std::shared_ptr<APMRemoteConfig> remoteConfig() { return APMMeasurement::remoteConfig(); }

// Reads the shared screen-view reporter's flag, which the session decisions below all depend on.
bool isAppActive() { return APMScreenViewReporter::sharedInstance()->isAppActive(); }

void note(std::int64_t level, std::int64_t code, const char* message) {
    APMCurrentMonitor()->logWithLevel(level, code, message);
}

// Seconds to whole milliseconds, truncated.
std::int64_t millisecondsOf(double seconds) { return static_cast<std::int64_t>(seconds * 1000.0); }

}  // namespace

APMSessionReporter::APMSessionReporter(std::shared_ptr<APMPersistedConfig> persistedConfig)
    : persistedConfig_(std::move(persistedConfig)),
      // The main queue lives as long as the runtime, which outlives the
      // reporter: it is held without being owned.
      mainQueue_(std::shared_ptr<rt::Queue>(), &rt::Runtime::current().main()) {
    // Created on the main queue, so its firings and every arm or cancel run there.
    userEngagementTimer_ = std::shared_ptr<APMAlarm>(APMAlarm::initWithDispatchQueue(mainQueue_, kEngagementTimerName));
    // Starts from the remote default until setTimeoutSessionInterval replaces it.
    timeoutSessionInterval_ = remoteConfig()->sessionDefaultTimeoutInterval();
    // Both engagement marks start at creation, so the first report covers time since the reporter
    // existed.
    engagementStartUptime_ = currentUptime();
    freerideEngagementStartUptime_ = engagementStartUptime_;
}

APMSessionReporter::~APMSessionReporter() {
    // The timer is cancelled, and let go, on the main queue where it fires.
    if (userEngagementTimer_) mainQueue_->async([timer = std::move(userEngagementTimer_)] { timer->cancel(); });
}

std::shared_ptr<APMSessionReporter> APMSessionReporter::initWithPersistedConfig(
    std::shared_ptr<APMPersistedConfig> config) {
    // Built through the engine factory, so a factory passed to installFactory decides what is
    // returned.
    return Maker::make(std::move(config));
}

void APMSessionReporter::installFactory(Factory factory) { Maker::install(std::move(factory)); }

// Uptime is used for engagement durations; clock time is what gets stored and compared as session
// activity.
double APMSessionReporter::currentUptime() { return rt::Runtime::current().clock().uptime(); }

double APMSessionReporter::currentClockTime() { return rt::Runtime::current().clock().now(); }

// Reporting and the timeout.

void APMSessionReporter::setReportingEnabled(bool enabled) {
    Lock lock(mutex_);
    reportingEnabled_ = enabled;
    // Disabling cancels the timer; enabling while active arms it only when idle, so a running
    // countdown is not restarted.
    if (!enabled) {
        cancelUserEngagementTimerLocked();
    } else if (isAppActive()) {
        rescheduleUserEngagementTimerIfIdleLocked();
    }
}

bool APMSessionReporter::isReportingEnabled() const {
    Lock lock(mutex_);
    return reportingEnabled_;
}

void APMSessionReporter::setTimeoutSessionInterval(double interval) {
    // NaN is no duration either; it would make every session last forever.
    if (interval < 0 || std::isnan(interval)) {
        note(kLevelWarning, 33001, "Received negative timeout session duration. Setting to 0.0 instead.");
        // With a timeout of 0, any nonzero gap since the last activity expires the session.
        interval = 0.0;
    }
    Lock lock(mutex_);
    timeoutSessionInterval_ = interval;
}

double APMSessionReporter::timeoutSessionInterval() const {
    Lock lock(mutex_);
    return timeoutSessionInterval_;
}

// Sessions.

bool APMSessionReporter::isSessionExpiredLocked() const {
    // fabs treats a clock moved backwards like time passed. With a timeout of 1800 s, a gap of
    // 1000 s keeps the session; 2000 s expires it.
    return std::fabs(currentClockTime() - persistedConfig_->lastSessionActivityClockTime()) > timeoutSessionInterval_;
}

bool APMSessionReporter::isSessionExpired() const {
    Lock lock(mutex_);
    return isSessionExpiredLocked();
}

bool APMSessionReporter::shouldStartNewSession() const {
    // An inactive app never starts a session, however long the gap.
    if (!isAppActive()) return false;
    return isSessionExpired();
}

bool APMSessionReporter::extendSession() {
    Lock lock(mutex_);
    // An expired session is not revived; the caller must start a new one instead.
    if (isSessionExpiredLocked()) return false;
    persistedConfig_->setLastSessionActivityClockTime(currentClockTime());
    return true;
}

std::optional<APMUserAttribute> APMSessionReporter::sessionIDPropertyWithTimestamp(double timestamp) const {
    // The session ID is the timestamp truncated to whole seconds, e.g. 1234.9 gives 1234.
    return APMUserAttribute::initWithOrigin(kOriginAuto, kSessionIDName,
                                            APMValue::initWithInt64(static_cast<std::int64_t>(timestamp)), timestamp);
}

std::optional<APMUserAttribute> APMSessionReporter::sessionNumberProperty() const {
    return APMUserAttribute::initWithOrigin(kOriginAuto, kSessionNumberName,
                                            APMValue::initWithInt64(persistedConfig_->sessionNumber()),
                                            currentClockTime());
}

void APMSessionReporter::updatePropertiesForNewSessionStartLocked() {
    // The number is bumped before the start event reads it, so the first session logged is the
    // stored number plus one.
    persistedConfig_->setSessionNumber(persistedConfig_->sessionNumber() + 1);
    persistedConfig_->setLastSessionActivityClockTime(currentClockTime());
}

void APMSessionReporter::updatePropertiesForNewSessionStart() {
    Lock lock(mutex_);
    updatePropertiesForNewSessionStartLocked();
}

void APMSessionReporter::setSessionID(std::optional<std::int64_t> sessionID,
                                      std::optional<std::int64_t> sessionNumber) {
    auto frontEnd = APMAnalyticsFrontEnd::current();
    auto valueOf = [](std::optional<std::int64_t> number) -> std::optional<rt::Value> {
        if (!number) return std::nullopt;
        return rt::Value(static_cast<long long>(*number));
    };
    frontEnd->setInternalUserProperty(valueOf(sessionID), kSessionIDName, kOriginAuto);
    frontEnd->setInternalUserProperty(valueOf(sessionNumber), kSessionNumberName, kOriginAuto);
}

void APMSessionReporter::logSessionStartEventLocked(APMPendingEvents& out) {
    if (!isAppActive()) {
        note(kLevelDebug, 33005, "Session start event not logged. Application is not active");
        return;
    }
    if (!reportingEnabled_) return;
    updatePropertiesForNewSessionStartLocked();
    // The same clock second serves as the session ID in both the user property and the event.
    const auto sessionID = static_cast<std::int64_t>(currentClockTime());
    const std::int64_t sessionNumber = persistedConfig_->sessionNumber();
    // Deferred into out so the front end is called only after the lock is released.
    out.add([weak = weak_from_this(), sessionID, sessionNumber] {
        if (auto self = weak.lock()) self->setSessionID(sessionID, sessionNumber);
    });
    out.logInternalEvent(kOriginAuto, kSessionStartEventName,
                         {{kSessionIDName, APMValue::initWithInt64(sessionID)},
                          {kSessionNumberName, APMValue::initWithInt64(sessionNumber)}});
}

void APMSessionReporter::logSessionStartEvent() {
    APMPendingEvents out;
    {
        Lock lock(mutex_);
        logSessionStartEventLocked(out);
    }
    out.run();
}

// Engagement.

double APMSessionReporter::incurredEngagementTimeLocked() const {
    const double start =
        remoteConfig()->efficientEngagementReportingEnabled() ? freerideEngagementStartUptime_ : engagementStartUptime_;
    const double incurred = currentUptime() - start;
    // Clamped because a mark later than the current uptime would report negative time.
    if (incurred < 0) {
        note(kLevelWarningHigh, 33004, "Incurred engagement time is negative. Setting to 0.0 instead");
        return 0.0;
    }
    return incurred;
}

double APMSessionReporter::incurredEngagementTime() const {
    Lock lock(mutex_);
    return incurredEngagementTimeLocked();
}

std::int64_t APMSessionReporter::logEngagementEventLocked(const APMScreen* screen, bool isRedundant,
                                                          APMPendingEvents& out) {
    // When inactive, returns 0 without resetting marks, stamping activity or touching the timer.
    if (!isAppActive()) {
        note(kLevelDebug, 33006, "User engagement event not logged. Application is not active");
        return 0;
    }
    const auto config = remoteConfig();
    const bool efficient = config->efficientEngagementReportingEnabled();
    std::int64_t milliseconds = 0;
    // With reporting disabled, nothing is logged, but the marks, the activity time and the timer
    // are still reset below and 0 is returned.
    if (reportingEnabled_) {
        // Capped at kMaxEngagementSeconds, then truncated: 12.3456 s becomes 12345 ms.
        milliseconds = millisecondsOf(std::min(incurredEngagementTimeLocked(), kMaxEngagementSeconds));
        APMParameters parameters{{kEngagementTimeParameter, APMValue::initWithInt64(milliseconds)}};
        if (screen) {
            for (auto& [name, value] : APMScreenParameters(*screen)) parameters.insert_or_assign(name, value);
        }
        // Marks a report that repeats time already counted from the freeride mark.
        if (efficient && isRedundant) parameters.insert_or_assign(kFreerideParameter, APMValue::initWithInt64(1));
        out.logInternalEvent(kOriginAuto, kEngagementEventName, std::move(parameters));
    }
    const double now = currentUptime();
    engagementStartUptime_ = now;
    // A redundant report leaves the freeride mark alone, so freeride time keeps growing across
    // redundant reports.
    if (efficient && !isRedundant) freerideEngagementStartUptime_ = now;
    // Reporting engagement counts as session activity and pushes back expiry.
    persistedConfig_->setLastSessionActivityClockTime(currentClockTime());
    rescheduleUserEngagementTimerLocked();
    return milliseconds;
}

std::int64_t APMSessionReporter::logEngagementEventAndReturnTimeWithScreen(const APMScreen* screen,
                                                                           bool isRedundant) {
    APMPendingEvents out;
    std::int64_t milliseconds = 0;
    {
        Lock lock(mutex_);
        milliseconds = logEngagementEventLocked(screen, isRedundant, out);
    }
    out.run();
    return milliseconds;
}

void APMSessionReporter::logUserEngagementEvent() { logEngagementEventAndReturnTimeWithScreen(nullptr, false); }

std::int64_t APMSessionReporter::cutFreerideEngagementTimeMillisLocked() {
    // Returns 0 without efficient reporting. Unlike the engagement event, the time is not capped,
    // and the freeride mark restarts from now.
    if (!remoteConfig()->efficientEngagementReportingEnabled()) return 0;
    const std::int64_t milliseconds = millisecondsOf(incurredEngagementTimeLocked());
    freerideEngagementStartUptime_ = currentUptime();
    return milliseconds;
}

std::int64_t APMSessionReporter::cutFreerideEngagementTimeMillis() {
    Lock lock(mutex_);
    return cutFreerideEngagementTimeMillisLocked();
}

void APMSessionReporter::logAppBackgroundEventLocked(std::int64_t milliseconds, APMPendingEvents& out) {
    const auto config = remoteConfig();
    if (!reportingEnabled_ || !config->appBackgroundedEventEnabled()) return;
    if (!isAppActive()) {
        note(kLevelDebug, 33008, "App backgrounded event not logged. Application is not active");
        return;
    }
    APMParameters parameters;
    // Engagement rides on "_ab" only under efficient reporting and only when at least 1 ms was
    // cut.
    if (config->efficientEngagementReportingEnabled() && milliseconds >= 1) {
        parameters.insert_or_assign(kEngagementTimeParameter, APMValue::initWithInt64(milliseconds));
    }
    out.logInternalEvent(kOriginAuto, kAppBackgroundEventName, std::move(parameters));
}

void APMSessionReporter::logAppBackgroundEvent(std::int64_t milliseconds) {
    APMPendingEvents out;
    {
        Lock lock(mutex_);
        logAppBackgroundEventLocked(milliseconds, out);
    }
    out.run();
}

// The engagement timer, only ever touched on the main queue. The decisions
// are made under the lock and queued in that order, so a cancel decided
// after a reschedule also runs after it.

void APMSessionReporter::rescheduleUserEngagementTimerLocked() { armUserEngagementTimerLocked(false); }

void APMSessionReporter::rescheduleUserEngagementTimerIfIdleLocked() { armUserEngagementTimerLocked(true); }

void APMSessionReporter::armUserEngagementTimerLocked(bool onlyWhenIdle) {
    const double interval = remoteConfig()->sessionEventUserEngagementInterval();
    // A timer of no interval would report engagement in an endless loop.
    if (!(interval > 0)) return;
    // The timer is captured by value, so a queued block still has it after the destructor moves
    // the member away.
    mainQueue_->async([timer = userEngagementTimer_, weak = weak_from_this(), interval, onlyWhenIdle] {
        // When only idle arming was asked for, a pending countdown is left as it is.
        if (onlyWhenIdle && timer->scheduledTimestamp()) return;
        timer->runAfterDelay(interval, [weak] {
            // Posted before the reporter is checked, so the notification fires even after the
            // reporter is gone.
            rt::Runtime::current().notificationCenter().post(kEngagementTimerDidFireNotification);
            if (auto self = weak.lock()) self->logUserEngagementEvent();
        });
    });
}

void APMSessionReporter::cancelUserEngagementTimerLocked() {
    mainQueue_->async([timer = userEngagementTimer_] { timer->cancel(); });
}

void APMSessionReporter::rescheduleUserEngagementTimer() {
    Lock lock(mutex_);
    rescheduleUserEngagementTimerLocked();
}

// The app's lifecycle, forwarded by the screen-view reporter.

void APMSessionReporter::handleAppDidBecomeActive() {
    APMPendingEvents out;
    {
        Lock lock(mutex_);
        // Both marks restart on activation, so time spent inactive is never counted as engagement.
        const double now = currentUptime();
        engagementStartUptime_ = now;
        freerideEngagementStartUptime_ = now;
        rescheduleUserEngagementTimerLocked();
        if (isAppActive() && isSessionExpiredLocked() && reportingEnabled_) {
            // The session properties are cleared before the start event sets them again; out runs
            // its steps in the order they were added.
            out.add([weak = weak_from_this()] {
                if (auto self = weak.lock()) self->setSessionID(std::nullopt, std::nullopt);
            });
            logSessionStartEventLocked(out);
        }
    }
    out.run();
}

void APMSessionReporter::handleAppWillResignActiveWithScreen(const APMScreen* screen) {
    APMPendingEvents out;
    {
        Lock lock(mutex_);
        const auto config = remoteConfig();
        const bool backgrounded = config->appBackgroundedEventEnabled();
        std::int64_t milliseconds = 0;
        // When the backgrounded event removes redundant engagement, no engagement event is logged;
        // the freeride time is cut and carried by "_ab" instead.
        if (backgrounded && config->redundantEngagementRemovalEnabled()) {
            milliseconds = cutFreerideEngagementTimeMillisLocked();
        } else {
            // The engagement is marked redundant exactly when an "_ab" event follows it.
            milliseconds = logEngagementEventLocked(screen, backgrounded, out);
        }
        logAppBackgroundEventLocked(milliseconds, out);
        // Queued after any rearm done by the engagement report, so the cancel runs last on the
        // main queue.
        cancelUserEngagementTimerLocked();
    }
    out.run();
}

void APMSessionReporter::handleScreenDidChangeFromScreen(const APMScreen* previousScreen, const APMScreen*) {
    APMPendingEvents out;
    {
        Lock lock(mutex_);
        // Short screen visits and the first screen report nothing; out is still empty, so
        // returning skips nothing.
        if (incurredEngagementTimeLocked() < kMinScreenEngagementSeconds || !previousScreen) return;
        const auto config = remoteConfig();
        const bool efficient = config->efficientEngagementReportingEnabled();
        // Under efficient reporting with redundant removal, screen changes add no engagement
        // events.
        if (efficient && config->redundantEngagementRemovalEnabled()) return;
        logEngagementEventLocked(previousScreen, efficient, out);
    }
    out.run();
}

std::shared_ptr<APMEvent> APMSessionStartEvent(std::int64_t sessionNumber, bool appInBackground, double timestamp) {
    APMParameters parameters{{kSessionIDName, APMValue::initWithInt64(static_cast<std::int64_t>(timestamp))},
                             {kSessionNumberName, APMValue::initWithInt64(sessionNumber)}};
    if (appInBackground) {
        // A session started in the background is flagged and carries no screen parameters.
        parameters.insert_or_assign(kAppInBackgroundParameter, APMValue::initWithInt64(1));
    } else {
        for (const auto& [name, value] : APMScreenViewReporter::sharedInstance()->screenParameters()) {
            // Current-screen values that do not convert are left out of the event.
            if (auto converted = APMValue::valueFromObject(value)) parameters.insert_or_assign(name, *converted);
        }
    }
    return APMEvent::initWithOrigin(kOriginAuto, false, kSessionStartEventName, timestamp, 0, parameters);
}
