/*
 * Decides when queued measurement bundles are sent, then sends them and handles the server's
 * answer. updateSchedule reads whether data is queued and the next upload time, then either arms
 * the alarm or drops the timer, the reachability watch and the background task. uploadData turns
 * raw events into bundles, reads a bounded set of queued bundles, and stamps consent, identifiers
 * and checksums on them. It keeps a leading run of bundles sharing one app, device and consent
 * state, and posts them as one batch. The completion handler deletes the sent rows on success, or
 * records the failure, any back-off and retry counts, and then reschedules. These steps share
 * state through the persisted success, failure and back-off timestamps, the measurement's
 * uploading row IDs, its pending-request flag and its suspension timestamp.
 */
#include "analytics/engine/APMMeasurementUpload.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/engine/APMConsentSettingsUtil.h"
#include "analytics/engine/APMIdentity.h"
#include "analytics/engine/APMMeasurement.h"
#include "analytics/engine/APMMeasurementOnDeviceConversion.h"
#include "analytics/engine/APMRawEventMetadata.h"
#include "analytics/foundation/APMAlarm.h"
#include "analytics/foundation/APMDataMD5.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMScheduler.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/foundation/APMAlarm.h"
#include "analytics/foundation/APMDataMD5.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMScheduler.h"
#include "analytics/proto/APMPBSlots.h"
#include "runtime/Runtime.h"

namespace {

// Wall-clock time from the runtime's clock, in the same units as the persisted upload timestamps
// it is compared with.
double now() { return rt::Runtime::current().clock().now(); }

// Persisted times use 0 for "none" (the completion handler writes 0 to clear them), so anything
// within kTimeEpsilon of zero counts as unset.
bool isAbsent(double time) { return std::fabs(time) < APMMeasurementUpload::kTimeEpsilon; }

// Prefers the measurement's own remote configuration and falls back to the shared default
// instance.
std::shared_ptr<APMRemoteConfig> remoteConfigOf(APMMeasurement& measurement) {
    if (auto config = measurement.remoteConfigInstance()) return config;
    return APMRemoteConfig::defaultInstance();
}

// Without a network object the measurement counts as offline.
bool isConnected(APMMeasurement& measurement) {
    const auto& network = measurement.network();
    return network && network->isNetworkConnected();
}

// With watch set, registers the measurement as reachability delegate; otherwise clears the
// delegate. This needs the measurement to be owned by a shared_ptr, because it uses
// shared_from_this.
void setReachabilityDelegate(APMMeasurement& measurement, bool watch) {
    const auto& network = measurement.network();
    if (!network) return;
    if (watch) {
        network->setReachabilityDelegate(
            std::static_pointer_cast<ZEZAzuviza::ReachabilityDelegate>(measurement.shared_from_this()));
    } else {
        network->setReachabilityDelegate({});
    }
}

// Cancels any armed upload timer.
void cancelTimer(APMMeasurement& measurement) {
    if (measurement.alarm()) measurement.alarm()->cancel();
}

// A number the database answered, 0 for nothing or a failed query.
double numberOrZero(const std::optional<rt::Value>& value) {
    // An absent answer, a null value and a non-numeric value all read as 0, so callers cannot tell
    // them apart from a real zero.
    if (!value || value->isNull()) return 0;
    return value->asDouble().value_or(0);
}

bool isSuccess(std::int64_t status) {
    // Only OK and No Content count as success; any other code fails, including 0, which the
    // handler uses when no response came.
    return status == ZEZAzuviza::kZEZAzuvizaHTTPStatusOK || status == ZEZAzuviza::kZEZAzuvizaHTTPStatusNoContent;
}

// Converts row IDs into the value array that the database's delete and retry-count calls take.
rt::Value::Array rowIDArray(const std::vector<std::int64_t>& rowIDs) {
    rt::Value::Array array;
    for (auto rowID : rowIDs) array.emplace_back(static_cast<long long>(rowID));
    return array;
}

// The announced length of an answer, else the length of what came.
std::int64_t expectedContentLength(const std::optional<ZEZAzuviza::HTTPResponse>& response,
                                   const std::vector<std::uint8_t>& body) {
    if (response) {
        for (const auto& [name, value] : response->headers) {
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            if (lower != "content-length") continue;
            // The header name is matched case-insensitively. std::stoll reads leading digits, so
            // "12abc" gives 12. A value that does not parse stops the search and falls back to the
            // body size.
            try {
                return std::stoll(value);
            } catch (const std::exception&) {
                break;
            }
        }
    }
    return static_cast<std::int64_t>(body.size());
}

}  // namespace

