#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform {
class AdServices;
class HttpClient;
struct HttpResult;
}  // namespace platform
namespace rt {
class Queue;
}
class APMAlarm;
class APMPersistedConfig;

// Finds out once per installation whether the app came from a search-ad
// campaign of the app store, by posting the ad-services attribution token
// to the attribution endpoint, and logs "_cmp" (source "Apple", medium
// "search") when it did. About once a day, at most ten times per
// installation. Made, enabled and started by the controller on its worker
// queue; every step after that runs there too, the alarm included.
class APMSearchAdReporter : public std::enable_shared_from_this<APMSearchAdReporter> {
public:
    static constexpr const char* kAlarmName = "Search Ad campaign report alarm";
    static constexpr double kLookUpInterval = 86400;
    static constexpr std::int64_t kMaxRetryCount = 10;
    static constexpr double kRequestTimeout = 10;
    // Both "adId" and "campaignId" of a test answer.
    static constexpr const char* kTestAnswerID = "1234567890";

    // Nothing without a queue or a store, after ten attempts, or once an
    // answer was accepted. The controller's reporter asks the world's
    // ad-services framework (none when the world has none) and posts over
    // the world's HTTP client.
    static std::shared_ptr<APMSearchAdReporter> initWithWorkerQueue(std::shared_ptr<rt::Queue> workerQueue,
                                                                    std::shared_ptr<APMPersistedConfig> config);
    static std::shared_ptr<APMSearchAdReporter> initWithWorkerQueue(std::shared_ptr<rt::Queue> workerQueue,
                                                                    std::shared_ptr<APMPersistedConfig> config,
                                                                    std::shared_ptr<platform::AdServices> adServices,
                                                                    std::shared_ptr<platform::HttpClient> httpClient);
    ~APMSearchAdReporter();
    APMSearchAdReporter(const APMSearchAdReporter&) = delete;
    APMSearchAdReporter& operator=(const APMSearchAdReporter&) = delete;

    void setSearchAdReporterEnabled(bool enabled) { enabled_ = enabled; }
    bool isSearchAdReporterEnabled() const { return enabled_; }

    // The ad-services framework, when this machine has one.
    std::shared_ptr<platform::AdServices> adClientInstance() const;
    void start();
    void scheduleSearchAdReport();
    // Ends scheduling for good in this process.
    void cancelScheduling();
    void maybeLogIAdCampaignEvent();
    void fetchAttributionDetails();
    void requestAttributionPayloadWithToken(const std::string& token);
    void logCampaignEventWithSearchAdCampaign(bool searchAdCampaign, const std::string& campaign,
                                              const std::string& term);
    // The attribution answer, on the worker queue.
    void handleAttributionResult(const platform::HttpResult& result);

private:
    APMSearchAdReporter(std::shared_ptr<rt::Queue> workerQueue, std::shared_ptr<APMPersistedConfig> config,
                        std::shared_ptr<platform::AdServices> adServices,
                        std::shared_ptr<platform::HttpClient> httpClient);

    std::shared_ptr<rt::Queue> workerQueue_;
    const std::shared_ptr<platform::AdServices> adServices_;
    const std::shared_ptr<platform::HttpClient> httpClient_;
    std::unique_ptr<APMAlarm> searchAdReporterAlarm_;
    std::shared_ptr<APMPersistedConfig> persistedConfig_;
    std::atomic<bool> enabled_{false};
    // The campaign is decided once.
    std::mutex campaignLock_;
};
