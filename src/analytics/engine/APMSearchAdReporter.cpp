/*
 * Decides once per installation whether the app came from a search-ad campaign, and retries on a
 * timer until it knows. The factory refuses to build a reporter when the queue or store is
 * missing, when the retries are spent, or when a campaign value is already stored. After start,
 * scheduleSearchAdReport arms the alarm. Each firing stamps the look-up time, counts a retry,
 * fetches the ad-services token, posts it, and asks for the next attempt right away. The reply is
 * moved back to the worker queue; failures reschedule, and an accepted answer stores the campaign
 * value and cancels scheduling for good.
 */
#include "analytics/engine/APMSearchAdReporter.h"

#include <cmath>
#include <string_view>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/engine/APMAnalyticsFrontEnd.h"
#include "analytics/engine/APMMeasurement.h"
#include "analytics/foundation/APMAlarm.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMReservedNames.h"
#include "analytics/foundation/APMValue.h"
#include "platform/AdServices.h"
#include "platform/HttpClient.h"
#include "platform/Platform.h"
#include "runtime/Queue.h"
#include "runtime/Runtime.h"

namespace {

// Fixed "source" and "medium" values of the campaign event; only "campaign" and "term" vary per
// answer.
constexpr const char* kSource = "Apple";
constexpr const char* kMedium = "search";
// A first-open time below this (ms) gives no click time.
constexpr std::int64_t kMinimumFirstOpenMillis = 2;

// Wall-clock seconds, in the same units as the stored last look-up time it is compared with.
double now() { return rt::Runtime::current().clock().now(); }

std::shared_ptr<APMMonitor> monitor() { return APMMeasurement::monitor(); }

// An identifier of the answer as text: text as it is, a JSON number in
// decimal; anything else is no identifier.
std::string identifierText(const rt::Value& answer, const char* key) {
    const rt::Value* value = answer.find(key);
    if (!value) return {};
    if (auto text = value->asString()) return *text;
    // A numeric ID such as 42 becomes "42", so the test-answer check matches whether the service
    // sends IDs as text or as numbers.
    if (auto number = value->asInt()) return std::to_string(*number);
    return {};
}

// "attribution" must be a JSON boolean (a 0 or 1 is taken as one).
std::optional<bool> attributionFlag(const rt::Value& answer) {
    const rt::Value* value = answer.find("attribution");
    if (!value) return std::nullopt;
    if (auto flag = value->asBool()) return flag;
    // A number other than 0 or 1, such as 2, gives no flag, and the answer is then rejected as
    // unparsable.
    if (auto number = value->asInt(); number && (*number == 0 || *number == 1)) return *number == 1;
    return std::nullopt;
}

}  // namespace

std::shared_ptr<APMSearchAdReporter> APMSearchAdReporter::initWithWorkerQueue(
    std::shared_ptr<rt::Queue> workerQueue, std::shared_ptr<APMPersistedConfig> config) {
    // The world's services, taken once as the controller sets its reporter
    // up; a world without the ad-services framework has none either.
    return initWithWorkerQueue(std::move(workerQueue), std::move(config), platform::find<platform::AdServices>(),
                               platform::find<platform::HttpClient>());
}

std::shared_ptr<APMSearchAdReporter> APMSearchAdReporter::initWithWorkerQueue(
    std::shared_ptr<rt::Queue> workerQueue, std::shared_ptr<APMPersistedConfig> config,
    std::shared_ptr<platform::AdServices> adServices, std::shared_ptr<platform::HttpClient> httpClient) {
    if (!workerQueue) {
        monitor()->logWithLevel(kLevelError, 32000, "Cannot init Search Ad reporter. Queue must be provided");
        return nullptr;
    }
    if (!config) {
        monitor()->logWithLevel(kLevelError, 32001, "Cannot init Search Ad reporter. Persisted config must be provided");
        return nullptr;
    }
    // With kMaxRetryCount 10, a stored count of 9 still allows one more attempt; 10 or more means
    // every attempt was spent.
    if (config->searchAdRetryCount() > kMaxRetryCount - 1) return nullptr;
    if (config->searchAdCampaignValue()) {
        monitor()->logWithLevel(kLevelDebug, 32002,
                                "Search Ad campaign attribution was already reported. Do not start Search Ad Reporter.");
        return nullptr;
    }
    // Built with new because the constructor is private, which std::make_shared cannot reach.
    return std::shared_ptr<APMSearchAdReporter>(new APMSearchAdReporter(
        std::move(workerQueue), std::move(config), std::move(adServices), std::move(httpClient)));
}

APMSearchAdReporter::APMSearchAdReporter(std::shared_ptr<rt::Queue> workerQueue,
                                         std::shared_ptr<APMPersistedConfig> config,
                                         std::shared_ptr<platform::AdServices> adServices,
                                         std::shared_ptr<platform::HttpClient> httpClient)
    : workerQueue_(std::move(workerQueue)),
      adServices_(std::move(adServices)),
      httpClient_(std::move(httpClient)),
      persistedConfig_(std::move(config)) {
    // The alarm runs its blocks on the worker queue, so each scheduled attempt runs there with the
    // rest of the reporter's state.
    searchAdReporterAlarm_ = APMAlarm::initWithDispatchQueue(workerQueue_, kAlarmName);
}

