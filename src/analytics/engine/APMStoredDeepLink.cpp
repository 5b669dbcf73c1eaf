/*
 * Keeps a deep link and the clock time it was stored under two preference keys, answers whether
 * that time lies further than an interval from now, and drops both keys together.
 * APMRemoveExpiredStoredDeepLink ties these to the shared preferences and the remote attribution
 * TTL, and the hour helper is plain arithmetic.
 */
#include "analytics/engine/APMStoredDeepLink.h"

#include <cmath>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/engine/APMMeasurement.h"
#include "runtime/Runtime.h"

namespace {

constexpr std::int64_t kMillisecondsPerHour = 3600000;

double now() { return rt::Runtime::current().clock().now(); }

}  // namespace

void APMStoreDeepLink(APMConfigStore& defaults, const std::string& url) {
    defaults.setObject(rt::Value(url), APMMeasurement::kStoredDeepLinkKey);
    defaults.setObject(rt::Value(now()), APMMeasurement::kStoredDeepLinkTimestampKey);
}

void APMRemoveStoredDeepLink(APMConfigStore& defaults) {
    defaults.removeObjectForKey(APMMeasurement::kStoredDeepLinkKey);
    defaults.removeObjectForKey(APMMeasurement::kStoredDeepLinkTimestampKey);
}

bool APMIsStoredDeepLinkExpired(const APMConfigStore& defaults, double interval) {
    // Checked first so that a link without a timestamp never counts as expired.
    if (!defaults.objectForKey(APMMeasurement::kStoredDeepLinkTimestampKey)) return false;
    const double storedAt = defaults.doubleForKey(APMMeasurement::kStoredDeepLinkTimestampKey);
    return std::fabs(now() - storedAt) > interval;
}

bool APMRemoveExpiredStoredDeepLink() {
    auto defaults = APMUserDefaults::sharedUserDefaults();
    if (!APMIsStoredDeepLinkExpired(*defaults, APMMeasurement::remoteConfig()->attributionCacheTTLInterval())) {
        return false;
    }
    APMRemoveStoredDeepLink(*defaults);
    return true;
}

std::int64_t APMPreviousHourStartMillis(std::int64_t milliseconds) {
    // E.g. 7,201,234 ms: the quotient 2 times the hour gives 7,200,000, and minus an hour gives
    // 3,600,000; for -1 ms the quotient truncates to 0, giving -3,600,000.
    return (milliseconds / kMillisecondsPerHour) * kMillisecondsPerHour - kMillisecondsPerHour;
}
