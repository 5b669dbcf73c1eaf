/*
 * Keeps one analytics front end per runtime, guarded by a mutex, so the engine can ask for it
 * before or after the interface layer installs its own. Until install is called, current creates
 * an inert front end on first use; it keeps nothing, answers empty or default values and runs
 * queued blocks at once on the calling thread.
 */
#include "analytics/engine/APMAnalyticsFrontEnd.h"

#include <mutex>

#include "runtime/Runtime.h"

namespace {

// The front end before the interface layer has installed one.
class NoFrontEnd final : public APMAnalyticsFrontEnd {
public:
    void logInternalEventWithOrigin(const std::string&, const std::string&, const APMParameters&) override {}
    void setConsent(const APMConsentSettings&, const std::string&) override {}
    void clearConsent() override {}
    void persistConsentSettings(const APMConsentSettings&, std::int64_t) override {}
    APMConsentSettings consentSettings3P() override { return {}; }
    APMConsentSettings consentSettings1PStart() override { return {}; }
    APMConsentSettings consentSettingsTCF() override { return {}; }
    void removeStartUpConsentSettings() override {}
    void removeDeferredResetOnDeniedConsent() override {}
    // Reads the clock at each call, so two calls before installation can return different load
    // times.
    double loadTimestamp() override { return rt::Runtime::current().clock().now(); }
    std::optional<std::int64_t> deferredAnalyticsCollection() override { return std::nullopt; }
    void setDeferredAnalyticsCollection(std::optional<std::int64_t>) override {}
    bool needFirstOpenAfterReset() override { return false; }
    void removeNeedFirstOpenAfterReset() override {}
    std::int64_t resetRetryCount() override { return 0; }
    void setResetRetryCount(std::int64_t) override {}
    std::string appInstanceIDAfterReset() override { return {}; }
    void setAppInstanceIDAfterReset(std::optional<std::string>) override {}
    // The block runs synchronously on the caller's thread, and an empty function is skipped. No
    // order is kept beyond the order of the calls.
    void queueOperationWithBlock(std::function<void()> block) override {
        if (block) block();
    }
};

// Fetched from the runtime's shared storage, so each runtime has its own front end and its own
// lock.
struct FrontEndSlot {
    std::mutex mutex;
    std::shared_ptr<APMAnalyticsFrontEnd> frontEnd;
};

}  // namespace

void APMAnalyticsFrontEnd::install(std::shared_ptr<APMAnalyticsFrontEnd> frontEnd) {
    auto slot = rt::Runtime::current().shared<FrontEndSlot>();
    std::lock_guard lock(slot->mutex);
    slot->frontEnd = std::move(frontEnd);
}

std::shared_ptr<APMAnalyticsFrontEnd> APMAnalyticsFrontEnd::current() {
    auto slot = rt::Runtime::current().shared<FrontEndSlot>();
    std::lock_guard lock(slot->mutex);
    if (!slot->frontEnd) slot->frontEnd = std::make_shared<NoFrontEnd>();
    return slot->frontEnd;
}