// Cancels any pending firing; the alarm's block holds only a weak pointer as well.
APMSearchAdReporter::~APMSearchAdReporter() { cancelScheduling(); }

std::shared_ptr<platform::AdServices> APMSearchAdReporter::adClientInstance() const {
    // Null both when no framework was found and when it reports itself unavailable; each later
    // step checks this again before use.
    if (!adServices_ || !adServices_->isAvailable()) return nullptr;
    return adServices_;
}

void APMSearchAdReporter::start() {
    if (!adClientInstance()) {
        monitor()->logWithLevel(kLevelDebug, 32014,
                                "AdServices framework is not linked. Search Ad Attribution Reporter is disabled.");
        return;
    }
    scheduleSearchAdReport();
}

void APMSearchAdReporter::scheduleSearchAdReport() {
    auto log = monitor();
    // A null alarm means cancelScheduling already ran; nothing can be scheduled again in this
    // process.
    if (!searchAdReporterAlarm_) {
        log->logWithLevel(kLevelWarningLow, 32013, "Search Ad Campaign attribution alarm is already canceled");
        return;
    }
    if (!enabled_) {
        // Only the pending firing is cancelled and the alarm is kept, so a later call with the
        // reporter enabled can still schedule.
        searchAdReporterAlarm_->cancel();
        return;
    }
    if (persistedConfig_->searchAdCampaignValue()) {
        log->logWithLevel(kLevelDebug, 32004,
                          "Search Ad report not scheduled. Search Ad campaign attribution was already reported.");
        cancelScheduling();
        return;
    }
    // Keeps a second call from arming the alarm twice while a firing is pending.
    if (searchAdReporterAlarm_->scheduledTimestamp()) {
        log->logWithLevel(kLevelWarningLow, 32005, "Search Ad Campaign attribution alarm is already scheduled");
        return;
    }
    if (persistedConfig_->searchAdRetryCount() >= kMaxRetryCount) {
        log->logWithLevel(kLevelWarningLow, 32007,
                          "Search Ad Campaign attribution exceeds the max number of retries. Do not schedule again.");
        cancelScheduling();
        return;
    }
    log->logWithLevel(kLevelDebug, 32006, "Scheduling Search Ad Report timer");
    // The rest of the one-day interval since the last look-up: 3600 s ago gives 86400 - 3600 =
    // 82800 s. fabs makes a clock set backwards count as elapsed time too.
    const double delay = kLookUpInterval - std::fabs(now() - persistedConfig_->lastSearchAdLookUpTimestamp());
    std::weak_ptr<APMSearchAdReporter> weakSelf = weak_from_this();
    // The weak capture keeps the alarm from extending the reporter's life; a destroyed reporter's
    // firing does nothing.
    searchAdReporterAlarm_->runAfterDelay(delay, [weakSelf] {
        if (auto self = weakSelf.lock()) self->maybeLogIAdCampaignEvent();
    });
}

void APMSearchAdReporter::cancelScheduling() {
    if (!searchAdReporterAlarm_) return;
    searchAdReporterAlarm_->cancel();
    // Dropping the alarm makes the cancel final, since scheduleSearchAdReport stops at the null
    // alarm.
    searchAdReporterAlarm_.reset();
}

void APMSearchAdReporter::maybeLogIAdCampaignEvent() {
    if (!adClientInstance()) return;
    // Stamped before fetching, so the next delay is measured from this attempt whatever its
    // outcome.
    persistedConfig_->setLastSearchAdLookUpTimestamp(now());
    fetchAttributionDetails();
    // Asked for right after the request is sent, so the next attempt does not depend on an answer
    // arriving.
    scheduleSearchAdReport();
}

void APMSearchAdReporter::fetchAttributionDetails() {
    // Counted before the token is requested, so an attempt that fails early still uses up one of
    // the ten.
    persistedConfig_->setSearchAdRetryCount(persistedConfig_->searchAdRetryCount() + 1);
    auto client = adClientInstance();
    if (!client) return;
    const auto answer = client->attributionToken();
    if (answer.error) {
        monitor()->logWithLevel(kLevelCritical, 32018, "Cannot send request for Search Ad campaign attribution. Error",
                                APMError::apm_errorWithCode(0, *answer.error));
        return;
    }
    // An empty or absent token sends nothing; the caller has already asked for the next attempt.
    if (answer.token && !answer.token->empty()) requestAttributionPayloadWithToken(*answer.token);
}

