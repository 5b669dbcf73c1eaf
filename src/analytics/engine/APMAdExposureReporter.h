#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analytics/foundation/APMValue.h"
#include "runtime/NotificationCenter.h"

class APMPendingEvents;
class APMScreen;

namespace rt {
class Queue;
}

// How long ad units are shown: an in-process ad library begins and ends the
// exposure of ad units; the reporter logs "_xu" per ad unit and "_xa" for the
// time at least one was shown (origin "am", "_xt" in milliseconds, with the
// screen's parameters). Exposure is cut at every screen change, engagement
// timer tick and resignation of the app; pieces under one second are not
// logged. The counts and start times live on the reporter's own queue; times
// are seconds of uptime.
class APMAdExposureReporter : public std::enable_shared_from_this<APMAdExposureReporter> {
public:
    static constexpr const char* kQueueLabel = "APMAdExposureReporter";
    static constexpr std::size_t kMaxAdUnits = 100;
    // Shorter pieces, in milliseconds, are not logged.
    static constexpr std::int64_t kMinLoggedMilliseconds = 1000;

    APMAdExposureReporter();
    ~APMAdExposureReporter();
    APMAdExposureReporter(const APMAdExposureReporter&) = delete;
    APMAdExposureReporter& operator=(const APMAdExposureReporter&) = delete;

    static std::shared_ptr<APMAdExposureReporter> sharedInstance();

    bool isReportingEnabled() const { return reportingEnabled_.load(); }
    void setReportingEnabled(bool enabled) { reportingEnabled_.store(enabled); }

    // From any thread but the reporter's queue.
    void beginAdUnitExposure(const std::string& adUnitID);
    void endAdUnitExposure(const std::string& adUnitID);
    void logExposureEventsWithScreenParameters(const APMParameters& screenParameters);
    void handleScreenDidChangeFromScreen(const APMScreen* previousScreen, const APMScreen* newScreen);
    void handleEngagementTimer();
    void handleAppDidBecomeActive();
    void handleAppWillResignActiveWithScreen(const APMScreen* screen);

    // Seconds since boot of the runtime's clock.
    static double currentTime();

private:
    // On the reporter's queue; the events go out once the queue is left.
    void logExposureEventsOnSerialQueueWithEndTime(double endTime, const APMParameters& screenParameters,
                                                   APMPendingEvents& out);
    void logAdUnitExposureEventOnSerialQueueWithID(const std::string& adUnitID, double endTime,
                                                   const APMParameters& screenParameters, APMPendingEvents& out);
    void logAdExposureEventOnSerialQueueWithEndTime(double endTime, const APMParameters& screenParameters,
                                                    APMPendingEvents& out);
    void updateStartTimesOnSerialQueue(double time);
    // Runs the block on the queue and waits, then logs what it decided.
    void runOnQueue(const std::function<void(APMPendingEvents&)>& block);

    std::map<std::string, std::int64_t> adUnitCounts_;
    std::map<std::string, double> adUnitStartTimes_;
    double adExposureStartTime_ = 0;
    std::shared_ptr<rt::Queue> queue_;
    std::atomic<bool> reportingEnabled_{true};
    std::vector<rt::ObserverToken> observers_;
};