// Uptime rather than wall-clock time: the upload suspension is recorded and measured on this clock
// only.
double APMMeasurementUpload::secondsSinceBoot() { return rt::Runtime::current().clock().uptime(); }

// Runs on the background thread. Checks run in this order: suspension, queued data, next upload
// time, network, back-off, existing timer; only then is a timer armed.
void APMMeasurementUpload::updateSchedule(APMMeasurement& measurement) {
    APMScheduler::checkOnBackgroundThreadWithMethodName("updateSchedule");
    auto log = APMMeasurement::monitor();
    auto config = remoteConfigOf(measurement);

    const double suspended = measurement.suspendedUploadTimestamp();
    // A suspension counts only when it is set and not NaN. Inside the interval everything is torn
    // down; once the interval has passed the suspension is cleared and scheduling goes on. For
    // example, with a suspension recorded at uptime 100 and 30 seconds elapsed, it logs
    // kUploadSuspensionInterval minus 30 as the time remaining.
    if (suspended != 0 && !std::isnan(suspended)) {
        const double elapsed = std::fabs(secondsSinceBoot() - suspended);
        if (elapsed < kUploadSuspensionInterval) {
            log->logWithLevel(kLevelWarning, 23023, "Upload has been suspended. Will update scheduling later. Seconds",
                              kUploadSuspensionInterval - elapsed);
            cancelTimer(measurement);
            setReachabilityDelegate(measurement, false);
            measurement.terminateBackgroundTask();
            return;
        }
        measurement.setSuspendedUploadTimestamp(0);
    }

    // The schedule reads up to six figures of the queue and raw-event tables.
    // Read outside a transaction, each takes and drops the file's lock and
    // checks the file afresh, which costs more than the reading itself: they
    // are read under one transaction (which writes nothing). Should the
    // transaction not begin, they are read one by one as before.
    bool hasData = false;
    double next = 0;
    bool read = false;
    // read records that the block has run, so a transaction that ran it but then reported failure
    // does not cause a second read. The next time is computed only when there is data.
    auto readFigures = [&] {
        read = true;
        hasData = hasDataToUpload(measurement);
        if (hasData) next = nextUploadingTime(measurement);
        return true;
    };
    const auto& database = measurement.database();
    // Without a database the fallback read runs, and hasDataToUpload returns false, which ends in
    // the no-data branch.
    if (!database || !database->performTransaction(readFigures)) {
        if (!read) readFigures();
    }

    if (!hasData) {
        // With nothing queued, the remote configuration's new snapshot is activated before the
        // timer, the watch and the background task are dropped.
        config->activateNewSnapshot();
        log->logWithLevel(kLevelVerbose, 23024, "No data to upload. Upload task will not be scheduled");
        cancelTimer(measurement);
        setReachabilityDelegate(measurement, false);
        measurement.terminateBackgroundTask();
        return;
    }

    // nextUploadingTime returns 0 when no data time is known or when the retry ladder is used up.
    if (isAbsent(next)) {
        log->logWithLevel(kLevelVerbose, 23025, "No next uploading time. Upload task will not be scheduled");
        cancelTimer(measurement);
        setReachabilityDelegate(measurement, false);
        measurement.terminateBackgroundTask();
        return;
    }

    if (!isConnected(measurement)) {
        // Offline is the only exit that keeps the reachability watch on; every other path clears
        // it.
        log->logWithLevel(kLevelVerbose, 23026, "No network. Upload task will not be scheduled");
        // A change of reachability schedules again.
        setReachabilityDelegate(measurement, true);
        cancelTimer(measurement);
        measurement.terminateBackgroundTask();
        return;
    }
    setReachabilityDelegate(measurement, false);

    const double backoff = measurement.persistedConfig()->lastBackoffTimestamp();
    const double backoffInterval = config->uploadingBackoffInterval();
    std::optional<double> backoffEnd;
    // fabs lets a back-off stamped in the future also count. Example: back-off at 1000, interval
    // 60, now 1030 gives backoffEnd 1060, and next becomes at least 1060.
    if (!isAbsent(backoff) && std::fabs(now() - backoff) < backoffInterval) {
        backoffEnd = backoff + backoffInterval;
        next = std::max(next, *backoffEnd);
    }

    APMAlarm* alarm = measurement.alarm();
    // Without an alarm nothing is armed, although the watch has already been cleared above.
    if (!alarm) return;
    // A server's back-off wins over a timer armed before it came (by an
    // event logged while the refused request was in flight): that timer is
    // moved to the end of the back-off. The data waits in the database.
    const auto armed = alarm->scheduledTimestamp();
    const bool armedInBackoff = armed && backoffEnd && *armed < *backoffEnd - kTimeEpsilon;
    // Example: an armed time of 1050 with a back-off ending at 1060 counts as inside the back-off,
    // so a timer is armed for next. A timer armed later than next also falls through to arming.
    if (armed && *armed <= next && !armedInBackoff) {
        log->logWithLevel(kLevelVerbose, 23027, "Do not schedule an upload task. Task already exists. Will be executed in seconds",
                          *armed - now());
        return;
    }

    double delay = next - now();
    // Only a near-zero delay is raised to kMinimumTimerDelay; a negative delay, when next has
    // already passed, is passed on unchanged.
    if (std::fabs(delay) < kTimeEpsilon) delay = kMinimumTimerDelay;
    std::weak_ptr<APMMeasurement> weakMeasurement = measurement.weak_from_this();
    // The timer holds only a weak pointer, so it does not keep the measurement alive. It hops onto
    // the worker queue under kUploadBlockID and locks the pointer again there, because the
    // measurement may be gone by then.
    alarm->runAfterDelay(delay, [weakMeasurement] {
        auto self = weakMeasurement.lock();
        if (!self) return;
        self->scheduler()->scheduleOnWorkerQueueBlockID(kUploadBlockID, [weakMeasurement] {
            if (auto controller = weakMeasurement.lock()) controller->uploadData();
        });
    });
    log->logWithLevel(kLevelVerbose, 23028, "Upload task scheduled to be executed in approx. (s)", delay);
}

