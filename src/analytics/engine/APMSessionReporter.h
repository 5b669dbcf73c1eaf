#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "analytics/storage/APMUserAttribute.h"

class APMAlarm;
class APMEvent;
class APMPendingEvents;
class APMPersistedConfig;
class APMScreen;

namespace rt {
class Queue;
}

// Sessions and engagement: decides when a session has expired, starts a new
// one when the app becomes active, measures engagement on the uptime clock
// and reports "_s", "_e" and "_ab", and keeps the session properties "_sid"
// and "_sno". The controller makes one and asks it about the session from
// its worker queue; the screen-view reporter forwards the app's activation,
// resignation and screen changes from the main thread and its own queue; the
// engagement timer fires on the main queue. One lock guards the reporter's
// fields and the read-modify-write of the persisted session number, and the
// timer is touched only on the main queue; events leave after the lock is
// let go.
class APMSessionReporter : public std::enable_shared_from_this<APMSessionReporter> {
public:
    static constexpr const char* kEngagementTimerDidFireNotification = "kAPMSessionReporterEngagementTimerDidFire";
    static constexpr const char* kEngagementTimerName = "Engagement timer";
    // Longest engagement one "_e" reports.
    static constexpr double kMaxEngagementSeconds = 3600.0;
    // A screen change reports engagement only after this much of it.
    static constexpr double kMinScreenEngagementSeconds = 1.0;

    explicit APMSessionReporter(std::shared_ptr<APMPersistedConfig> persistedConfig);
    virtual ~APMSessionReporter();
    APMSessionReporter(const APMSessionReporter&) = delete;
    APMSessionReporter& operator=(const APMSessionReporter&) = delete;

    // The controller's maker; tests install another.
    static std::shared_ptr<APMSessionReporter> initWithPersistedConfig(std::shared_ptr<APMPersistedConfig> config);
    using Factory = std::function<std::shared_ptr<APMSessionReporter>(std::shared_ptr<APMPersistedConfig>)>;
    static void installFactory(Factory factory);

    virtual void setReportingEnabled(bool enabled);
    virtual bool isReportingEnabled() const;
    // Seconds of inactivity after which a session has expired; a negative
    // value is stored as 0.
    virtual void setTimeoutSessionInterval(double interval);
    double timeoutSessionInterval() const;
    virtual bool isSessionExpired() const;
    bool shouldStartNewSession() const;
    // NO when the session has expired; otherwise marks it active now.
    virtual bool extendSession();

    std::optional<APMUserAttribute> sessionIDPropertyWithTimestamp(double timestamp) const;
    std::optional<APMUserAttribute> sessionNumberProperty() const;

    void logSessionStartEvent();
    void logUserEngagementEvent();
    // The engagement milliseconds reported ("_e"), 0 when none.
    std::int64_t logEngagementEventAndReturnTimeWithScreen(const APMScreen* screen, bool isRedundant);
    void logAppBackgroundEvent(std::int64_t milliseconds);
    void handleAppDidBecomeActive();
    void handleAppWillResignActiveWithScreen(const APMScreen* screen);
    void handleScreenDidChangeFromScreen(const APMScreen* previousScreen, const APMScreen* newScreen);
    void rescheduleUserEngagementTimer();
    // Seconds of engagement not reported yet, never negative.
    double incurredEngagementTime() const;
    std::int64_t cutFreerideEngagementTimeMillis();
    void updatePropertiesForNewSessionStart();
    // Sets (or, with nothing, removes) "_sid" and "_sno" through the front end.
    void setSessionID(std::optional<std::int64_t> sessionID, std::optional<std::int64_t> sessionNumber);

    // Seconds since boot, and seconds since 1970, of the runtime's clock.
    static double currentUptime();
    static double currentClockTime();

private:
    using Lock = std::unique_lock<std::mutex>;
    bool isSessionExpiredLocked() const;
    double incurredEngagementTimeLocked() const;
    std::int64_t logEngagementEventLocked(const APMScreen* screen, bool isRedundant, APMPendingEvents& out);
    void logSessionStartEventLocked(APMPendingEvents& out);
    void logAppBackgroundEventLocked(std::int64_t milliseconds, APMPendingEvents& out);
    std::int64_t cutFreerideEngagementTimeMillisLocked();
    void updatePropertiesForNewSessionStartLocked();
    // Timer work, queued on the main queue in the order it was decided.
    void rescheduleUserEngagementTimerLocked();
    void cancelUserEngagementTimerLocked();
    void rescheduleUserEngagementTimerIfIdleLocked();
    void armUserEngagementTimerLocked(bool onlyWhenIdle);

    std::shared_ptr<APMPersistedConfig> persistedConfig_;
    std::shared_ptr<APMAlarm> userEngagementTimer_;
    std::shared_ptr<rt::Queue> mainQueue_;
    mutable std::mutex mutex_;
    double engagementStartUptime_ = 0;
    double freerideEngagementStartUptime_ = 0;
    bool reportingEnabled_ = false;
    double timeoutSessionInterval_ = 0;
};

// The session-start event "_s" the controller writes itself: "_sid" = the
// timestamp in whole seconds, "_sno" = the session number, and "_aib" = 1 in
// the background or else the current screen's parameters.
std::shared_ptr<APMEvent> APMSessionStartEvent(std::int64_t sessionNumber, bool appInBackground, double timestamp);
