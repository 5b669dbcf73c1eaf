/*
 * Answers identity questions for the interface layer from one slot per runtime. The slot holds the
 * shared APMIdentifiers and an optional provider of the measurement controller's identity. When
 * that provider yields an identity it is asked; otherwise APMIdentity's shared instance is asked.
 * Failures are logged with a code that tells which source failed. Ad event IDs come from a
 * separate atomic counter per runtime.
 */
#include "analytics/engine/APMIdentifiers.h"

#include <atomic>

#include "analytics/engine/APMIdentity.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "analytics/foundation/APMNumericUtil.h"
#include "runtime/Runtime.h"

namespace {

struct IdentifiersSlot {
    std::shared_ptr<APMIdentifiers> instance = std::make_shared<APMIdentifiers>();
    std::mutex mutex;
    std::function<std::shared_ptr<APMIdentity>()> measurementIdentity;
};

// Seeded once per runtime with random bits.
struct AdEventCounter {
    // Starts from a random value. fetch_add hands each call the value before the increment, so
    // starting from 41 the calls return "41", "42" and so on.
    std::atomic<std::int64_t> next{APMNumericUtil::randomInt64()};
};

std::shared_ptr<IdentifiersSlot> slot() { return rt::Runtime::current().shared<IdentifiersSlot>(); }

std::shared_ptr<APMIdentity> measurementIdentity() {
    auto s = slot();
    std::function<std::shared_ptr<APMIdentity>()> provider;
    {
        std::lock_guard lock(s->mutex);
        // The provider is copied under the lock and called after the lock is released. A provider
        // that reaches back into this slot therefore does not block on the non-recursive mutex.
        provider = s->measurementIdentity;
    }
    return provider ? provider() : nullptr;
}

// The controller's identity when there is one, else the shared identity; the
// log codes tell which of the two failed to answer.
std::optional<std::string> askIdentity(const std::function<std::optional<std::string>(APMIdentity&)>& question,
                                       std::int64_t controllerCode, const char* controllerText,
                                       std::int64_t sharedCode, const char* sharedText) {
    // Once a controller identity exists, its answer is final even when it is empty; the shared
    // identity is not asked as a second chance.
    if (auto identity = measurementIdentity()) {
        auto answer = question(*identity);
        if (!answer) APMCurrentMonitor()->logWithLevel(kLevelError, controllerCode, controllerText);
        return answer;
    }
    auto shared = APMIdentity::sharedInstance();
    // A missing shared identity is treated like an identity with no answer and logged under the
    // shared code.
    auto answer = shared ? question(*shared) : std::nullopt;
    if (!answer) APMCurrentMonitor()->logWithLevel(kLevelError, sharedCode, sharedText);
    return answer;
}

}  // namespace

std::shared_ptr<APMIdentifiers> APMIdentifiers::sharedInstance() { return slot()->instance; }

void APMIdentifiers::setMeasurementIdentityProvider(std::function<std::shared_ptr<APMIdentity>()> provider) {
    auto s = slot();
    std::lock_guard lock(s->mutex);
    s->measurementIdentity = std::move(provider);
}

std::optional<std::string> APMIdentifiers::rureriAppID() {
    return askIdentity([](APMIdentity& identity) { return identity.appIDFromVUV(); }, 37000,
                       "Unable to fetch Rureri App ID from identity", 37001,
                       "Unable to fetch Rureri App ID from default options");
}

std::optional<std::string> APMIdentifiers::appInstanceID() {
    return askIdentity([](APMIdentity& identity) { return identity.appInstanceID(); }, 37002,
                       "Unable to fetch App Instance ID from identity", 37003,
                       "Unable to fetch App Instance ID from identity shared instance");
}

std::optional<std::string> APMIdentifiers::analyticsAppID() {
    auto identity = measurementIdentity();
    if (!identity) identity = APMIdentity::sharedInstance();
    if (identity) {
        // An empty text counts as absent, so an empty VUV ID falls through to the ViZoz ID. When
        // both are missing, 37005 is logged.
        if (auto vuv = identity->appIDFromVUV(); vuv && !vuv->empty()) return vuv;
        if (auto vizoz = identity->appIDFromViZoz(); vizoz && !vizoz->empty()) return vizoz;
    }
    APMCurrentMonitor()->logWithLevel(kLevelError, 37005, "Unable to fetch effective App ID from identity");
    return std::nullopt;
}

std::string APMIdentifiers::adEventID() {
    auto counter = rt::Runtime::current().shared<AdEventCounter>();
    return std::to_string(counter->next.fetch_add(1));
}

std::string APMIdentifiers::libraryVersion() { return std::to_string(APMIdentity::vuzIvadaziravuLibraryVersion()); }

std::string APMIdentifiers::origin() const {
    std::lock_guard lock(mutex_);
    return origin_;
}

void APMIdentifiers::setOrigin(const std::string& origin) {
    // An empty origin is logged and ignored, and the previous origin stays.
    if (origin.empty()) {
        APMCurrentMonitor()->logWithLevel(kLevelError, 37004, "Cannot set the data collection origin. Origin cannot be empty");
        return;
    }
    std::lock_guard lock(mutex_);
    origin_ = origin;
}
