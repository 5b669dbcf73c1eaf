#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "analytics/foundation/APMValue.h"
#include "runtime/NotificationCenter.h"
#include "runtime/Value.h"

class APMMeasurement;

// The controller's deep links and campaigns: links the app is opened with,
// turned into campaign events on the worker queue; the deferred deep link
// asked of the advertising service once per install; and a link the app was
// launched with before the SDK started.
class APMMeasurementDeepLinks {
public:
    virtual ~APMMeasurementDeepLinks() = default;

    virtual bool shouldAllowRequestDeferredDeepLink(APMMeasurement& measurement) = 0;
    virtual void requestDeferredDeepLink(APMMeasurement& measurement) = 0;
    // Runs without a controller: the link may arrive before there is one.
    virtual void handleStoredURLAfterAppLaunchWithNotification(const rt::Notification& notification) = 0;
    // A link the app was opened with after its first open, with the time it
    // arrived in seconds since 1970. Never called on the worker queue.
    virtual void handleNonFirstOpenEventURL(APMMeasurement& /*measurement*/, const std::string& /*url*/,
                                            double /*eventTimestampInSeconds*/) {}
    // A link with its click time (milliseconds since 1970), if known; the
    // campaign is reported on the worker queue.
    virtual void handleOpenURL(APMMeasurement& /*measurement*/, const std::string& /*url*/,
                               std::optional<std::int64_t> /*clickTimestampInMs*/,
                               double /*eventTimestampInSeconds*/) {}
    // The campaign report itself, on the worker queue. Text extras join the
    // link's query, number extras join the event's parameters.
    virtual void handleOpenURLOnWorkerQueue(APMMeasurement& /*measurement*/, const std::string& /*url*/,
                                            std::optional<std::int64_t> /*clickTimestampInMs*/,
                                            double /*eventTimestampInSeconds*/,
                                            const rt::Value::Dictionary& /*extraParameters*/) {}
    // The link a browsing user activity carries.
    virtual std::optional<std::string> deepLinkFromUserActivity(const rt::Value& /*userActivity*/) {
        return std::nullopt;
    }

    // One per runtime: the installed implementation, or the engine's own
    // (APMMeasurementDeepLinking).
    static void install(std::shared_ptr<APMMeasurementDeepLinks> implementation);
    static std::shared_ptr<APMMeasurementDeepLinks> current();
};
