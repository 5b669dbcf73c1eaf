/*
 * Turns opened links into campaign events, and fetches the deferred deep link until an answer or
 * the retry limit ends it. handleOpenURL hops onto the measurement worker queue. There,
 * handleOpenURLOnWorkerQueue merges the extra parameters with the decoded query and keeps the link
 * only when a campaign key has a value. It maps the query keys to campaign parameters and logs a
 * campaign event, setting the _rbraid user property first when present. The deferred path checks
 * shouldAllowRequestDeferredDeepLink before requestDeferredDeepLink. That call sets the
 * pending-request flag; deferredDeepLinkCompletion clears it and records the retry count or the
 * retrieval-complete marker. The ad service origin sits in one mutex-guarded slot per runtime.
 */
#include "analytics/engine/APMMeasurementDeepLinking.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <string_view>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/engine/APMConsentSettingsUtil.h"
#include "analytics/engine/APMEvent.h"
#include "analytics/engine/APMEventParameters.h"
#include "analytics/engine/APMIdentity.h"
#include "analytics/engine/APMMeasurement.h"
#include "analytics/engine/APMMeasurementUpload.h"
#include "analytics/engine/APMStoredDeepLink.h"
#include "analytics/foundation/APMDictionaryQuery.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMainBundle.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMProcessInfo.h"
#include "analytics/foundation/APMReservedNames.h"
#include "analytics/foundation/APMScheduler.h"
#include "analytics/storage/APMUserAttribute.h"
#include "runtime/Queue.h"
#include "runtime/Runtime.h"

