/*
 * Passes experiment logging to whichever monitor is current, looking up APMCurrentMonitor() on
 * every call. A monitor installed after start-up therefore gets every later line, and nothing is
 * buffered or filtered here. The overloads differ only in how many contexts go with the message;
 * the rt::Value form serves logFlagRefusal.
 */
#include "analytics/interface/APMEMonitor.h"

#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMLogging.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "runtime/Runtime.h"

// Kept in the runtime's shared store rather than a static, so each runtime has its own instance.
std::shared_ptr<APMEMonitor> APMEMonitor::shared() { return rt::Runtime::current().shared<APMEMonitor>(); }

void APMEMonitor::logWithLevel(std::int64_t level, std::int64_t messageCode, const std::string& message) {
    APMCurrentMonitor()->logWithLevel(level, messageCode, message);
}

void APMEMonitor::logWithLevel(std::int64_t level, std::int64_t messageCode, const std::string& message,
                               const APMLogContext& context) {
    APMCurrentMonitor()->logWithLevel(level, messageCode, message, context);
}

void APMEMonitor::logWithLevel(std::int64_t level, std::int64_t messageCode, const std::string& message,
                               const APMLogContext& context1, const APMLogContext& context2) {
    APMCurrentMonitor()->logWithLevel(level, messageCode, message, context1, context2);
}

void APMEMonitor::logWithLevel(std::int64_t level, std::int64_t messageCode, const std::string& message,
                               const APMLogContext& context1, const APMLogContext& context2,
                               const APMLogContext& context3) {
    APMCurrentMonitor()->logWithLevel(level, messageCode, message, context1, context2, context3);
}

void APMEMonitor::logWithLevel(int level, std::int64_t messageCode, std::string_view message,
                               const rt::Value& context) {
    // The raw value is first turned into its logging description and wrapped as one context, and
    // the view is copied into the string the monitor's signature takes.
    APMCurrentMonitor()->logWithLevel(level, messageCode, std::string(message), APMLogContext(APMDescriptionForLogging(context)));
}

void APMEMonitor::logFlagRefusal(std::int64_t messageCode, std::string_view message, const rt::Value& context) {
    // Refusals always go out at critical level, whatever level other lines use.
    logWithLevel(static_cast<int>(kLevelCritical), messageCode, message, context);
}

void APMEMonitor::clearMonitoringData() { APMCurrentMonitor()->clearMonitoringData(); }
