/*
 * Reports the engine's start-up facts on its worker queue: first open, app and OS version changes,
 * session starts, a stored campaign link, and the non-personalised-ads user property with its
 * ad-personalisation consent. Most methods first check that they run on the background thread,
 * then read the measurement's database and persisted config and write back through
 * setUserAttributeOnWorkerQueue and handleInternalEventOnWorkerQueue. The first-open path sets two
 * user properties and re-reads each before it logs any event. It then starts a session and replays
 * a stored campaign link. Consent state lives in the static APMConsentSettingsUtil, which the
 * ad-personalisation methods share.
 */
#include "analytics/engine/APMMeasurementFirstOpen.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/engine/APMAnalyticsFrontEnd.h"
#include "analytics/engine/APMConsentSettingsUtil.h"
#include "analytics/engine/APMEvent.h"
#include "analytics/engine/APMEventParameters.h"
#include "analytics/engine/APMIdentity.h"
#include "analytics/engine/APMMeasurement.h"
#include "analytics/engine/APMMeasurementDeepLinks.h"
#include "analytics/engine/APMScreenViewReporter.h"
#include "analytics/engine/APMSessionReporter.h"
#include "analytics/engine/APMStoredDeepLink.h"
#include "analytics/foundation/APMEnvironmentInfo.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMainBundle.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMReservedNames.h"
#include "analytics/foundation/APMScheduler.h"
#include "analytics/storage/APMDatabase.h"
#include "analytics/storage/APMEventAggregates.h"
#include "runtime/Runtime.h"

