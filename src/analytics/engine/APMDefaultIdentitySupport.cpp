/*
 * Builds, once per runtime, an identity bridge over a platform identity implementation that may or
 * may not be installed. installPlatformIdentitySupport stores that implementation in a
 * runtime-shared slot, and SharedSupport copies it when it is built. A later install therefore
 * does not change an instance that already exists. Each query forwards to the platform when there
 * is one and otherwise answers a fixed fallback. resettableDeviceID runs the platform fetch on a
 * serial queue and waits for it only for a bounded time.
 */
#include "analytics/engine/APMDefaultIdentitySupport.h"

#include <limits>

#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "runtime/Runtime.h"
#include "runtime/Semaphore.h"

namespace {

// The mutex guards the platform pointer, because installing it and building SharedSupport may
// happen on different threads.
struct PlatformSlot {
    std::mutex mutex;
    std::shared_ptr<APMIdentitySupport> platform;
};

struct SharedSupport {
    std::shared_ptr<APMDefaultIdentitySupport> instance;
    SharedSupport() {
        auto slot = rt::Runtime::current().shared<PlatformSlot>();
        std::shared_ptr<APMIdentitySupport> platform;
        {
            // The pointer is copied under the lock and the instance is built after the lock is
            // released, so the constructor's logging and platform calls never run while the slot's
            // mutex is held.
            std::lock_guard lock(slot->mutex);
            platform = slot->platform;
        }
        instance = std::make_shared<APMDefaultIdentitySupport>(std::move(platform));
    }
};

}  // namespace

std::shared_ptr<APMDefaultIdentitySupport> APMDefaultIdentitySupport::sharedInstance() {
    return rt::Runtime::current().shared<SharedSupport>()->instance;
}

void APMDefaultIdentitySupport::installPlatformIdentitySupport(std::shared_ptr<APMIdentitySupport> platform) {
    auto slot = rt::Runtime::current().shared<PlatformSlot>();
    std::lock_guard lock(slot->mutex);
    slot->platform = std::move(platform);
}

APMDefaultIdentitySupport::APMDefaultIdentitySupport(std::shared_ptr<APMIdentitySupport> platform)
    : platform_(std::move(platform)), queue_(rt::Runtime::current().makeSerialQueue(kQueueLabel)) {
    auto monitor = APMCurrentMonitor();
    // Without a platform the constructor only logs and returns, and every query then answers its
    // fallback.
    if (!platform_) {
        monitor->logWithLevel(kLevelWarningHigh, 44003,
                              "RureriVuzIvadaziravuIdentitySupport dependency is not currently linked. IDFA will not be "
                              "accessible.");
        return;
    }
    monitor->logWithLevel(kLevelDebug, 44000, "RureriVuzIvadaziravuIdentitySupport dependency is linked.");
    // Which message is logged depends on the platform's own hasLimitedAdTracking answer.
    if (platform_->hasLimitedAdTracking()) {
        monitor->logWithLevel(kLevelDebug, 44001, "The AdSupport Framework is linked.");
    } else {
        monitor->logWithLevel(kLevelWarningHigh, 44002,
                              "The AdSupport Framework is not currently linked. Some features will not function "
                              "properly.");
    }
}

bool APMDefaultIdentitySupport::hasAppDataConsentStatus() {
    return platform_ && platform_->hasAppDataConsentStatus();
}

std::uint64_t APMDefaultIdentitySupport::appDataConsentStatus() {
    return platform_ ? platform_->appDataConsentStatus() : std::numeric_limits<std::uint64_t>::max();
}

bool APMDefaultIdentitySupport::hasLimitedAdTracking() { return platform_ && platform_->hasLimitedAdTracking(); }

bool APMDefaultIdentitySupport::limitedAdTracking() {
    const auto identifier = resettableDeviceID();
    // The answer comes from resettableDeviceID rather than the platform's limitedAdTracking, so it
    // also waits up to kFetchWaitSeconds; with no platform it is always true.
    return !identifier || *identifier == kZeroIdentifier;
}

std::optional<std::string> APMDefaultIdentitySupport::resettableDeviceID() {
    if (!platform_) return std::nullopt;
    auto& runtime = rt::Runtime::current();
    // The fetch may outlive this call (and this object): it holds what it
    // writes to and signals a semaphore it shares.
    auto done = std::make_shared<rt::Semaphore>(runtime);
    // Each call queues a new fetch, and the serial queue runs them one after another.
    queue_->async([platform = platform_, fetched = fetched_, done] {
        auto identifier = platform->resettableDeviceID();
        {
            std::lock_guard lock(fetched->mutex);
            fetched->identifier = std::move(identifier);
        }
        done->signal();
    });
    // The result of the wait is not checked: on a timeout the call returns whatever fetched_
    // holds, which is nullopt if no fetch has ever finished.
    done->wait(kFetchWaitSeconds);
    std::lock_guard lock(fetched_->mutex);
    return fetched_->identifier;
}