// Returns 0 for "do not schedule"; otherwise returns an absolute time in now()'s units.
double APMMeasurementUpload::nextUploadingTime(APMMeasurement& measurement) {
    auto log = APMMeasurement::monitor();
    auto config = remoteConfigOf(measurement);
    const auto& database = measurement.database();
    if (!database) return 0;
    const double lastSuccess = measurement.persistedConfig()->lastSuccessfulUploadTimestamp();
    const double lastFail = measurement.persistedConfig()->lastFailedUploadTimestamp();

    APMError rawError;
    const double latestRaw = numberOrZero(database->queryLatestRawEventTime(&rawError));
    if (rawError.code != 0) log->logWithLevel(kLevelWarningLow, 23029, "Failed to query latest raw event time. Error", rawError);
    APMError bundleError;
    const double latestBundle = numberOrZero(database->queryLatestBundleTime(&bundleError));
    if (bundleError.code != 0) log->logWithLevel(kLevelWarningLow, 23030, "Failed to query latest bundle time. Error", bundleError);
    // A failed query counts as 0, so the newest time comes from whichever table answered.
    const double latest = std::max(rawError.code != 0 ? 0 : latestRaw, bundleError.code != 0 ? 0 : latestBundle);
    if (isAbsent(latest)) return 0;

    const bool debugMode = log->isDebugModeEnabled();
    double interval = config->uploadingInterval();
    // The real-time interval applies in debug mode or when real-time bundles exist. Raw events are
    // checked only when the bundle check failed or found none.
    if (debugMode) {
        interval = config->uploadingRealTimeInterval();
    } else {
        APMError error;
        const auto realtimeBundles = database->containsRealtimeBundlesWithError(&error);
        if (error.code != 0) {
            log->logWithLevel(kLevelWarningLow, 23031, "Failed to query for real-time bundle indicator. Error", error);
        }
        if (error.code == 0 && numberOrZero(realtimeBundles) != 0) {
            interval = config->uploadingRealTimeInterval();
        } else {
            APMError rawEventsError;
            const auto realtimeRaw = database->containsRealtimeRawEventsWithError(&rawEventsError);
            if (rawEventsError.code != 0) {
                log->logWithLevel(kLevelWarningLow, 23032, "Failed to query for real-time raw event indicator. Error",
                                  rawEventsError);
            }
            if (rawEventsError.code == 0 && numberOrZero(realtimeRaw) != 0) interval = config->uploadingRealTimeInterval();
        }
    }

    const double current = now();
    // A latest time in the future is mirrored into the past, so base never exceeds now. With now
    // at 1000, a latest of 990 or 1010 both give 990.
    const double base = current - std::fabs(latest - current);
    // Example: interval 3600, last success at 500, now 1000 gives 4100. When the last success is
    // older than the interval, the time is base plus the initial delay instead.
    double candidate = std::fabs(current - lastSuccess) < interval ? lastSuccess + interval
                                                                    : base + config->uploadingInitialDelayInterval();
    if (lastFail >= base) {
        // An upload failed since the newest data: the retry ladder doubles
        // its step each time; once it is used up, only new data brings an
        // upload.
        const std::int32_t retries = config->uploadingRetryCount();
        const double step = config->uploadingRetryInterval();
        // Example: candidate 1010, step 60, 3 retries, last failure at 1100. i=0 gives 1070, which
        // is not later; i=1 gives 1190, which is returned. When no step passes lastFail, the
        // result is 0.
        for (std::int32_t i = 0; i < retries; ++i) {
            candidate += step * std::ldexp(1.0, i);
            if (candidate > lastFail) return candidate;
        }
        return 0;
    }
    // The debug cap applies only when no failure has happened since the newest data.
    if (debugMode) return std::min(candidate, base + config->uploadingDebugModeInterval());
    return candidate;
}

