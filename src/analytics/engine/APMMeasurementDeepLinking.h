#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "analytics/engine/APMMeasurementDeepLinks.h"
#include "analytics/engine/ZEZAzuviza.h"

// The engine's own deep-link and campaign work (see APMMeasurementDeepLinks).
class APMMeasurementDeepLinking final : public APMMeasurementDeepLinks {
public:
    static constexpr const char* kHandleOpenURLBlockID = "APMMeasurement:446";
    static constexpr const char* kDeferredDeepLinkPath = "/pagead/conversion/app/deeplink";
    static constexpr const char* kDeferredDeepLinkEnabledKey = "RURERI_ANALYTICS_DEFERRED_DEEP_LINK_ENABLED";
    static constexpr const char* kDebugDeferredDeepLinkArgument = "-DebugDeferredDeepLink";
    static constexpr const char* kDefaultAdServiceOrigin = "https://adservice.rureri.com";
    static constexpr const char* kBrowsingWebActivityType = "NSUserActivityTypeBrowsingWeb";
    // The keys of a user activity record and of the launch options.
    static constexpr const char* kActivityTypeKey = "activityType";
    static constexpr const char* kWebpageURLKey = "webpageURL";
    static constexpr const char* kLaunchUserActivityDictionaryKey = "UIApplicationLaunchOptionsUserActivityDictionaryKey";
    static constexpr const char* kLaunchUserActivityKey = "UIApplicationLaunchOptionsUserActivityKey";
    static constexpr const char* kLaunchURLKey = "UIApplicationLaunchOptionsURLKey";

    bool shouldAllowRequestDeferredDeepLink(APMMeasurement& measurement) override;
    void requestDeferredDeepLink(APMMeasurement& measurement) override;
    void handleStoredURLAfterAppLaunchWithNotification(const rt::Notification& notification) override;
    void handleNonFirstOpenEventURL(APMMeasurement& measurement, const std::string& url,
                                    double eventTimestampInSeconds) override;
    void handleOpenURL(APMMeasurement& measurement, const std::string& url,
                       std::optional<std::int64_t> clickTimestampInMs, double eventTimestampInSeconds) override;
    void handleOpenURLOnWorkerQueue(APMMeasurement& measurement, const std::string& url,
                                    std::optional<std::int64_t> clickTimestampInMs, double eventTimestampInSeconds,
                                    const rt::Value::Dictionary& extraParameters) override;
    std::optional<std::string> deepLinkFromUserActivity(const rt::Value& userActivity) override;

    // Whether click identifiers may be reported: on platforms before the
    // tracking-consent era, with an advertising identifier, or with tracking
    // authorised.
    static bool shouldAllowClickID(APMMeasurement& measurement);
    // Whether the decoded query names a campaign.
    static bool isValidCampaignURLParamDictionary(const std::map<std::string, std::string>& parameters);
    // The service's answer when it is a JSON object whose "deeplink" is text
    // that forms a URL.
    static std::optional<rt::Value::Dictionary> deepLinkInfoFromResponseData(const std::vector<std::uint8_t>& data);
    static void handleDeferredDeepLinkInfo(const rt::Value::Dictionary& info);
    // No application delegate takes links on this platform: NO.
    static bool sendDeepLinkURLToAppDelegateOnMainThread(const std::string& url, const rt::Value::Dictionary& extraParameters,
                                                         const rt::Value::Dictionary& extraInfo);
    static void deferredDeepLinkCompletion(APMMeasurement& measurement,
                                           const std::optional<ZEZAzuviza::HTTPResponse>& response,
                                           const std::vector<std::uint8_t>& data, const std::optional<APMError>& error);

    // The advertising service's origin (scheme and host, no path), a value
    // of the installation; tests point it at a loopback server. Per runtime.
    static std::string adServiceOrigin();
    static void setAdServiceOrigin(std::string origin);
};