namespace {

// URL query key to campaign parameter; only non-empty values are taken.
constexpr std::array<std::pair<const char*, const char*>, 18> kCampaignParameters{{
    {"aclid", "aclid"},
    {"anid", "anid"},
    {"utm_campaign", "campaign"},
    {"cis", "_cis"},
    {"utm_content", "content"},
    {"cp1", "cp1"},
    {"rdclid", "rdclid"},
    {"rclid", "rclid"},
    {"rbraid", "rbraid"},
    {"utm_medium", "medium"},
    {"utm_source", "source"},
    {"srsltid", "srsltid"},
    {"utm_term", "term"},
    {"utm_id", "campaign_id"},
    {"utm_creative_format", "creative_format"},
    {"utm_marketing_tactic", "marketing_tactic"},
    {"utm_source_platform", "source_platform"},
    {"sfmc_id", "sfmc_id"},
}};

// A link is a campaign link when one of these has a value.
constexpr std::array<const char*, 9> kCampaignKeys{"utm_campaign", "rclid", "utm_medium", "utm_source", "rbraid",
                                                   "utm_id",       "rdclid", "srsltid",   "sfmc_id"};

// Click identifiers reported only where tracking allows it.
constexpr std::array<const char*, 3> kClickIDParameters{"rclid", "rdclid", "srsltid"};

// Used instead of kCampaignEvent when the campaign's _cc entry equals 1.0.
constexpr const char* kCampaignEventExtended = "_cmpx";
constexpr const char* kExtendedCampaignParameter = "_cc";
constexpr const char* kClickTimestampParameter = "click_timestamp";
constexpr const char* kBraidUserProperty = "_rbraid";
// The appleConsentStatus value that lets shouldAllowClickID report click identifiers without an
// advertising identifier.
constexpr std::int64_t kAppleConsentAuthorized = 3;
// The retrieval-complete markers: given up after the retry limit, or answered.
constexpr std::int64_t kRetrievalGaveUp = 1;
constexpr std::int64_t kRetrievalAnswered = 0;

// One slot per runtime, fetched through Runtime::shared; the mutex guards origin because
// setAdServiceOrigin and adServiceOrigin may run on different threads. It starts at
// kDefaultAdServiceOrigin.
struct OriginSlot {
    std::mutex mutex;
    std::string origin = APMMeasurementDeepLinking::kDefaultAdServiceOrigin;
};


// The query of a link: after the first "?", before any "#".
std::string queryOfURL(const std::string& url) {
    const std::size_t question = url.find('?');
    if (question == std::string::npos) return {};
    const std::size_t hash = url.find('#', question);
    return url.substr(question + 1, hash == std::string::npos ? std::string::npos : hash - question - 1);
}

// A scheme ("letter then letters, digits, '+', '-', '.'"), a colon and no
// blank or control character anywhere.
bool formsURL(const std::string& text) {
    const std::size_t colon = text.find(':');
    // A colon at index 0 means the scheme is empty, so the text is refused.
    if (colon == std::string::npos || colon == 0) return false;
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    // Every byte up to and including the space, and DEL, is refused anywhere in the text; bytes
    // from 0x80 up pass, because they are compared as unsigned.
    return std::none_of(text.begin(), text.end(),
                        [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

bool isTrueNumber(const rt::Value& value) {
    // A value that neither asBool nor asInt yields counts as false.
    if (auto flag = value.asBool()) return *flag;
    if (auto number = value.asInt()) return *number != 0;
    return false;
}

// "&key=value" with the value percent-encoded.
std::string argument(const std::string& key, const std::string& value) {
    // It starts with "&", so it is appended only after a "?" has opened the query.
    return "&" + apm_queryString({{key, rt::Value(value)}});
}

}  // namespace

std::string APMMeasurementDeepLinking::adServiceOrigin() {
    auto slot = rt::Runtime::current().shared<OriginSlot>();
    std::lock_guard lock(slot->mutex);
    return slot->origin;
}

void APMMeasurementDeepLinking::setAdServiceOrigin(std::string origin) {
    auto slot = rt::Runtime::current().shared<OriginSlot>();
    std::lock_guard lock(slot->mutex);
    slot->origin = std::move(origin);
}

// Links.

std::optional<std::string> APMMeasurementDeepLinking::deepLinkFromUserActivity(const rt::Value& userActivity) {
    auto log = APMMeasurement::monitor();
    // A null activity is logged at debug level; only a non-dictionary value is a warning.
    if (userActivity.isNull()) {
        log->logWithLevel(kLevelDebug, 23003, "User Activity is empty. User Activity", APMLogContext());
        return std::nullopt;
    }
    const auto* activity = userActivity.asDictionary();
    if (!activity) {
        log->logWithLevel(kLevelWarning, 23005, "NSUserActivity is not supported");
        return std::nullopt;
    }
    const auto* type = userActivity.find(kActivityTypeKey);
    const auto* page = userActivity.find(kWebpageURLKey);
    const auto pageURL = page ? page->asString() : std::nullopt;
    // Only a browsing-web activity with a non-empty webpageURL is a link. Any other activity type
    // gives no link, even when it carries a URL.
    if (type && type->asString() == std::string(kBrowsingWebActivityType) && pageURL && !pageURL->empty()) {
        return pageURL;
    }
    log->logWithLevel(kLevelWarning, 23006, "User Activity does not have Deep Link. User Activity",
                      APMLogContext::other(userActivity.toJSON()));
    return std::nullopt;
}

void APMMeasurementDeepLinking::handleStoredURLAfterAppLaunchWithNotification(const rt::Notification& notification) {
    std::optional<std::string> link;
    if (const auto* activities = notification.info(kLaunchUserActivityDictionaryKey)) {
        if (const auto* activity = activities->find(kLaunchUserActivityKey)) link = deepLinkFromUserActivity(*activity);
    }
    // The launch URL is read only when the launch user activity gave no link.
    if (!link) {
        if (const auto* url = notification.info(kLaunchURLKey)) link = url->asString();
    }
    if (!link || link->empty()) return;
    // The link is only stored in the shared user defaults here, not handled.
    APMStoreDeepLink(*APMUserDefaults::sharedUserDefaults(), *link);
}

void APMMeasurementDeepLinking::handleNonFirstOpenEventURL(APMMeasurement& measurement, const std::string& url,
                                                           double eventTimestampInSeconds) {
    // Called on the worker queue, it only logs and drops the link, and it never passes a click
    // timestamp.
    if (measurement.scheduler()->workerQueue().isCurrent()) {
        APMMeasurement::monitor()->logWithLevel(kLevelError, 23163,
                                                "Do not call handleNonFirstOpenOpenURL on the measurement worker queue");
        return;
    }
    handleOpenURL(measurement, url, std::nullopt, eventTimestampInSeconds);
}

void APMMeasurementDeepLinking::handleOpenURL(APMMeasurement& measurement, const std::string& url,
                                              std::optional<std::int64_t> clickTimestampInMs,
                                              double eventTimestampInSeconds) {
    // An empty link is dropped before anything is scheduled.
    if (url.empty()) return;
    // Debug mode is not switched by links on this platform.
    std::weak_ptr<APMMeasurement> weakMeasurement = measurement.weak_from_this();
    // The implementation current at call time is captured and kept alive, so an install made
    // before the block runs does not change which one handles the link.
    auto self = APMMeasurementDeepLinks::current();
    measurement.scheduler()->scheduleOnWorkerQueueBlockID(
        kHandleOpenURLBlockID, [weakMeasurement, self, url, clickTimestampInMs, eventTimestampInSeconds] {
            // A measurement destroyed before the block runs is skipped; nothing is logged.
            if (auto strong = weakMeasurement.lock()) {
                self->handleOpenURLOnWorkerQueue(*strong, url, clickTimestampInMs, eventTimestampInSeconds, {});
            }
        });
}

void APMMeasurementDeepLinking::handleOpenURLOnWorkerQueue(APMMeasurement& measurement, const std::string& url,
                                                           std::optional<std::int64_t> clickTimestampInMs,
                                                           double eventTimestampInSeconds,
                                                           const rt::Value::Dictionary& extraParameters) {
    APMScheduler::checkOnBackgroundThreadWithMethodName(
        "handleOpenURLOnWorkerQueue:clickTimestampInMs:eventTimestampInSeconds:extraParameters:");
    auto log = APMMeasurement::monitor();

    std::map<std::string, std::string> urlParameters;
    rt::Value::Dictionary numberExtras;
    // Text extras join the query parameters and numeric extras are kept aside. Extras of any other
    // type are dropped.
    for (const auto& [key, value] : extraParameters) {
        if (auto text = value.asString()) {
            urlParameters[key] = *text;
        } else if (value.type() == rt::Value::Type::Int || value.type() == rt::Value::Type::Double) {
            numberExtras[key] = value;
        }
    }
    // Query values replace text extras of the same key. With extras {"cis":"ddp"} and the query
    // "cis=y", the parameter ends as "y".
    for (auto& [key, value] : apm_dictionaryWithHttpArgumentsString(queryOfURL(url))) urlParameters[key] = value;

    if (urlParameters.empty()) {
        log->logWithLevel(kLevelDebug, 23000, "Deep Link Web URL query is empty");
        return;
    }
    // A link whose only campaign data is, say, aclid is refused, since aclid is mapped but is not
    // among kCampaignKeys.
    if (!isValidCampaignURLParamDictionary(urlParameters)) {
        log->logWithLevel(kLevelWarning, 23001, "Deep Link does not contain valid required params. URL params",
                          APMLogContext::other(apm_queryString({urlParameters.begin(), urlParameters.end()})));
        return;
    }

    rt::Value::Dictionary campaign;
    // Keys outside the table are dropped and empty values are skipped. For example,
    // utm_campaign=sale gives campaign["campaign"]="sale", and cis gives "_cis".
    for (const auto& [key, parameter] : kCampaignParameters) {
        auto found = urlParameters.find(key);
        if (found != urlParameters.end() && !found->second.empty()) campaign[parameter] = rt::Value(found->second);
    }
    if (!shouldAllowClickID(measurement)) {
        // rbraid is not in kClickIDParameters, so it stays even when click IDs are refused.
        for (const char* parameter : kClickIDParameters) campaign.erase(parameter);
    }
    // Numeric extras keep their own names and replace any mapped entry of the same name. They are
    // the only source of _cc, since no mapped name is _cc.
    for (const auto& [key, value] : numberExtras) campaign[key] = value;
    if (clickTimestampInMs) campaign[kClickTimestampParameter] = rt::Value(*clickTimestampInMs);

    const double firstOpen =
        static_cast<double>(measurement.persistedConfig()->firstOpenTimestampMilliseconds()) / 1000.0;
    // The event is never dated before the first open. With a first open at 5000 ms and an event at
    // 3.0 s, the event time becomes 5.0 s.
    const double eventTime = std::max(eventTimestampInSeconds, firstOpen);

    // The _rbraid user property is written before the event, at the same event time. If the value
    // or attribute cannot be made, it is skipped without a log.
    if (auto braid = campaign.find("rbraid"); braid != campaign.end()) {
        const auto text = braid->second.asString();
        if (text && !text->empty()) {
            if (auto value = APMValue::initWithString(rt::Value(*text))) {
                if (auto attribute = APMUserAttribute::initWithOrigin(kOriginAuto, kBraidUserProperty, *value, eventTime)) {
                    measurement.setUserPropertyInDatabaseOnWorkerQueue(*attribute);
                }
            }
        }
    }

    const auto extended = campaign.find(kExtendedCampaignParameter);
    const bool isExtended = extended != campaign.end() && extended->second.asDouble() == 1.0;
    auto event = APMEvent::initWithOrigin(kOriginAuto, false, isExtended ? kCampaignEventExtended : kCampaignEvent,
                                          eventTime, 0, APMParameterObjectsFromDictionary(campaign));
    // The event is dropped without a log when it cannot be made.
    if (event) measurement.handleInternalEventOnWorkerQueue(event);
}

bool APMMeasurementDeepLinking::shouldAllowClickID(APMMeasurement& measurement) {
    // Before the tracking-consent era, click IDs are always allowed. After it, a missing identity
    // refuses them.
    if (!APMIdentity::iOS14OrAbove()) return true;
    auto identity = measurement.identity();
    if (!identity) return false;
    const auto deviceID = identity->resettableDeviceID();
    if (deviceID && !deviceID->empty()) return true;
    return identity->appleConsentStatus() == kAppleConsentAuthorized;
}

bool APMMeasurementDeepLinking::isValidCampaignURLParamDictionary(const std::map<std::string, std::string>& parameters) {
    // True when any of the nine campaign keys has a non-empty value.
    return std::any_of(kCampaignKeys.begin(), kCampaignKeys.end(), [&](const char* key) {
        auto found = parameters.find(key);
        return found != parameters.end() && !found->second.empty();
    });
}

// The deferred deep link.

bool APMMeasurementDeepLinking::shouldAllowRequestDeferredDeepLink(APMMeasurement& measurement) {
    auto log = APMMeasurement::monitor();
    auto config = measurement.remoteConfigOrDefault();
    auto persisted = measurement.persistedConfig();
    if (!config->isDeferredDeepLinkEnabled()) {
        log->logWithLevel(kLevelWarningLow, 23193, "Deferred Deep Link feature disabled");
        return false;
    }
    const auto info = APMMainBundle::current().infoDictionary();
    const auto enabled = info.find(kDeferredDeepLinkEnabledKey);
    // A missing or false flag in the app's info dictionary refuses the request without a log.
    if (enabled == info.end() || !isTrueNumber(enabled->second)) return false;
    if (persisted->deferredDeepLinkRetrievalComplete()) {
        log->logWithLevel(kLevelDebug, 23194, "Already retrieved Deferred Deep Link. Skipping");
        return false;
    }
    // With a limit of 3 and a count of 3, the gave-up marker is stored, so every later call stops
    // at the retrieval-complete check above.
    if (persisted->deferredDeepLinkRetryCount() >= config->maxDeferredDeepLinkRetryCount()) {
        log->logWithLevel(kLevelWarning, 23195, "Failed to retrieve Deferred Deep Link. Reached retry limit");
        persisted->setDeferredDeepLinkRetrievalComplete(rt::Value(kRetrievalGaveUp));
        return false;
    }
    if (APMConsentSettingsUtil::isAdStorageDenied()) {
        log->logWithLevel(kLevelWarning, 23252,
                          "IDFA unavailable to retrieve Deferred Deep Link due to denied ad storage consent. Skipping");
        return false;
    }
    auto identity = measurement.identity();
    // A missing identity is treated like limited ad tracking.
    if (!identity || identity->limitedAdTracking()) {
        log->logWithLevel(kLevelWarning, 23196, "IDFA unavailable to retrieve Deferred Deep Link. Skipping");
        return false;
    }
    log->logWithLevel(kLevelDebug, 23197, "Deferred Deep Link feature enabled");
    return true;
}

void APMMeasurementDeepLinking::requestDeferredDeepLink(APMMeasurement& measurement) {
    auto log = APMMeasurement::monitor();
    auto config = measurement.remoteConfigOrDefault();
    auto persisted = measurement.persistedConfig();
    auto identity = measurement.identity();

    // The query starts at "?" with sdk_version, so every later part is appended with "&".
    std::string url = adServiceOrigin() + kDeferredDeepLinkPath + "?" +
                      apm_queryString({{"sdk_version", rt::Value(APMIdentity::vuzIvadaziravuLibraryVersion())}});
    // A missing identity or value still sends the key, with an empty value.
    url += argument("rdid", identity ? identity->resettableDeviceID().value_or("") : "");
    url += "&id_type=idfa";
    url += argument("bundleid", identity ? identity->appID().value_or("") : "");
    url += argument("retry", std::to_string(persisted->deferredDeepLinkRetryCount()));
    // The test flag is sent only outside App Store builds that were launched with the debug
    // argument.
    if (!APMIdentity::isFromAppStore() && APMProcessInfo::current().hasArgument(kDebugDeferredDeepLinkArgument)) {
        url += "&ddl_test=1";
    }
    if (config->DMAConsentEnabled()) {
        const std::string signals = APMConsentSettingsUtil::consentSignals();
        // gcs is sent only when there are consent signals; dma is always sent once DMA consent is
        // enabled.
        if (!signals.empty()) url += argument("gcs", signals);
        url += argument("dma", config->isDMARegion() ? "1" : "0");
        const auto services = config->corePlatformServices();
        // Denied ad user data sends "-". Otherwise, services are sent only in a DMA region, joined
        // without a separator, so {"x","y"} gives dma_cps=xy.
        if (APMConsentSettingsUtil::isAdUserDataDenied()) {
            url += "&dma_cps=-";
        } else if (config->isDMARegion() && !services.empty()) {
            // A set is already sorted.
            std::string joined;
            for (const auto& service : services) joined += service;
            url += argument("dma_cps", joined);
        }
        if (auto personalization = APMConsentSettingsUtil::adPersonalization()) {
            // A stored personalization of 1 sends npa=0; any other stored value sends npa=1.
            url += argument("npa", *personalization == 1 ? "0" : "1");
        }
    }
    // A bad origin, or a value with a blank or control character, fails here, before the pending
    // flag is touched.
    if (!formsURL(url)) {
        log->logWithLevel(kLevelWarning, 23198, "URL to retrieve Deferred Deep Link is invalid");
        return;
    }
    // A controller made without a network client asks nothing.
    const auto& network = measurement.network();
    if (!network) return;

    // The flag is set before the request so that deferredDeepLinkCompletion, which clears it,
    // cannot run first. The timeout is applied before getURL.
    measurement.setIsNetworkRequestPending(true);
    network->setTimeoutInterval(config->networkTimeout());
    std::weak_ptr<APMMeasurement> weakMeasurement = measurement.weak_from_this();
    const std::string session = network->getURL(
        url, {}, measurement.scheduler()->sharedWorkerQueue(), APMMeasurementUpload::shouldUseBackgroundSession(),
        [weakMeasurement](const std::optional<ZEZAzuviza::HTTPResponse>& response,
                          const std::vector<std::uint8_t>& data, const std::optional<APMError>& error) {
            // The completion runs on the shared worker queue. If the measurement is gone by then,
            // it does nothing.
            if (auto self = weakMeasurement.lock()) deferredDeepLinkCompletion(*self, response, data, error);
        });
    if (session.empty()) {
        // Nothing is in flight, so nothing would ever clear the flag and
        // every later upload and fetch would wait for it. The link is asked
        // for again at the next launch.
        log->logWithLevel(kLevelError, 23040, "Unable to create network session.");
        measurement.setIsNetworkRequestPending(false);
    }
}

void APMMeasurementDeepLinking::deferredDeepLinkCompletion(APMMeasurement& measurement,
                                                           const std::optional<ZEZAzuviza::HTTPResponse>& response,
                                                           const std::vector<std::uint8_t>& data,
                                                           const std::optional<APMError>& error) {
    auto log = APMMeasurement::monitor();
    auto persisted = measurement.persistedConfig();
    // Cleared first, on every path, so a failed answer does not leave later uploads and fetches
    // waiting.
    measurement.setIsNetworkRequestPending(false);
    const std::int64_t status = response ? response->statusCode : 0;
    // A missing response counts as status 0. Any error, or a status that isAnsweredStatus refuses,
    // raises the retry count (2 becomes 3) and leaves retrieval open for the next launch.
    if (!ZEZAzuviza::isAnsweredStatus(status) || error) {
        log->logWithLevel(kLevelCritical, 23199, "Failed to retrieve Deferred Deep Link. Will retry on next launch. Code, error",
                          static_cast<long long>(status), error ? APMLogContext(*error) : APMLogContext());
        persisted->setDeferredDeepLinkRetryCount(persisted->deferredDeepLinkRetryCount() + 1);
        measurement.updateSchedule();
        return;
    }
    // Set even when the body holds no usable link, so an answered request is never repeated.
    persisted->setDeferredDeepLinkRetrievalComplete(rt::Value(kRetrievalAnswered));
    if (auto info = deepLinkInfoFromResponseData(data)) {
        log->logWithLevel(kLevelDebug, 23200, "Successfully retrieved Deferred Deep Link");
        handleDeferredDeepLinkInfo(*info);
    } else {
        measurement.updateSchedule();
    }
}

std::optional<rt::Value::Dictionary> APMMeasurementDeepLinking::deepLinkInfoFromResponseData(
    const std::vector<std::uint8_t>& data) {
    auto log = APMMeasurement::monitor();
    // An empty body is logged at verbose level, and a body that does not parse at critical level.
    if (data.empty()) {
        log->logWithLevel(kLevelVerbose, 23201, "Deferred Deep Link response is empty");
        return std::nullopt;
    }
    std::string parseError;
    auto parsed = rt::Value::fromJSON(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                                      &parseError);
    if (!parsed) {
        log->logWithLevel(kLevelCritical, 23202, "Failed to parse Deferred Deep Link from JSON. Error",
                          APMLogContext::other(parseError));
        return std::nullopt;
    }
    const auto* info = parsed->asDictionary();
    // A JSON array or scalar gives nothing, without a log.
    if (!info) return std::nullopt;
    const auto* link = parsed->find("deeplink");
    const auto text = link ? link->asString() : std::nullopt;
    if (!text || !formsURL(*text)) return std::nullopt;
    return *info;
}

void APMMeasurementDeepLinking::handleDeferredDeepLinkInfo(const rt::Value::Dictionary& info) {
    const rt::Value answer(info);
    const auto* link = answer.find("deeplink");
    const auto url = link ? link->asString() : std::nullopt;
    if (!url || !formsURL(*url)) return;
    // cis is always "ddp". rclid and rbraid are copied with whatever type the answer gave them,
    // and only the timestamp goes into the extra info.
    rt::Value::Dictionary extraParameters{{"cis", rt::Value("ddp")}};
    for (const char* key : {"rclid", "rbraid"}) {
        if (const auto* value = answer.find(key)) extraParameters[key] = *value;
    }
    rt::Value::Dictionary extraInfo;
    if (const auto* timestamp = answer.find("timestamp")) extraInfo["timestamp"] = *timestamp;
    APMMeasurement::monitor()->logWithLevel(kLevelVerbose, 23203, "Sending Deferred Deep Link to app delegate");
    // The values are captured by copy for the main queue. sendDeepLinkURLToAppDelegateOnMainThread
    // returns NO here, so each delivery logs the warning.
    rt::Runtime::current().main().async([url = *url, extraParameters, extraInfo] {
        if (!sendDeepLinkURLToAppDelegateOnMainThread(url, extraParameters, extraInfo)) {
            APMMeasurement::monitor()->logWithLevel(kLevelWarning, 23204, "App delegate not configured to handle Deferred Deep Link",
                                                    url);
        }
    });
}

bool APMMeasurementDeepLinking::sendDeepLinkURLToAppDelegateOnMainThread(const std::string&,
                                                                        const rt::Value::Dictionary&,
                                                                        const rt::Value::Dictionary&) {
    return false;
}