// Checks the queued bundles first and the raw events only when the queue is empty. A failed query
// counts as no data. A present but null answer reads as 0, which means "not empty".
bool APMMeasurementUpload::hasDataToUpload(APMMeasurement& measurement) {
    auto log = APMMeasurement::monitor();
    const auto& database = measurement.database();
    if (!database) return false;
    APMError error;
    const auto queueEmpty = database->isQueuedBundleTableEmpty(&error);
    if (!queueEmpty) {
        log->logWithLevel(kLevelCritical, 23117, "Failed to check if queue table is empty. Error", error);
        return false;
    }
    if (numberOrZero(queueEmpty) == 0) return true;
    APMError rawError;
    const auto rawEmpty = database->isRawEventsTableEmpty(&rawError);
    if (!rawEmpty) {
        log->logWithLevel(kLevelCritical, 23118, "Failed to check if raw events table is empty. Error", rawError);
        return false;
    }
    return numberOrZero(rawEmpty) == 0;
}

bool APMMeasurementUpload::isNetworkReadyForRequest(APMMeasurement& measurement) {
    const auto& network = measurement.network();
    const bool clientBusy = network && network->hasUploadInProgress();
    // Ready only when the measurement has no pending request and the client is not uploading. When
    // the two disagree it logs the mismatch and refuses anyway.
    if (!measurement.isNetworkRequestPending()) return !clientBusy;
    if (!clientBusy) {
        APMMeasurement::monitor()->logWithLevel(kLevelCritical, 23041, "Analytics is uploading but network is not uploading");
    }
    return false;
}

void APMMeasurementUpload::uploadDataOrRegisterAlarm(APMMeasurement& measurement) {
    // Uploads at once when online with data; otherwise updateSchedule decides, and it tears down
    // the timer where needed.
    if (isConnected(measurement) && hasDataToUpload(measurement)) {
        measurement.uploadData();
    } else {
        measurement.updateSchedule();
    }
}

