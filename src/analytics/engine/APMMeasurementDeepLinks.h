#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "analytics/storage/APMValue.h"
#include "runtime/NotificationCenter.h"

class APMMeasurement;

// The controller's deep links and campaigns: the deferred deep link asked of
// the service once per install, and a link the app was opened with before
// the SDK started.
class APMMeasurementDeepLinks {
public:
    virtual ~APMMeasurementDeepLinks() = default;

    virtual bool shouldAllowRequestDeferredDeepLink(APMMeasurement& measurement) = 0;
    virtual void requestDeferredDeepLink(APMMeasurement& measurement) = 0;
    // Runs without a controller: the link may arrive before there is one.
    virtual void handleStoredURLAfterAppLaunchWithNotification(const rt::Notification& notification) = 0;
    // A link the app was opened with after its first open, with the time it
    // arrived in seconds since 1970; the stand-in drops it.
    virtual void handleNonFirstOpenEventURL(APMMeasurement& /*measurement*/, const std::string& /*url*/,
                                            double /*eventTimestampInSeconds*/) {}
    // A campaign link handled on the worker queue: the link (nothing when
    // there is none to follow), the click time in milliseconds when known,
    // the time the link arrived in seconds since 1970 and parameters added
    // to the campaign event; the stand-in drops it.
    virtual void handleOpenURLOnWorkerQueue(APMMeasurement& /*measurement*/, const std::optional<std::string>& /*url*/,
                                            std::optional<std::int64_t> /*clickTimestampInMs*/,
                                            double /*eventTimestampInSeconds*/,
                                            const APMParameters& /*extraParameters*/) {}
    // The link a user activity carries; nothing for the stand-in.
    virtual std::optional<std::string> deepLinkFromUserActivity(const rt::Value& /*userActivity*/) {
        return std::nullopt;
    }

    // One per runtime: the installed implementation, or a stand-in that
    // does nothing and answers NO.
    static void install(std::shared_ptr<APMMeasurementDeepLinks> implementation);
    static std::shared_ptr<APMMeasurementDeepLinks> current();
};