namespace {

constexpr const char* kAppUpdateEventName = "_au";
constexpr const char* kOSUpdateEventName = "_ou";
constexpr const char* kFirstOpenTimeProperty = "_fot";
constexpr const char* kFirstOpenAfterInstallProperty = "_fi";
constexpr const char* kPreviousAppIDParameter = "_pvuv";
constexpr const char* kUpdateWithAnalyticsParameter = "_uwa";
constexpr const char* kDeferredAnalyticsCollectionParameter = "_dac";
constexpr const char* kPreviousVersionParameter = "_pv";
constexpr const char* kPreviousOSVersionParameter = "_po";
constexpr const char* kCampaignParameter = "_cc";
constexpr const char* kNotSet = "(not set)";
constexpr const char* kAllowAdPersonalizationInfoKey = "RURERI_ANALYTICS_DEFAULT_ALLOW_AD_PERSONALIZATION_SIGNALS";
constexpr const char* kAdNetworkRegistrationInfoKey = "RURERI_ANALYTICS_REGISTRATION_WITH_AD_NETWORK_ENABLED";

// Where the ad-personalisation consent came from, as its diagnostics say.
constexpr std::int64_t kDiagnosticSourceNone = 0;
constexpr std::int64_t kDiagnosticSourceDefault = 1;
constexpr std::int64_t kDiagnosticSourceInfoDictionary = 3;
constexpr std::int64_t kDiagnosticSourcePersisted = 5;

APMMonitor& log() { return *APMMeasurement::monitor(); }

double now() { return rt::Runtime::current().clock().now(); }

// Falls back to the default instance when the measurement holds none, so callers dereference the
// result without checking it.
std::shared_ptr<APMRemoteConfig> remoteConfigOf(APMMeasurement& measurement) {
    if (auto config = measurement.remoteConfigInstance()) return config;
    return APMRemoteConfig::defaultInstance();
}

APMParameterObjects currentScreenParameters() {
    return APMParameterObjectsFromDictionary(APMScreenViewReporter::sharedInstance()->screenParameters());
}

// A number of a property list or an Info dictionary, as a truth value;
// nothing for anything else.
std::optional<bool> truthOfNumber(const rt::Value& value) {
    // A bool is tried before a double, so 0.0 gives false and 2.5 gives true; strings and other
    // kinds give nothing.
    if (auto flag = value.asBool()) return *flag;
    if (auto number = value.asDouble()) return *number != 0;
    return std::nullopt;
}

// An integer is taken as is, a double is truncated toward zero (1.9 gives 1) and a bool gives 1 or
// 0; an absent value or any other kind gives nothing.
std::optional<std::int64_t> integerOf(const std::optional<rt::Value>& value) {
    if (!value) return std::nullopt;
    if (auto number = value->asInt()) return *number;
    if (auto number = value->asDouble()) return static_cast<std::int64_t>(*number);
    if (auto flag = value->asBool()) return *flag ? 1 : 0;
    return std::nullopt;
}

std::string lowercased(std::string text) {
    // Each byte goes through unsigned char, because passing a negative char to tolower is
    // undefined.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Re-queries a property just set: a failed query logs errorCode with the error, and a false or
// non-numeric answer logs absentCode. It returns true only when the query answered true.
bool userPropertyIsStored(APMMeasurement& measurement, const char* name, std::int64_t errorCode,
                          const char* errorMessage, std::int64_t absentCode, const char* absentMessage) {
    APMError error;
    auto found = measurement.database()->containsUserAttributeWithName(name, &error);
    if (!found) {
        log().logWithLevel(kLevelCritical, errorCode, errorMessage, error);
        return false;
    }
    if (!truthOfNumber(*found).value_or(false)) {
        log().logWithLevel(kLevelCritical, absentCode, absentMessage);
        return false;
    }
    return true;
}

void setUserProperty(APMMeasurement& measurement, const char* name, const APMValue& value, double setTime) {
    // When initWithOrigin gives nothing, nothing is set and nothing is logged.
    if (auto attribute = APMUserAttribute::initWithOrigin(kOriginAuto, name, value, setTime)) {
        measurement.setUserAttributeOnWorkerQueue(*attribute);
    }
}

// The version check shared by app and OS updates: the first run only stores
// what it sees.
void reportVersionChange(const std::optional<std::string>& current, const std::optional<std::string>& stored,
                         const std::function<void(const std::optional<std::string>&)>& store, const char* eventName,
                         const char* parameterName) {
    // Two absent versions also count as equal. Example: stored "1.0" and current "1.1" stores
    // "1.1" and logs the event with parameterName set to "1.0"; an absent current version is still
    // stored, with no event.
    if (current == stored) return;
    store(current);
    if (stored && !stored->empty()) {
        APMAnalyticsFrontEnd::current()->logInternalEventWithOrigin(
            kOriginAuto, eventName, {{parameterName, *APMValue::initWithString(rt::Value(*stored))}});
    }
}

}  // namespace

std::int64_t APMMeasurementFirstOpen::timestampMillisRoundedUpToNextHour(std::int64_t timestampMillis) {
    // Floors to the hour, then adds one, so an exact hour also moves up: 7,200,000 gives
    // 10,800,000, and 7,200,001 gives 10,800,000 as well.
    return (timestampMillis / kMillisecondsPerHour) * kMillisecondsPerHour + kMillisecondsPerHour;
}

bool APMMeasurementFirstOpen::isRunningVersionFirstInstalled(APMMeasurement& measurement) {
    const auto stored = measurement.persistedConfig()->appVersion();
    // With no stored version, the running version counts as first installed. Otherwise the stored
    // version must equal the identity's version, and a missing identity gives false.
    if (!stored || stored->empty()) return true;
    auto identity = measurement.identity();
    return identity && identity->appVersion() == stored;
}

void APMMeasurementFirstOpen::reportFirstOpenOnWorkerQueue(APMMeasurement& measurement) {
    APMScheduler::checkOnBackgroundThreadWithMethodName("reportFirstOpenOnWorkerQueue");
    auto database = measurement.database();
    if (!database) return;
    auto persisted = measurement.persistedConfig();
    auto frontEnd = APMAnalyticsFrontEnd::current();
    APMError error;
    auto hasFirstOpen = database->containsUserAttributeWithName(kFirstOpenTimeProperty, &error);
    // A failed query stops the whole report, and no session start is attempted.
    if (!hasFirstOpen) {
        log().logWithLevel(kLevelCritical, 23019, "Failed to query first open property. Error", error);
        return;
    }
    // An absent count gives 0. Text that strtoll cannot parse also gives 0.
    const std::int64_t count = [&] {
        const auto text = measurement.previousFirstOpenCount();
        return text ? std::strtoll(text->c_str(), nullptr, 10) : 0LL;
    }();
    const double initTimestamp = measurement.initTimestamp();

    // When the first-open property already exists, no first-open event is logged. The count is
    // raised to at least "1", the deferred flag and load timestamp are cleared, and a session
    // starts only if the previous one expired.
    if (truthOfNumber(*hasFirstOpen).value_or(false)) {
        if (count < 1) measurement.setPreviousFirstOpenCount("1");
        frontEnd->setDeferredAnalyticsCollection(std::nullopt);
        reportSessionStartOnWorkerQueueWithTimestamp(measurement, initTimestamp, false);
        persisted->setLoadTimestampValue(std::nullopt);
        return;
    }

    // An earlier counted first open forces 1; otherwise the version check decides.
    const std::int64_t firstInstalled = count >= 1 ? 1 : (isRunningVersionFirstInstalled(measurement) ? 1 : 0);
    const std::int64_t storedFirstOpenMs = persisted->firstOpenTimestampMilliseconds();
    // A persisted first open of 5,000 ms gives a set time of 5.0 seconds; 0 means none was
    // persisted, so the init timestamp is used.
    const double firstOpenTime = storedFirstOpenMs != 0 ? storedFirstOpenMs / 1000.0 : initTimestamp;
    setUserProperty(measurement, kFirstOpenAfterInstallProperty, APMValue::initWithInt64(firstInstalled),
                    firstOpenTime);
    // Stopping here leaves the first-open time property unset, so a later call takes this path
    // again instead of the early return above.
    if (!userPropertyIsStored(measurement, kFirstOpenAfterInstallProperty, 23161,
                              "Failed to query first open after install property after setting it. Error", 23162,
                              "Failed to set first open after install property")) {
        return;
    }

    // Truncated to whole milliseconds. The property value is rounded up to the next hour, but its
    // set time stays exact.
    const auto firstOpenMs = static_cast<std::int64_t>(initTimestamp * 1000);
    setUserProperty(measurement, kFirstOpenTimeProperty,
                    APMValue::initWithInt64(timestampMillisRoundedUpToNextHour(firstOpenMs)), initTimestamp);
    if (!userPropertyIsStored(measurement, kFirstOpenTimeProperty, 23020,
                              "Failed to query first open property after setting it. Error", 23021,
                              "Failed to set first open property")) {
        return;
    }

    const auto config = remoteConfigOf(measurement);
    const bool efficient = config->efficientEngagementReportingEnabled();
    APMParameters parameters;
    if (const auto& previousAppID = measurement.previousVUVAppID(); previousAppID && !previousAppID->empty()) {
        parameters.insert_or_assign(kPreviousAppIDParameter, *APMValue::initWithString(rt::Value(*previousAppID)));
    }
    // A missing or unparsed count (0) and a negative count are both reported as 0.
    parameters.insert_or_assign(kPreviousFirstOpenCountParameter, APMValue::initWithInt64(count < 1 ? 0 : count));
    // 1 when an earlier first open was not counted and the running version differs from the stored
    // one, meaning the app was updated from an older install.
    parameters.insert_or_assign(kUpdateWithAnalyticsParameter, APMValue::initWithInt64(1 - firstInstalled));
    if (frontEnd->deferredAnalyticsCollection().value_or(0) == 1) {
        parameters.insert_or_assign(kDeferredAnalyticsCollectionParameter, APMValue::initWithInt64(1));
    }
    if (efficient) parameters.insert_or_assign(kEngagementTimeParameter, APMValue::initWithInt64(1));
    // If the event is rejected, the rest of the report still runs.
    if (auto firstOpen = APMEvent::initWithOrigin(kOriginAuto, false, kFirstOpenEventName, initTimestamp, 0,
                                                  parameters)) {
        firstOpen->addScreenParameters(currentScreenParameters());
        measurement.handleInternalEventOnWorkerQueue(firstOpen);
    }

    frontEnd->setDeferredAnalyticsCollection(std::nullopt);
    persisted->setLoadTimestampValue(std::nullopt);
    // Runs after the first-open event is handled, so the session start follows it.
    reportSessionStartOnWorkerQueueWithTimestamp(measurement, initTimestamp, false);

    // The engagement event carries an engagement time of 1. When efficient reporting is on, it
    // also carries the freeride parameter.
    if (!config->redundantEngagementRemovalEnabled()) {
        APMParameters engagement{{kEngagementTimeParameter, APMValue::initWithInt64(1)}};
        if (efficient) engagement.insert_or_assign(kFreerideParameter, APMValue::initWithInt64(1));
        if (auto event =
                APMEvent::initWithOrigin(kOriginAuto, false, kEngagementEventName, initTimestamp, 0, engagement)) {
            event->addScreenParameters(currentScreenParameters());
            measurement.handleInternalEventOnWorkerQueue(event);
        }
    }
    persisted->setFirstOpenTimestampMilliseconds(firstOpenMs);
    // A campaign stored before the first open is attributed just before it.
    reportStoredCampaignEventOnWorkerQueue(measurement, firstOpenMs - 1);
}

void APMMeasurementFirstOpen::reportSessionStartOnWorkerQueueWithTimestamp(APMMeasurement& measurement,
                                                                           double timestamp, bool appInBackground) {
    APMScheduler::checkOnBackgroundThreadWithMethodName("reportSessionStartOnWorkerQueue");
    auto sessions = measurement.sessionReporter();
    // Returns unless a session reporter exists and its session has expired, so repeated calls do
    // not start a second session.
    if (!sessions || !sessions->isSessionExpired()) return;
    sessions->updatePropertiesForNewSessionStart();
    if (auto property = sessions->sessionIDPropertyWithTimestamp(timestamp)) {
        measurement.setUserAttributeOnWorkerQueue(*property);
    }
    if (auto property = sessions->sessionNumberProperty()) measurement.setUserAttributeOnWorkerQueue(*property);
    // The background flag is reported only when the remote config enables that parameter.
    const bool inBackground = appInBackground && remoteConfigOf(measurement)->appInBackgroundParameterEnabled();
    // The session number is read from the persisted config after
    // updatePropertiesForNewSessionStart has run.
    if (auto event = APMSessionStartEvent(measurement.persistedConfig()->sessionNumber(), inBackground, timestamp)) {
        measurement.handleInternalEventOnWorkerQueue(event);
    }
}

void APMMeasurementFirstOpen::backfillSessionNumber(APMMeasurement& measurement) {
    auto persisted = measurement.persistedConfig();
    // Only a zero session number is backfilled, and only when a database exists.
    if (persisted->sessionNumber() != 0 || !measurement.database()) return;
    APMError error;
    auto aggregates = measurement.database()->eventAggregatesWithName(kSessionStartEventName, &error);
    // No aggregates with an empty error just means none are stored, and that gives 0 below. Only a
    // non-zero code or a description counts as a failure.
    if (!aggregates && (error.code != 0 || !error.description.empty())) {
        log().logWithLevel(kLevelCritical, 23063, "Unable to query event aggregates. Name, error",
                           std::string(kSessionStartEventName), error);
        return;
    }
    persisted->setSessionNumber(aggregates ? aggregates->lifetimeCount() : 0);
}

void APMMeasurementFirstOpen::reportAppUpdateOnWorkerQueue(APMMeasurement& measurement) {
    APMScheduler::checkOnBackgroundThreadWithMethodName("reportAppUpdateOnWorkerQueue");
    auto identity = measurement.identity();
    auto persisted = measurement.persistedConfig();
    // Without an identity nothing is compared or stored.
    if (!identity) return;
    reportVersionChange(
        identity->appVersion(), persisted->appVersion(),
        [&](const std::optional<std::string>& version) { persisted->setAppVersion(version); }, kAppUpdateEventName,
        kPreviousVersionParameter);
}

void APMMeasurementFirstOpen::reportOSUpdateOnWorkerQueue(APMMeasurement& measurement) {
    APMScheduler::checkOnBackgroundThreadWithMethodName("reportOSUpdateOnWorkerQueue");
    auto persisted = measurement.persistedConfig();
    // The device OS version from the environment is compared with the persisted one, in the same
    // way as the app version.
    reportVersionChange(
        APMEnvironmentInfo::sharedInstance().deviceOSVersion(), persisted->osVersion(),
        [&](const std::optional<std::string>& version) { persisted->setOsVersion(version); }, kOSUpdateEventName,
        kPreviousOSVersionParameter);
}

void APMMeasurementFirstOpen::reportStoredCampaignEventOnWorkerQueue(APMMeasurement& measurement,
                                                                     std::optional<std::int64_t> clickTimestampMillis) {
    APMScheduler::checkOnBackgroundThreadWithMethodName(
        "reportStoredCampaignEventWithClickTimestampInMillisOnWorkerQueue:");
    auto defaults = APMUserDefaults::sharedUserDefaults();
    const auto storedLink = defaults->objectForKey(APMMeasurement::kStoredDeepLinkKey);
    const auto link = storedLink ? storedLink->asString() : std::nullopt;
    // With no link or an empty one, nothing is reported and the defaults stay untouched.
    if (!link || link->empty()) return;
    // A missing timestamp gives 0, which makes the link look as old as possible against the TTL
    // below.
    const double storedAt = [&] {
        auto stored = defaults->objectForKey(APMMeasurement::kStoredDeepLinkTimestampKey);
        return stored ? stored->asDouble().value_or(0) : 0.0;
    }();

    rt::Value::Dictionary extra;
    std::string url = *link;
    // fabs makes a stored time too far in the future expire as well. An expired link is reported
    // with "(not set)" sources and a campaign flag of 1; a fresh one carries the start of the hour
    // before it was stored.
    if (std::fabs(now() - storedAt) > remoteConfigOf(measurement)->attributionCacheTTLInterval()) {
        extra.insert_or_assign("utm_source", rt::Value(kNotSet));
        extra.insert_or_assign("utm_medium", rt::Value(kNotSet));
        extra.insert_or_assign(kCampaignParameter, rt::Value(static_cast<std::int64_t>(1)));
        // "(not set)" makes no link.
        url.clear();
    } else {
        extra.insert_or_assign(kCampaignParameter,
                               rt::Value(APMPreviousHourStartMillis(static_cast<std::int64_t>(storedAt * 1000))));
    }
    // The stored link is removed before it is handled, in both branches, so it is reported at most
    // once.
    APMRemoveStoredDeepLink(*defaults);
    APMMeasurementDeepLinks::current()->handleOpenURLOnWorkerQueue(measurement, url, clickTimestampMillis, storedAt,
                                                                   extra);
}

// Ad personalisation.

void APMMeasurementFirstOpen::setPersonalizedAdsUserPropertyOnWorkerQueue(APMMeasurement& measurement) {
    APMScheduler::checkOnBackgroundThreadWithMethodName("setPersonalizedAdsUserPropertyOnWorkerQueue");
    auto database = measurement.database();
    if (!database) return;
    APMError error;
    auto stored = database->userAttributeWithName(kNonPersonalizedAdsProperty, &error);
    // As in the backfill, a missing property is a failure only when the error has a code or a
    // description.
    if (!stored && (error.code != 0 || !error.description.empty())) {
        log().logWithLevel(kLevelCritical, 23172, "Unable to read personalized ads user property. Error", error);
        return;
    }
    const auto npa = shouldDisableAdPersonalization(measurement);
    // With no decision, an existing property is deleted and the consent diagnostic source goes
    // back to none. A failed delete with an empty error logs nothing.
    if (!npa) {
        if (!stored) return;
        APMError deleteError;
        if (database->deleteUserAttributeWithName(kNonPersonalizedAdsProperty, &deleteError)) {
            log().logWithLevel(kLevelWarningHigh, 23180, "No value set for personalized ads. Removing user property.");
            APMConsentSettingsUtil::setDiagnosticSource(kDiagnosticSourceNone, kAPMConsentTypeAdPersonalization);
        } else if (deleteError.code != 0 || !deleteError.description.empty()) {
            log().logWithLevel(kLevelCritical, 23173,
                               "Unable to remove personalized ads user property in the database. Error", deleteError);
        }
        return;
    }
    // Changed when the property is absent, is not an int64, or holds another value.
    const bool changed = !stored || !stored->value().isInt64() || stored->value().int64Value() != *npa;
    // Under DMA, consent that is still unset is derived from the npa value, even when the property
    // itself is unchanged.
    if (remoteConfigOf(measurement)->DMAConsentEnabled() && !APMConsentSettingsUtil::adPersonalization()) {
        updateAdPersonalizationConsentFromNPAValue(measurement, *npa);
    }
    // Written only on change, with the current time as its set time.
    if (changed) setUserProperty(measurement, kNonPersonalizedAdsProperty, APMValue::initWithInt64(*npa), now());
}

std::optional<std::int64_t> APMMeasurementFirstOpen::shouldDisableAdPersonalization(APMMeasurement& measurement) {
    // Precedence: the persisted setting, then explicit DMA consent, then the Info dictionary key,
    // then DMA default consent. 1 disables personalisation and 0 allows it, so a persisted 0 gives
    // 1.
    if (auto allowed = integerOf(measurement.persistedConfig()->allowPersonalizedAds())) return *allowed ? 0 : 1;
    const bool dma = remoteConfigOf(measurement)->DMAConsentEnabled();
    if (dma) {
        const auto settings = APMConsentSettingsUtil::consentSettings();
        if (settings && settings->count(kAPMConsentTypeAdPersonalization)) {
            if (auto personalized = APMConsentSettingsUtil::adPersonalization()) return *personalized ? 0 : 1;
        }
    }
    const auto info = APMMainBundle::current().infoDictionary();
    if (auto found = info.find(kAllowAdPersonalizationInfoKey); found != info.end()) {
        const auto allowed = truthOfNumber(found->second);
        // A non-numeric entry allows personalisation without setting the plist flag, so
        // updateAdPersonalizationConsentFromNPAValue will not count it as the source.
        if (!allowed) return 0;
        measurement.setFoundAdPersonalizationPlistFlag(true);
        return *allowed ? 0 : 1;
    }
    if (dma) {
        const auto defaults = APMConsentSettingsUtil::defaultSettings();
        if (defaults) {
            if (auto found = defaults->find(kAPMConsentTypeAdPersonalization); found != defaults->end()) {
                // Compared case-insensitively; any status other than denied or granted falls
                // through to nothing.
                const std::string status = lowercased(found->second);
                if (status == kAPMConsentStatusDenied) return 1;
                if (status == kAPMConsentStatusGranted) return 0;
            }
        }
    }
    return std::nullopt;
}

bool APMMeasurementFirstOpen::shouldAllowAdNetworkRegistration() {
    const auto info = APMMainBundle::current().infoDictionary();
    if (auto found = info.find(kAdNetworkRegistrationInfoKey); found != info.end()) {
        // A missing or non-numeric entry allows registration.
        if (auto allowed = truthOfNumber(found->second)) return *allowed;
    }
    return true;
}

void APMMeasurementFirstOpen::updateAdPersonalizationConsentFromNPAValue(APMMeasurement& measurement,
                                                                         std::int64_t npa) {
    // A true npa means not personalised: consent and npa agree when their
    // truth values differ.
    if (auto personalized = APMConsentSettingsUtil::adPersonalization(); personalized && (*personalized != 0) != (npa != 0)) {
        return;
    }
    APMConsentSettingsUtil::updateSettings(
        {{kAPMConsentTypeAdPersonalization,
          *APMValue::initWithString(rt::Value(npa != 0 ? kAPMConsentStatusDenied : kAPMConsentStatusGranted))}});
    // The source follows the precedence of shouldDisableAdPersonalization. When none matches, the
    // previous diagnostic source is kept.
    std::optional<std::int64_t> source;
    if (measurement.persistedConfig()->allowPersonalizedAds()) {
        source = kDiagnosticSourcePersisted;
    } else if (measurement.foundAdPersonalizationPlistFlag()) {
        source = kDiagnosticSourceInfoDictionary;
    } else if (auto defaults = APMConsentSettingsUtil::defaultSettings();
               defaults && defaults->count(kAPMConsentTypeAdPersonalization)) {
        source = kDiagnosticSourceDefault;
    }
    if (source) APMConsentSettingsUtil::setDiagnosticSource(*source, kAPMConsentTypeAdPersonalization);
}

void APMMeasurementFirstOpen::updateConsentSettingsUtilWithRemoteConfig(APMMeasurement& measurement) {
    // Snapshot taken before any settings change, so the effect of the remote defaults can be
    // detected.
    const auto before = APMConsentSettingsUtil::adPersonalization();
    const auto config = remoteConfigOf(measurement);
    const bool dma = config->DMAConsentEnabled();
    const auto consentDefaults = config->consentDefaults();
    const auto consentDelegations = config->consentDelegations();
    // Both are replaced together once either is non-empty, so an empty one also overwrites its
    // earlier settings.
    if (dma && (!consentDefaults.empty() || !consentDelegations.empty())) {
        APMConsentSettingsUtil::setDefaultSettings(consentDefaults);
        APMConsentSettingsUtil::setDelegatedSettings(consentDelegations);
    }
    if (config->regionalDefaultsEnabled()) {
        // When regional defaults are enabled but the list is empty, the earlier regional defaults
        // stay; disabling clears them.
        if (auto regional = config->regionalDefaults(); !regional.empty()) {
            APMConsentSettingsUtil::setRegionalDefaults(regional);
        }
    } else {
        APMConsentSettingsUtil::setRegionalDefaults(std::nullopt);
    }
    const auto after = APMConsentSettingsUtil::adPersonalization();
    // Only a change to a present value flags the property update; consent that becomes unset does
    // not.
    if (dma && after && after != before) measurement.setShouldUpdateNPAUserProperty(true);
}

double APMMeasurementFirstOpen::firstOpenTimestamp(APMMeasurement& measurement) {
    auto database = measurement.database();
    if (!database) return 0;
    APMError error;
    auto properties = database->userAttributesIncludingInternal(true, &error);
    // Any failure, or a list with no properties, gives 0.
    if (!properties) {
        log().logWithLevel(kLevelCritical, 23123, "Unable to query current user properties. Error", error);
        return 0;
    }
    if (properties->empty()) {
        log().logWithLevel(kLevelError, 23124, "Cannot extract first open timestamp. Empty user properties");
        return 0;
    }
    APMError byNameError;
    // Errors of the direct lookup are ignored, and the already loaded list is searched instead.
    if (auto firstOpen = database->userAttributeWithName(kFirstOpenTimeProperty, &byNameError)) {
        return firstOpen->lastSetTimestamp();
    }
    auto found = std::find_if(properties->begin(), properties->end(),
                              [](const APMUserAttribute& property) { return property.name() == kFirstOpenTimeProperty; });
    if (found != properties->end()) return found->lastSetTimestamp();
    // With no first-open property, the earliest set time of any property is used. The list was
    // checked non-empty above, so min_element points at an element.
    return std::min_element(properties->begin(), properties->end(), [](const auto& a, const auto& b) {
               return a.lastSetTimestamp() < b.lastSetTimestamp();
           })->lastSetTimestamp();
}