// Runs on the background thread; the network completion comes back through
// networkUploadCompletionHandlerWithResponse.
void APMMeasurementUpload::uploadData(APMMeasurement& measurement) {
    APMScheduler::checkOnBackgroundThreadWithMethodName("uploadData");
    auto log = APMMeasurement::monitor();
    // Any suspension defers to updateSchedule, which keeps waiting until the interval has passed
    // and then clears the suspension.
    if (measurement.suspendedUploadTimestamp() > 0) {
        measurement.updateSchedule();
        return;
    }
    log->logWithLevel(kLevelVerbose, 23033, "Starting data upload");
    if (!measurement.isNetworkReadyForRequest()) {
        log->logWithLevel(kLevelVerbose, 23034, "Network operation is pending. Ignoring upload request");
        return;
    }
    if (!isConnected(measurement)) {
        log->logWithLevel(kLevelDebug, 23035, "Network not connected, ignoring upload request");
        measurement.updateSchedule();
        return;
    }
    auto config = remoteConfigOf(measurement);
    const auto& database = measurement.database();
    if (!database) return;

    // New bundles are made only while the configuration is not expired, up to
    // maxBundlesCreatedPerIteration. Bundling stops at the first call that returns false.
    if (!config->isExpired()) {
        const std::int64_t most = config->maxBundlesCreatedPerIteration();
        for (std::int64_t made = 0; made < most; ++made) {
            if (!measurement.bundleRawEvents()) break;
        }
    }

    APMError error;
    // The query is bounded both by a bundle count and by a byte size.
    auto rows = database->queryBundlesWithCountLimit(config->uploadMaxBundlesLimit(), config->uploadMaxSizeLimitBytes(),
                                                     &error);
    // When the query fails, the background task ends without rescheduling.
    if (!rows) {
        log->logWithLevel(kLevelCritical, 23036, "Failed to query bundles. Error", error);
        measurement.terminateBackgroundTask();
        return;
    }
    // With nothing to send, an expired configuration causes a fetch; otherwise the background task
    // ends.
    if (rows->empty()) {
        config->activateNewSnapshot();
        log->logWithLevel(kLevelVerbose, 23037, "No data to upload");
        if (config->isExpired()) {
            measurement.fetchRemoteConfig();
        } else {
            measurement.terminateBackgroundTask();
        }
        return;
    }

    // The upload context.
    const std::string url = config->uploadURL();
    const ZEZAzuviza::Headers headers;
    // The TCF consent is refreshed before the consent signals are read, so the stamping below uses
    // it.
    if (config->tcfFeatureEnabled()) measurement.tcfClientSetConsentFromData();
    const std::string consentSignals = APMConsentSettingsUtil::consentSignals();
    const std::string consentDiagnostics = APMConsentSettingsUtil::consentDiagnostics();
    const bool adUserDataDenied = APMConsentSettingsUtil::isAdUserDataDenied();
    const bool gateOnTrackingConsent = config->gateIDFAOnATTMASEnabled();
    const bool dmaConsentEnabled = config->DMAConsentEnabled();
    // The non-personalised-ads attribute is looked up once for all bundles; it stays null when the
    // attribute is absent or the lookup fails.
    std::unique_ptr<APMPBUserAttribute> nonPersonalizedAds;
    {
        APMError attributeError;
        if (auto attribute = database->userAttributeWithName(APMRawEventMetadata::kNonPersonalizedAdsName,
                                                             &attributeError)) {
            nonPersonalizedAds = attribute->protoUserAttribute();
        }
    }
    auto identity = measurement.identity();

    // Consent stamping: once a bundle holds a first open, it and every later
    // one take the current consent state.
    bool overwrite = dmaConsentEnabled ? consentSignals.find('0') != std::string::npos : true;
    for (auto& row : *rows) {
        if (!row.bundle) continue;
        if (!overwrite && APMBundleHasFirstOpenEvent(*row.bundle)) overwrite = true;
        if (identity) {
            APMSetIdentifierFieldsInBundle(*row.bundle, consentSignals, gateOnTrackingConsent, *identity, overwrite);
        }
        if (dmaConsentEnabled) {
            APMSetDMAFieldsInBundle(*row.bundle, consentDiagnostics, adUserDataDenied, nonPersonalizedAds.get(),
                                    *config, overwrite);
        }
    }

    const double lastSuccess = measurement.persistedConfig()->lastSuccessfulUploadTimestamp();
    if (!isAbsent(lastSuccess)) {
        log->logWithLevel(kLevelVerbose, 23038, "Uploading events. Elapsed time since last successful upload (s)",
                          std::fabs(now() - lastSuccess));
    }

    // One batch holds one app ID and one device identifier.
    const auto& first = rows->front().bundle;
    const std::string appID = first ? APMPBGetString(first.get(), APMBundleSlot::kAppID).value_or("") : "";
    std::string resettableDeviceID;
    std::string vendorDeviceID;
    // The device key comes from the first bundle carrying either ID, with the resettable ID
    // preferred in that bundle. The loop stops there, so the two keys are never both set.
    for (const auto& row : *rows) {
        if (!row.bundle) continue;
        const auto resettable = APMPBGetString(row.bundle.get(), APMBundleSlot::kResettableDeviceID).value_or("");
        if (!resettable.empty()) {
            resettableDeviceID = resettable;
            break;
        }
        const auto vendor = APMPBGetString(row.bundle.get(), APMBundleSlot::kVendorID).value_or("");
        if (!vendor.empty()) {
            vendorDeviceID = vendor;
            break;
        }
    }
    const auto filtered = filteredBundlesWithCompatibleAppID(appID, resettableDeviceID, vendorDeviceID, *rows);

    // One upload time in milliseconds is stamped on every bundle of the batch.
    const auto uploadMillis = static_cast<std::int64_t>(now() * 1000);
    // The first bundle serves as the consent reference, but only when at least two bundles were
    // kept.
    const APMPBMeasurementBundle* reference = filtered.size() >= 2 ? filtered.front().bundle.get() : nullptr;
    const auto dataControlNames = config->dataControls();
    const std::set<std::string> dataControls(dataControlNames.begin(), dataControlNames.end());
    const bool checksumEnabled = config->checksumEnabled();
    std::vector<APMPBObject> bundles;
    std::vector<std::int64_t> rowIDs;
    for (const auto& row : filtered) {
        auto& bundle = *row.bundle;
        APMPBSetInt64Field(&bundle, APMBundleSlot::kUploadLibraryVersion, APMIdentity::vuzIvadaziravuLibraryVersion());
        APMPBSetInt64Field(&bundle, APMBundleSlot::kUploadTimestamp, uploadMillis);
        if (identity) APMApplyDataControlsToBundle(bundle, dataControls, *identity);
        if (checksumEnabled) {
            // The digest covers the bundle as sent, without the digest itself.
            APMPBClearField(&bundle, APMBundleSlot::kChecksum);
            // When the bundle cannot be encoded, it is sent without a checksum.
            if (auto bytes = bundle.protoBuffer()) {
                APMPBSetInt64Field(&bundle, APMBundleSlot::kChecksum, apm_64LSBMD5(bytes->toVector()));
            }
        }
        // The batch ends at the first bundle whose consent differs from the reference; that bundle
        // has already been stamped above but is not sent, and it and later rows wait for another
        // upload.
        if (dmaConsentEnabled && reference && row.bundle.get() != reference &&
            !APMBundlesHaveSameConsent(&bundle, reference)) {
            break;
        }
        bundles.emplace_back(std::static_pointer_cast<NANOMessageBase>(row.bundle));
        rowIDs.push_back(row.rowID);
    }

    // The batch is encoded once; the same bytes are logged by size and posted.
    auto batch = APMPBMeasurementBatch::initWithMessageInfo(nullptr);
    APMPBSetRepeated(batch.get(), APMMeasurementBatchSlot::kBundles, &bundles);
    auto encoded = batch->protoBuffer();
    log->logWithLevel(kLevelDebug, 23039, "Measurement data sent to network. Timestamp (ms), data",
                      static_cast<long long>(uploadMillis),
                      APMLogContext::other(std::to_string(bundles.size()) + " bundles, " +
                                           std::to_string(encoded ? encoded->size() : 0) + " bytes"));

    // Records the sent rows so that the completion handler deletes them, or raises their retry
    // counts, for exactly this batch.
    setUploadInProgressWithBundleIDs(measurement, rowIDs);
    // Counted as failed until an answer says otherwise: an upload that
    // never completes is a failure.
    measurement.persistedConfig()->setLastFailedUploadTimestamp(now());
    // Set before posting so that isNetworkReadyForRequest refuses overlapping uploads; the
    // completion callback clears it before handling the answer.
    measurement.setIsNetworkRequestPending(true);
    const auto& network = measurement.network();
    network->setTimeoutInterval(config->networkTimeout());

    std::string session;
    // When encoding failed no request is made and session stays empty, which leads to the failure
    // branch below.
    if (encoded) {
        std::weak_ptr<APMMeasurement> weakMeasurement = measurement.weak_from_this();
        // The answer is delivered on the shared worker queue. The callback holds only a weak
        // pointer; when the measurement is gone, nothing is cleared or handled.
        session = network->postURL(
            url, headers, encoded->toVector(), measurement.scheduler()->sharedWorkerQueue(),
            shouldUseBackgroundSession(),
            [weakMeasurement](const std::optional<ZEZAzuviza::HTTPResponse>& response,
                                      const std::vector<std::uint8_t>& body, const std::optional<APMError>& failure) {
                auto self = weakMeasurement.lock();
                if (!self) return;
                self->setIsNetworkRequestPending(false);
                networkUploadCompletionHandlerWithResponse(*self, response, body, failure);
            });
    }
    if (session.empty()) {
        log->logWithLevel(kLevelError, 23040, "Unable to create network session.");
        // The recorded row IDs are cleared so the next upload can record its own.
        measurement.setUploadingBundleIDs({});
        // No request is in flight: later uploads and fetches must not be
        // refused, and the failure recorded above takes the retry ladder.
        measurement.setIsNetworkRequestPending(false);
        measurement.updateSchedule();
    }
}