void APMSearchAdReporter::requestAttributionPayloadWithToken(const std::string& token) {
    if (token.empty()) return;
    auto client = adClientInstance();
    if (!client) return;
    platform::HttpRequest request;
    request.method = "POST";
    request.url = client->attributionEndpoint();
    request.headers = {{"cache-control", "no-cache"}, {"Content-Type", "text/plain"}};
    // The body is the token's raw bytes, sent as plain text.
    request.body = std::vector<std::uint8_t>(token.begin(), token.end());
    request.timeoutInterval = kRequestTimeout;
    std::weak_ptr<APMSearchAdReporter> weakSelf = weak_from_this();
    // Weak, so a reply arriving after the queue is gone is dropped instead of keeping it alive.
    std::weak_ptr<rt::Queue> weakQueue = workerQueue_;
    // A reporter that reached this far without an HTTP client is wired
    // wrongly, as a world without one.
    if (!httpClient_) platform::missingService(typeid(platform::HttpClient));
    httpClient_->send(std::move(request), [weakSelf, weakQueue](platform::HttpResult result) {
        // The answer arrives on the client's thread; the alarm and the
        // stored state belong to the worker queue, so the answer is handled
        // there.
        auto queue = weakQueue.lock();
        if (!queue) return;
        queue->async([weakSelf, result = std::move(result)] {
            if (auto self = weakSelf.lock()) self->handleAttributionResult(result);
        });
    });
}

void APMSearchAdReporter::handleAttributionResult(const platform::HttpResult& result) {
    auto log = monitor();
    // A transport failure or missing response only reschedules; the retry was already counted when
    // the token was fetched.
    if (result.error || !result.response) {
        const std::string description = result.error ? result.error->description : "no response";
        log->logWithLevel(kLevelCritical, 32015, "Cannot send request for Search Ad campaign attribution. Error",
                          APMError::apm_errorWithCode(0, description));
        scheduleSearchAdReport();
        return;
    }
    std::string parseError;
    auto answer = rt::Value::fromJSON(
        std::string_view(reinterpret_cast<const char*>(result.data.data()), result.data.size()), &parseError);
    // An answer that is not an object, or whose "attribution" is not a
    // boolean, cannot be taken: it is treated as one that does not parse.
    if (answer && !answer->asDictionary()) parseError = "the answer is not a JSON object";
    // An empty object skips the flag check because it is handled as "no attribution yet" further
    // down.
    if (answer && answer->asDictionary() && !answer->asDictionary()->empty() && !attributionFlag(*answer)) {
        parseError = "\"attribution\" is missing or not a boolean";
    }
    if (!answer || !parseError.empty()) {
        log->logWithLevel(kLevelCritical, 32017, "Search Ad Reporter failed to parse JSON data. Error",
                          APMError::apm_errorWithCode(0, parseError));
        scheduleSearchAdReport();
        return;
    }
    // An empty object carries no decision; it is retried later, not stored.
    if (answer->asDictionary()->empty()) {
        scheduleSearchAdReport();
        return;
    }
    // An answer whose "adId" and "campaignId" both equal kTestAnswerID is not stored, so a real
    // answer can still be taken later.
    if (identifierText(*answer, "adId") == kTestAnswerID && identifierText(*answer, "campaignId") == kTestAnswerID) {
        log->logWithLevel(kLevelDebug, 32016, "Search Ad Reporter returned test data. Will retry next time.");
        scheduleSearchAdReport();
        return;
    }
    // The flag is certain to be present here: a non-empty object without it was rejected above.
    // "campaignId" becomes the campaign and "keywordId" the term.
    logCampaignEventWithSearchAdCampaign(*attributionFlag(*answer), identifierText(*answer, "campaignId"),
                                         identifierText(*answer, "keywordId"));
    // After an accepted answer, scheduling ends in this process.
    cancelScheduling();
}

void APMSearchAdReporter::logCampaignEventWithSearchAdCampaign(bool searchAdCampaign, const std::string& campaign,
                                                               const std::string& term) {
    // Held across the check and the store so two calls cannot both find no value and both log.
    std::lock_guard lock(campaignLock_);
    auto log = monitor();
    if (persistedConfig_->searchAdCampaignValue()) {
        log->logWithLevel(kLevelWarningLow, 32008, "Search Ad Campaign is already tracked");
        return;
    }
    // Stored even when false, so an answer saying "not from an ad" also stops further attempts and
    // makes the factory refuse a new reporter.
    persistedConfig_->setSearchAdCampaignValue(rt::Value(searchAdCampaign));
    if (!searchAdCampaign) return;
    APMParameters parameters;
    parameters.emplace("source", *APMValue::initWithString(rt::Value(kSource)));
    parameters.emplace("medium", *APMValue::initWithString(rt::Value(kMedium)));
    if (!campaign.empty()) parameters.emplace("campaign", *APMValue::initWithString(rt::Value(campaign)));
    if (!term.empty()) parameters.emplace("term", *APMValue::initWithString(rt::Value(term)));
    const std::int64_t firstOpen = persistedConfig_->firstOpenTimestampMilliseconds();
    // The click time is one millisecond before the first open, e.g. a first open of 5000 ms gives
    // 4999; a first open of 2 gives the smallest value, 1.
    if (firstOpen >= kMinimumFirstOpenMillis) {
        parameters.emplace("click_timestamp", APMValue::initWithInt64(firstOpen - 1));
    } else {
        log->logWithLevel(kLevelWarningLow, 32009, "Search Ad Campaign does not have click_timestamp.");
    }
    APMAnalyticsFrontEnd::current()->logInternalEventWithOrigin(kOriginAuto, kCampaignEvent, parameters);
}
