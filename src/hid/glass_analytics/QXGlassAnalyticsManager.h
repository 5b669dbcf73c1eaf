#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/NotificationCenter.h"

// Reports the glasses' own usage counters to the maker's application service.
// After the glasses connect it reads their host time (the time of the last
// accepted report); when that lies at least 2 s in the past it reads both
// counter sets, posts them to "/api/v1/alog" and, once the service accepted
// the report, writes the current time back into the glasses. Main queue only.
class QXGlassAnalyticsManager : public std::enable_shared_from_this<QXGlassAnalyticsManager> {
public:
    static constexpr double kReadHostTimeDelay = 3.0;
    // A report younger than this is not repeated.
    static constexpr std::int64_t kMinimumReportInterval = 2;
    static constexpr double kReportTimeout = 10.0;
    // Sent when the link knows no product ID.
    static constexpr std::int64_t kDefaultProductID = 0x1011;
    static constexpr const char* kReportPath = "/api/v1/alog";
    // Posted by no part of this program; observed as the reset of the
    // report time.
    static constexpr const char* QXBLEDisconnectedNotification = "QXBLEDisconnectedNotification";

    // Made on first use; making it registers its two permanent observers.
    static std::shared_ptr<QXGlassAnalyticsManager> shared();

    QXGlassAnalyticsManager() = default;
    ~QXGlassAnalyticsManager();
    QXGlassAnalyticsManager(const QXGlassAnalyticsManager&) = delete;
    QXGlassAnalyticsManager& operator=(const QXGlassAnalyticsManager&) = delete;

    // Reads the glasses' host time on the main queue 3 s from now.
    static void scheduleReadHostTime();
    // Starts a collection cycle when the last report is old enough and no
    // cycle is running.
    void requestUsageData();
    void sendReport(const std::vector<std::int64_t>& useTime, const std::vector<std::int64_t>& clickData);

    // The observer of the collecting cycle; none between cycles.
    rt::ObserverToken token;
    // Unix seconds of the last report as last known.
    std::int64_t gaLastReportTimestamp = 0;

    // True from the counter requests until the report's answer (or the
    // glasses' detach, while still collecting).
    bool cycleRunning() const { return static_cast<bool>(token) || reportInFlight_; }

private:
    void addPermanentObservers();
    void onCollect(const rt::Notification& notification);
    void endCollecting();
    static std::int64_t nowSeconds();

    std::vector<rt::ObserverToken> permanent_;
    std::vector<std::int64_t> useTimes_;
    std::vector<std::int64_t> clickData_;
    bool reportInFlight_ = false;
    std::once_flag observersOnce_;
};