// Keeps the leading run of bundles, in order, that match appID and the device key. It stops at the
// first null bundle, other app or conflicting ID. A bundle without an ID in the compared slot, or
// an empty key, does not conflict. Example: with vendor key "A", bundles with vendor "A", none and
// "B" keep the first two. Passing both keys returns nothing.
std::vector<APMQueuedBundle> APMMeasurementUpload::filteredBundlesWithCompatibleAppID(
    const std::string& appID, const std::string& resettableDeviceID, const std::string& vendorDeviceID,
    const std::vector<APMQueuedBundle>& bundlesToUpload) {
    if (!resettableDeviceID.empty() && !vendorDeviceID.empty()) {
        APMMeasurement::monitor()->logWithLevel(
            kLevelError, 23042, "Bundle filter must not specify both resettableDeviceID and vendorDeviceID");
        return {};
    }
    const bool byResettable = !resettableDeviceID.empty();
    const std::string& key = byResettable ? resettableDeviceID : vendorDeviceID;
    const std::int32_t comparedSlot = byResettable ? APMBundleSlot::kResettableDeviceID : APMBundleSlot::kVendorID;
    std::vector<APMQueuedBundle> result;
    for (const auto& row : bundlesToUpload) {
        if (!row.bundle) break;
        const auto compared = APMPBGetString(row.bundle.get(), comparedSlot).value_or("");
        const bool otherDevice = !compared.empty() && !key.empty() && compared != key;
        const bool otherApp = APMPBGetString(row.bundle.get(), APMBundleSlot::kAppID).value_or("") != appID;
        if (otherDevice || otherApp) break;
        result.push_back(row);
    }
    return result;
}

