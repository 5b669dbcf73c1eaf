/*
 * Fetches the remote measurement configuration with conditional request headers and applies the
 * answer. fetchRemoteConfig builds the URL and the If-Modified-Since and If-None-Match headers
 * from persisted values, marks a network request as pending and issues the GET. The completion
 * clears that flag and hands the answer to networkRemoteConfigFetchCompletionHandler. That handler
 * treats OK, NoContent, NotModified and NotFound as success: it stores the new validators, clears
 * the failure and backoff times and installs a non-empty body. Any other status records a failure
 * and reschedules. installConfiguration parses and checks the body, then applies the configuration
 * and audiences inside one database transaction, and restores the previous in-memory configuration
 * if any step fails.
 */
#include "analytics/engine/APMMeasurementConfigFetch.h"

#include <algorithm>
#include <cctype>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/engine/APMAudience.h"
#include "analytics/engine/APMIdentity.h"
#include "analytics/engine/APMMeasurement.h"
#include "analytics/engine/APMMeasurementUpload.h"
#include "analytics/engine/APMTCFClient.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMScheduler.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/proto/APMPBSlots.h"
#include "analytics/script/APMPRuntime.h"
#include "analytics/storage/APMDatabase.h"
#include "runtime/Runtime.h"

namespace {

double now() { return rt::Runtime::current().clock().now(); }

// Rejects CR, LF and NUL. The explicit length 3 is needed because a string built from the literal
// alone would stop at the NUL, and the NUL would then never be searched for.
bool isSafeHeaderValue(const std::string& value) {
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// Each char goes through unsigned char because std::tolower is undefined for negative values other
// than EOF.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Only the size of the body goes into logs, never its bytes.
std::string bodyContext(const std::vector<std::uint8_t>& body) {
    return std::to_string(body.size()) + " bytes";
}

}  // namespace

// A header is added only when its value is present, non-empty and free of CR, LF and NUL. For
// example, a stored ETag containing "\r\n" is dropped, so it can never start a second header line.
ZEZAzuviza::Headers APMMeasurementConfigFetch::conditionalHeaders(const std::optional<std::string>& lastModified,
                                                                  const std::optional<std::string>& eTag) {
    ZEZAzuviza::Headers headers;
    if (lastModified && !lastModified->empty() && isSafeHeaderValue(*lastModified)) {
        headers[kIfModifiedSinceHeader] = *lastModified;
    }
    if (eTag && !eTag->empty() && isSafeHeaderValue(*eTag)) headers[kIfNoneMatchHeader] = *eTag;
    return headers;
}

// Names are compared case-insensitively by lowering both sides, because servers vary the case of
// header names. The first match wins, and nullopt means the header is absent.
std::optional<std::string> APMMeasurementConfigFetch::headerValue(const ZEZAzuviza::HTTPResponse& response,
                                                                  const std::string& name) {
    const std::string wanted = lowered(name);
    for (const auto& [key, value] : response.headers) {
        if (lowered(key) == wanted) return value;
    }
    return std::nullopt;
}

void APMMeasurementConfigFetch::fetchRemoteConfig(APMMeasurement& measurement) {
    auto log = APMMeasurement::monitor();
    auto config = measurement.remoteConfigInstance();
    std::optional<std::string> url;
    if (config) {
        url = config->remoteConfigURLWithPlatform(kPlatform, APMIdentity::vuzIvadaziravuLibraryVersion(),
                                                  APMPRuntime::runtimeVersion());
    }
    const auto& network = measurement.network();
    // When config is null, url stays empty and the method returns here, so config is never
    // dereferenced at the timeout step.
    if (!url || !network) {
        log->logWithLevel(kLevelError, 23125, "Invalid server URL to get configuration");
        return;
    }
    log->logWithLevel(kLevelVerbose, 23126, "Fetching configuration from the server");

    auto persisted = measurement.persistedConfig();
    std::optional<std::string> lastModified;
    if (auto stored = persisted->configServerLastModifiedString()) lastModified = stored->asString();
    const auto headers = conditionalHeaders(lastModified, persisted->configServerETag());

    // The pending flag is set before the request. It is cleared either in the completion or below
    // when no session could be created.
    measurement.setIsNetworkRequestPending(true);
    network->setTimeoutInterval(config->networkTimeout());
    // Holding only a weak pointer lets the completion do nothing if the controller is gone by the
    // time the answer arrives.
    std::weak_ptr<APMMeasurement> weakMeasurement = measurement.weak_from_this();
    const std::string session = network->getURL(
        *url, headers, measurement.scheduler()->sharedWorkerQueue(), APMMeasurementUpload::shouldUseBackgroundSession(),
        [weakMeasurement](const std::optional<ZEZAzuviza::HTTPResponse>& response,
                          const std::vector<std::uint8_t>& data, const std::optional<APMError>& error) {
            auto self = weakMeasurement.lock();
            if (!self) return;
            self->setIsNetworkRequestPending(false);
            networkRemoteConfigFetchCompletionHandler(*self, response, data, error);
        });
    if (session.empty()) {
        // Nothing is in flight: without this, every later upload and fetch
        // would wait for an answer that never comes.
        log->logWithLevel(kLevelError, 23040, "Unable to create network session.");
        measurement.setIsNetworkRequestPending(false);
    }
}

void APMMeasurementConfigFetch::networkRemoteConfigFetchCompletionHandler(
    APMMeasurement& measurement, const std::optional<ZEZAzuviza::HTTPResponse>& response,
    const std::vector<std::uint8_t>& data, const std::optional<APMError>& error) {
    auto log = APMMeasurement::monitor();
    auto persisted = measurement.persistedConfig();
    const auto& database = measurement.database();
    auto config = measurement.remoteConfigInstance();
    // With no response at all the status is 0, which is not a handled code, so that case takes the
    // failure path.
    const std::int64_t status = response ? response->statusCode : 0;
    const double current = now();
    log->logWithLevel(kLevelVerbose, 23127, "Fetched configuration. Status code", static_cast<long long>(status));

    const bool handled = status == ZEZAzuviza::kZEZAzuvizaHTTPStatusOK ||
                         status == ZEZAzuviza::kZEZAzuvizaHTTPStatusNoContent ||
                         status == ZEZAzuviza::kZEZAzuvizaHTTPStatusCodeNotModified ||
                         status == ZEZAzuviza::kZEZAzuvizaHTTPStatusCodeNotFound;
    // Even a handled status is treated as a failure when the database or the configuration is
    // missing.
    if (!handled || !database || !config) {
        log->logWithLevel(kLevelWarning, 23128, "Network request failed to fetch remote config. Code, Error",
                          static_cast<long long>(status), error ? APMLogContext(*error) : APMLogContext());
        persisted->setLastFailedUploadTimestamp(current);
        // Only these two statuses start a backoff; every other failure records just the
        // failed-upload time.
        if (status == ZEZAzuviza::kZEZAzuvizaHTTPStatusCodeUnavailable ||
            status == ZEZAzuviza::kZEZAzuvizaHTTPStatusCodeCannotAcceptTraffic) {
            persisted->setLastBackoffTimestamp(current);
        }
        log->logWithLevel(kLevelWarning, 23129, "Network fetch failed. Will retry later. Code, error",
                          static_cast<long long>(status), error ? APMLogContext(*error) : APMLogContext());
        measurement.updateSchedule();
        return;
    }

    // Validators are taken from this response, including a 404. A missing header passes an empty
    // optional.
    persisted->setConfigServerLastModifiedString(headerValue(*response, kLastModifiedHeader));
    persisted->setConfigServerETag(headerValue(*response, kETagHeader));
    // Zero clears both the failure time and the backoff time, because the server answered.
    persisted->setLastFailedUploadTimestamp(0);
    persisted->setLastBackoffTimestamp(0);

    APMError timestampError;
    if (status == ZEZAzuviza::kZEZAzuvizaHTTPStatusCodeNotFound ||
        status == ZEZAzuviza::kZEZAzuvizaHTTPStatusCodeNotModified) {
        if (status == ZEZAzuviza::kZEZAzuvizaHTTPStatusCodeNotFound) {
            log->logWithLevel(kLevelWarning, 23130, "Configuration not found. Using default configuration");
        } else {
            log->logWithLevel(kLevelVerbose, 23131, "Configuration has not been modified. Using the same configuration. Code",
                              static_cast<long long>(status));
        }
        // Uploads are suspended only when the update fails with a non-zero error code. The
        // suspension is stamped in seconds since boot.
        if (!database->updateRemoteConfigSuccessfulTimestamp(current, &timestampError) && timestampError.code != 0) {
            log->logWithLevel(kLevelCritical, 23132, "Failed to update config last set timestamp. Error", timestampError);
            measurement.setSuspendedUploadTimestamp(APMMeasurementUpload::secondsSinceBoot());
        } else {
            measurement.setSuspendedUploadTimestamp(0);
        }
    } else {
        log->logWithLevel(kLevelVerbose, 23133, "Successfully fetched configuration from the server. Code, size",
                          static_cast<long long>(status), static_cast<long long>(data.size()));
        if (!database->updateRemoteConfigSuccessfulTimestamp(current, &timestampError) && timestampError.code != 0) {
            log->logWithLevel(kLevelCritical, 23134, "Failed to set last set timestamp in database. Error", timestampError);
            measurement.setSuspendedUploadTimestamp(APMMeasurementUpload::secondsSinceBoot());
        } else {
            measurement.setSuspendedUploadTimestamp(0);
        }
        // A 200 or 204 with an empty body keeps the current configuration. The install result is
        // not checked, so the steps below run either way.
        if (!data.empty()) installConfiguration(measurement, data);
    }

    // With DMA consent enabled and a deferred deep link waiting, the link is requested instead of
    // an upload. The flag is cleared first so the request is made only once.
    if (config->DMAConsentEnabled() && measurement.shouldRequestDeferredDeepLinkAfterConfigFetch()) {
        measurement.setShouldRequestDeferredDeepLinkAfterConfigFetch(false);
        measurement.requestDeferredDeepLink();
    } else {
        APMMeasurementUploader::current()->uploadDataOrRegisterAlarm(measurement);
    }
    if (const auto& tcf = measurement.tcfClient()) tcf->setIsDMARegion(config->isDMARegion());
}

bool APMMeasurementConfigFetch::installConfiguration(APMMeasurement& measurement,
                                                     const std::vector<std::uint8_t>& body) {
    auto log = APMMeasurement::monitor();
    const auto& database = measurement.database();
    auto config = measurement.remoteConfigInstance();
    // Captured before the transaction, so a later revert restores exactly what was in use when the
    // install started.
    if (!database || !config) return false;
    // What is in use now comes back if any step below fails, so that memory
    // and the database roll back together.
    auto previous = config->currentMeasurementConfig();
    bool changedMemory = false;
    const bool installed = database->performTransaction([&] {
        std::unique_ptr<APMPBMeasurementConfig> message;
        // A body larger than kMaxConfigurationBytes is never parsed and is reported as invalid
        // data.
        if (body.size() <= kMaxConfigurationBytes) message = APMPBMeasurementConfig::initWithBuffer(body);
        if (!message || !message->protoBuffer()) {
            log->logWithLevel(kLevelError, 23135, "Configuration data is invalid.");
            return false;
        }
        auto identity = measurement.identity();
        const auto appID = identity ? identity->appIDFromVUV() : std::nullopt;
        // The install is rejected when the identity has no app ID, or when the message's app ID is
        // missing or different. A missing ID in the message compares as an empty string.
        if (!appID || APMPBGetString(message.get(), APMMeasurementConfigSlot::kAppID).value_or("") != *appID) {
            log->logWithLevel(kLevelError, 23136, "Configuration does not have valid Rureri App ID.");
            return false;
        }
        // Audiences are copied out and then cleared from the message, so the stored configuration
        // has none; they go to the audience component instead.
        const auto audiences = APMPBGetRepeatedMessages(message.get(), APMMeasurementConfigSlot::kAudiences,
                                                        &APMPBAudience::messageClass());
        APMPBClearField(message.get(), APMMeasurementConfigSlot::kAudiences);

        // This is set before updating, so that even a partial in-memory update is reverted when a
        // later step fails.
        changedMemory = true;
        if (!config->updateMeasurementConfig(message.get())) {
            log->logWithLevel(kLevelError, 23138, "Failed to update configuration with new server configuration",
                              bodyContext(body));
            return false;
        }
        // Consent settings are refreshed from the new configuration before audiences are applied.
        measurement.updateConsentSettingsUtilWithRemoteConfig();
        const auto& audience = measurement.audience();
        if (!audience || !audience->updateAudiences(audiences)) {
            log->logWithLevel(kLevelError, 23137, "Failed to update audiences with new server configuration", bodyContext(body));
            return false;
        }
        return true;
    });
    // The revert happens only when memory may have changed. Earlier rejections touch neither the
    // configuration nor the consent settings.
    if (!installed && changedMemory) {
        config->revertToMeasurementConfig(previous.get());
        measurement.updateConsentSettingsUtilWithRemoteConfig();
    }
    return installed;
}
