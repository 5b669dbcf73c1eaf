#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace rt {
class Queue;
}

// What a platform identity library offers: the advertising identifier and
// the app tracking authorisation.
class APMIdentitySupport {
public:
    virtual ~APMIdentitySupport() = default;
    virtual bool hasAppDataConsentStatus() = 0;
    // The platform's tracking authorisation: 0 not determined, 1 restricted,
    // 2 denied, 3 authorised.
    virtual std::uint64_t appDataConsentStatus() = 0;
    virtual bool hasLimitedAdTracking() = 0;
    virtual bool limitedAdTracking() = 0;
    virtual std::optional<std::string> resettableDeviceID() = 0;
};

// The bridge to the platform identity library, when the program has one.
// This platform has none: unless one is installed, there is no advertising
// identifier and no tracking authorisation.
class APMDefaultIdentitySupport final : public APMIdentitySupport,
                                        public std::enable_shared_from_this<APMDefaultIdentitySupport> {
public:
    static constexpr const char* kQueueLabel = "APMDefaultIdentitySupport";
    // How long a caller waits for the platform to answer with the identifier.
    static constexpr double kFetchWaitSeconds = 0.010;
    static constexpr const char* kZeroIdentifier = "00000000-0000-0000-0000-000000000000";

    // One per runtime, made over the installed platform library.
    static std::shared_ptr<APMDefaultIdentitySupport> sharedInstance();
    // The platform library the shared instance is made over (none by default).
    static void installPlatformIdentitySupport(std::shared_ptr<APMIdentitySupport> platform);

    explicit APMDefaultIdentitySupport(std::shared_ptr<APMIdentitySupport> platform);

    static bool iOS14OrAbove() { return true; }
    bool hasAppDataConsentStatus() override;
    // All bits set without a platform library.
    std::uint64_t appDataConsentStatus() override;
    bool hasLimitedAdTracking() override;
    // YES when there is no identifier or it is the zero identifier.
    bool limitedAdTracking() override;
    // The identifier the latest finished fetch brought; a fetch that takes
    // longer than kFetchWaitSeconds answers with the one before.
    std::optional<std::string> resettableDeviceID() override;

private:
    std::shared_ptr<APMIdentitySupport> platform_;
    std::shared_ptr<rt::Queue> queue_;
    struct Fetched {
        std::mutex mutex;
        std::optional<std::string> identifier;
    };
    std::shared_ptr<Fetched> fetched_ = std::make_shared<Fetched>();
};