// status is 0 when no response arrived, and 0 is treated as failure.
void APMMeasurementUpload::networkUploadCompletionHandlerWithResponse(
    APMMeasurement& measurement, const std::optional<ZEZAzuviza::HTTPResponse>& response,
    const std::vector<std::uint8_t>& body, const std::optional<APMError>& error) {
    auto log = APMMeasurement::monitor();
    auto persisted = measurement.persistedConfig();
    const std::int64_t status = response ? response->statusCode : 0;
    if (isSuccess(status)) {
        log->logWithLevel(kLevelDebug, 23044, "Successful upload. Got network response. Code, size",
                          static_cast<long long>(status),
                          static_cast<long long>(expectedContentLength(response, body)));
        // Success clears the failure and back-off times, so nextUploadingTime leaves the retry
        // ladder and updateSchedule drops the back-off.
        persisted->setLastSuccessfulUploadTimestamp(now());
        persisted->setLastFailedUploadTimestamp(0);
        persisted->setLastBackoffTimestamp(0);
        measurement.updateSchedule();
        if (!removeBundlesFromDatabaseWithIDs(measurement, measurement.uploadingBundleIDs())) {
            log->logWithLevel(kLevelCritical, 23045, "Unable to delete uploaded bundles. Uploads will be suspended for seconds",
                              kUploadSuspensionInterval);
            // Failed deletion would resend the same rows, so uploads pause for
            // kUploadSuspensionInterval, measured on the uptime clock.
            measurement.setSuspendedUploadTimestamp(secondsSinceBoot());
        } else {
            measurement.setSuspendedUploadTimestamp(0);
        }
        measurement.setUploadingBundleIDs({});
        const bool more = isConnected(measurement) && hasDataToUpload(measurement);
        const bool expired = remoteConfigOf(measurement)->isExpired();
        // More data online, or an expired configuration, triggers another uploadData at once;
        // uploadData fetches the configuration when the queue is empty. Otherwise a postponed PSM
        // request runs first, or the schedule is updated.
        if (!more && !expired) {
            if (measurement.isPSMRequestPostponed()) {
                measurement.setIsPSMRequestPostponed(false);
                APMMeasurementOnDeviceConversion::current()->retrievePSMResponse(measurement);
            } else {
                measurement.updateSchedule();
            }
        } else {
            measurement.uploadData();
        }
        return;
    }

    // The failure time feeds the retry ladder. Only the unavailable and cannot-accept-traffic
    // statuses start a server back-off.
    persisted->setLastFailedUploadTimestamp(now());
    if (status == ZEZAzuviza::kZEZAzuvizaHTTPStatusCodeUnavailable ||
        status == ZEZAzuviza::kZEZAzuvizaHTTPStatusCodeCannotAcceptTraffic) {
        persisted->setLastBackoffTimestamp(now());
    }
    log->logWithLevel(kLevelDebug, 23043, "Network upload failed. Will retry later. Code, error", static_cast<long long>(status),
                      error ? APMLogContext(*error) : APMLogContext());
    // Must come before the uploading IDs are cleared, because incrementRetryCounter reads them.
    incrementRetryCounter(measurement);
    measurement.setUploadingBundleIDs({});
    measurement.updateSchedule();
}

