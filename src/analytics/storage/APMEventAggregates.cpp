#include "analytics/storage/APMEventAggregates.h"

#include <limits>

#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "analytics/storage/APMRecordRules.h"

namespace {

void increment(std::int32_t& counter, std::int64_t code, const char* message) {
    if (counter == std::numeric_limits<std::int32_t>::max()) {
        counter = 0;
        APMCurrentMonitor()->logWithLevel(kLevelWarningLow, code, message);
        return;
    }
    ++counter;
}

}  // namespace

std::optional<APMEventAggregates> APMEventAggregates::initWithName(const std::string& name, std::int32_t lifetimeCount,
                                                                   std::int32_t currentBundleCount,
                                                                   std::int32_t currentSessionCount,
                                                                   double lastFireTimestamp) {
    if (!APMRecordRules::current()->isValidInternalEventName(name, nullptr)) return std::nullopt;
    if (lifetimeCount < 0 || currentBundleCount < 0 || currentSessionCount < 0) {
        APMCurrentMonitor()->logWithLevel(kLevelWarningLow, 17000, "Failed to create event aggregates object. Received negative count.");
        return std::nullopt;
    }
    return APMEventAggregates(name, lifetimeCount, currentBundleCount, currentSessionCount, lastFireTimestamp);
}

void APMEventAggregates::incrementLifetimeCount() {
    increment(lifetimeCount_, 17001, "Lifetime count overflow. Lifetime count reset to 0.");
}

void APMEventAggregates::incrementCurrentBundleCount() {
    increment(currentBundleCount_, 17002, "Bundle count overflow. Bundle count reset to 0.");
}

void APMEventAggregates::incrementCurrentSessionCount() {
    increment(currentSessionCount_, 17003, "Session count overflow. Session count reset to 0.");
}