void APMMeasurementUpload::incrementRetryCounter(APMMeasurement& measurement) {
    const auto& database = measurement.database();
    if (!database) return;
    APMError error;
    // An error is logged only when the call fails with an error code set.
    if (!database->incrementRetryCounterForBundlesWithIDs(rowIDArray(measurement.uploadingBundleIDs()), &error) &&
        error.code != 0) {
        APMMeasurement::monitor()->logWithLevel(kLevelError, 23166, "Failed to update the bundles' retry counts. Error", error);
    }
}

void APMMeasurementUpload::setUploadInProgressWithBundleIDs(APMMeasurement& measurement,
                                                            const std::vector<std::int64_t>& rowIDs) {
    auto log = APMMeasurement::monitor();
    // Refuses an empty list. It also refuses while an earlier upload's IDs are still recorded,
    // which leaves those earlier IDs in place.
    if (rowIDs.empty()) {
        log->logWithLevel(kLevelError, 23046, "Bundle list is empty. Cancelling upload");
        return;
    }
    if (!measurement.uploadingBundleIDs().empty()) {
        log->logWithLevel(kLevelError, 23047, "Set uploading progress before finishing the previous upload");
        return;
    }
    measurement.setUploadingBundleIDs(rowIDs);
}

bool APMMeasurementUpload::removeBundlesFromDatabaseWithIDs(APMMeasurement& measurement,
                                                            const std::vector<std::int64_t>& rowIDs) {
    const auto& database = measurement.database();
    // Returns false without a database or when the delete fails; the success handler then suspends
    // uploads.
    if (!database) return false;
    APMError error;
    const bool removed = database->deleteBundlesWithRowIDs(rowIDArray(rowIDs), &error);
    if (!removed) APMMeasurement::monitor()->logWithLevel(kLevelCritical, 23122, "Failed to delete bundles from database. Error", error);
    return removed;
}
