/*
 * Builds one measurement bundle per call from stored raw events and queues it for upload, all
 * inside one database transaction. bundleRawEvents opens the transaction. bundleInTransaction then
 * picks the next metadata fingerprint and reads a run of its raw events
 * (rawEventsWithMetadataFingerprint). It filters and classifies them (processRawEvents), updates
 * engagement properties and session state (evaluationTimeFromRawEvents), and updates per-name
 * aggregates and audience filters. Finally it may sample the events, fills the bundle's fields and
 * inserts it. Daily counts, event aggregates, app metadata and audience results are shared
 * database state changed along the way, and consumed raw rows are deleted last.
 */
#include "analytics/engine/APMMeasurementBundler.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/engine/APMAudience.h"
#include "analytics/engine/APMAudienceTimestampsCache.h"
#include "analytics/engine/APMConsentSettingsUtil.h"
#include "analytics/engine/APMEvent.h"
#include "analytics/engine/APMEventNames.h"
#include "analytics/engine/APMIdentity.h"
#include "analytics/engine/APMMeasurement.h"
#include "analytics/engine/APMRawEventMetadata.h"
#include "analytics/foundation/APMAEU.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMLogging.h"
#include "analytics/foundation/APMMainBundle.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMReservedNames.h"
#include "analytics/foundation/APMScheduler.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/foundation/APMAEU.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/proto/APMPBSlots.h"
#include "analytics/storage/APMAppMetadata.h"
#include "analytics/storage/APMDailyCounts.h"
#include "analytics/storage/APMDatabase.h"
#include "analytics/storage/APMEventAggregates.h"
#include "analytics/storage/APMUserAttribute.h"
#include "runtime/Runtime.h"

namespace {

constexpr double kMillisecondsPerSecond = 1000;
constexpr std::int64_t kSecondsPerHour = 3600;

constexpr const char* kInAppPurchaseEventName = "_iap";
constexpr const char* kFreshParameter = "_fr";
constexpr const char* kSandboxParameter = "sandbox";
constexpr const char* kSessionEngagementProperty = "_se";
constexpr const char* kLifetimeEngagementProperty = "_lte";
constexpr const char* kBundleIdentifierKey = "CFBundleIdentifier";

// Shared monitor used for every log call, and for the debug-mode check that turns off sampling and
// the real-time limits.
APMMonitor& log() { return *APMMeasurement::monitor(); }

double now() { return rt::Runtime::current().clock().now(); }

// Database calls return an empty result both on failure and when nothing matches; an error with a
// nonzero code or any description is what tells the two apart.
bool hasError(const APMError& error) { return error.code != 0 || !error.description.empty(); }

// A flag may come back as a bool or an integer; absent or any other type counts as false.
bool isTrue(const std::optional<rt::Value>& value) {
    if (!value) return false;
    if (auto b = value->asBool()) return *b;
    if (auto i = value->asInt()) return *i != 0;
    return false;
}

// A public name is non-empty and has no leading underscore, so "purchase" is public and "_iap" is
// not; only public names count against the daily conversion limit.
bool isPublicEventName(const std::string& name) { return !name.empty() && name[0] != '_'; }

// Truncates toward zero, e.g. 1.2345 s gives 1234 ms.
std::int64_t millisecondsOf(double seconds) { return static_cast<std::int64_t>(seconds * kMillisecondsPerSecond); }

const APMValue* parameter(const APMEvent& event, const std::string& name) {
    auto it = event.parameters().find(name);
    return it == event.parameters().end() ? nullptr : &it->second;
}

// Matches only an int64 value of exactly 1; a value of any other type does not match.
bool hasIntegerOne(const APMEvent& event, const std::string& name) {
    const APMValue* value = parameter(event, name);
    return value && value->isInt64() && value->int64Value() == 1;
}

// The engine's event of a stored raw event.
std::shared_ptr<APMEvent> engineEvent(const APMRawEventData& raw) {
    return raw.rawEvent() ? raw.rawEvent()->copy() : nullptr;
}

// An empty result means the name has no entry in the allowed reserved table.
std::string reservedInternalName(const std::string& name) {
    const auto& table = APMAllowedReservedPublicEventNames();
    auto it = table.find(name);
    return it == table.end() ? std::string() : it->second;
}

}  // namespace

// When the measurement has no remote config, the shared default instance is used.
APMMeasurementBundler::APMMeasurementBundler(APMMeasurement& measurement, APMEventSampler::RandomSource random)
    : measurement_(measurement), random_(std::move(random)) {
    config_ = measurement_.remoteConfigInstance();
    if (!config_) config_ = APMRemoteConfig::defaultInstance();
}

std::int32_t APMMeasurementBundler::currentDayIndex() const { return measurement_.currentDayIndex(); }

// Returns true only when the transaction committed and this pass consumed raw events by bundling
// or dropping them. A caller can therefore repeat it until it returns false. The suspended upload
// timestamp is reset to 0 only on that success.
bool APMMeasurementBundler::bundleRawEvents() {
    APMScheduler::checkOnBackgroundThreadWithMethodName("bundleRawEvents");
    auto database = measurement_.database();
    if (!database) return false;
    bool consumed = false;
    // consumed is reset at the start of the block, so only the run whose result is returned
    // decides it.
    const bool committed = database->performTransaction([&] {
        consumed = false;
        return bundleInTransaction(consumed);
    });
    if (!committed || !consumed) return false;
    measurement_.setSuspendedUploadTimestamp(0);
    return true;
}

// The return value is the transaction's outcome: true for every no-work case as well as success.
// consumed says whether raw rows were removed. When every event is rejected, processRawEvents
// deletes the rows and this returns true with consumed still false.
bool APMMeasurementBundler::bundleInTransaction(bool& consumed) {
    APMDatabase& database = *measurement_.database();

    APMError error;
    auto next = database.nextMetadataFingerprintToProcess(&error);
    if (!next) {
        // No fingerprint and no error means no raw event is waiting; the empty transaction still
        // succeeds.
        if (!hasError(error)) return true;  // no raw event waits
        log().logWithLevel(kLevelCritical, 23095, "Unable to fetch next event metadata. Error", error);
        return false;
    }
    const auto fingerprintValue = next->asInt();
    // A fingerprint that does not read as an integer is handled as no work.
    if (!fingerprintValue) return true;
    const std::int64_t fingerprint = *fingerprintValue;

    // nullopt is a failure; an empty vector means the filter took no row.
    auto rawEvents = rawEventsWithMetadataFingerprint(fingerprint);
    if (!rawEvents) return false;
    if (rawEvents->empty()) return true;

    APMError metadataError;
    std::shared_ptr<APMPBMeasurementBundle> bundle = database.queryRawEventsMetadataWithFingerprint(fingerprint,
                                                                                                    &metadataError);
    if (!bundle) {
        log().logWithLevel(kLevelCritical, 23098, "Unable to fetch event metadata. Metadata fingerprint, error",
                           static_cast<long long>(fingerprint), metadataError);
        return false;
    }

    auto processed = processRawEvents(*rawEvents, fingerprint);
    if (!processed) return false;
    if (processed->empty()) return true;

    // Runs before the aggregates step, so a session start clears session counts and session-scoped
    // filter results before this bundle's events are counted.
    evaluationTimeFromRawEvents(*rawEvents, *bundle);

    // The pass keeps the audiences' results and saves them once, after the
    // bundle's last evaluation, instead of after every event.
    APMAudienceTimestampsCache cache;
    cache.keepResultsUntilSaved();
    // Each event comes back carrying its name's previous fire timestamp, and its audience filters
    // are evaluated into the shared cache.
    auto events = eventsAfterUpdatingEventAggregates(*processed, &cache);
    if (!events) return false;

    std::vector<std::shared_ptr<APMPBEvent>> protoEvents;
    bool isRealtime = false;
    // The bundle is real-time if any one of its events is.
    for (const auto& event : *events) {
        isRealtime = isRealtime || event->isRealtime();
        if (auto proto = event->protoEvent()) protoEvents.emplace_back(std::move(proto));
    }

    // Sampling is skipped in debug mode; a sampling failure fails the whole pass.
    if (config_->isEventSamplingEnabled() && !log().isDebugModeEnabled()) {
        APMEventSampler sampler(database, config_, random_);
        APMError samplingError;
        auto sampled = sampler.sampleEvents(protoEvents, &samplingError);
        if (!sampled) return false;
        protoEvents = std::move(*sampled);
    }

    // Taken from the raw run, not the kept events, so rows rejected or sampled out are deleted
    // too; the filter accepts only consecutive row IDs, so the last row has the largest one.
    const std::int64_t lastRowID = rawEvents->back().rowID();
    // Everything was sampled away: the raw rows go, but the aggregate and daily count updates
    // already made stay in the transaction.
    if (protoEvents.empty()) {
        log().logWithLevel(kLevelWarningLow, 23159, "No events left after sampling. Dropping bundle");
        consumed = deleteRawEventsUpToRowID(lastRowID, fingerprint);
        return consumed;
    }

    std::vector<APMPBObject> eventObjects(protoEvents.begin(), protoEvents.end());
    APMPBSetRepeated(bundle.get(), APMBundleSlot::kEvents, &eventObjects);
    // The bundle's time span covers every raw row in the run, including rejected or sampled-out
    // ones.
    double start = rawEvents->front().rawEvent()->timestamp();
    double end = start;
    for (const auto& raw : *rawEvents) {
        start = std::min(start, raw.rawEvent()->timestamp());
        end = std::max(end, raw.rawEvent()->timestamp());
    }

    // Sets the previous-bundle timestamps and the new bundle index, and persists app metadata,
    // before the bundle is inserted.
    if (!updateAppMetadataForBundle(*bundle, start, end)) return false;

    // A one-shot request: the flag is cleared once the property has been set.
    if (config_->DMAConsentEnabled() && measurement_.shouldUpdateNPAUserProperty()) {
        measurement_.setPersonalizedAdsUserPropertyOnWorkerQueue();
        measurement_.setShouldUpdateNPAUserProperty(false);
    }

    // Evaluates filters for each user attribute in the bundle at the bundle's start time, into the
    // same cache; one failure fails the pass.
    auto audience = measurement_.audience();
    for (const auto& property :
         APMPBGetRepeatedMessages(bundle.get(), APMBundleSlot::kUserAttributes, &APMPBUserAttribute::messageClass())) {
        if (audience && !audience->evaluateFiltersForNanoUserProperty(
                            static_cast<const APMPBUserAttribute&>(*property), &cache, start)) {
            return false;
        }
    }

    // The cache's results are saved once here, then read back so they can be attached to the
    // bundle.
    if (audience && !audience->saveEvaluationResults(&cache)) return false;
    std::vector<std::shared_ptr<APMPBAudienceLeafFilterResult>> results;
    if (audience && !audience->resultsForBundling(&results)) {
        log().logWithLevel(kLevelCritical, 23113, "Unable to read audience evaluation results");
        return false;
    }
    // The audience results field stays unset when there are none.
    if (!results.empty()) {
        std::vector<APMPBObject> resultObjects(results.begin(), results.end());
        APMPBSetRepeated(bundle.get(), APMBundleSlot::kAudienceEvaluationResults, &resultObjects);
    }

    addBundleMetadataIntoBundle(*bundle, start, end);

    // The session stitching token is kept only if the feature is on and analytics storage is not
    // denied.
    if (!config_->sessionStitchingTokenFeatureEnabled() || APMConsentSettingsUtil::isAnalyticsStorageDenied()) {
        APMPBClearField(bundle.get(), APMBundleSlot::kSessionStitchingToken);
    }

    APMError insertError;
    // The insert is given the measurement's static remote config, not config_.
    if (!database.insertBundle(*bundle, isRealtime, *APMMeasurement::remoteConfig(), &insertError)) {
        log().logWithLevel(kLevelCritical, 23115, "Unable to insert bundle. Error", insertError);
        return false;
    }
    log().logWithLevel(kLevelVerbose, 23221, APMConsentSettingsUtil::description());
    log().logWithLevel(kLevelDebug, 23116, "Bundle added to the upload queue. BundleID, timestamp (ms)",
                       APMPBGetInt32(bundle.get(), APMBundleSlot::kBundleIndex),
                       static_cast<long long>(APMPBGetInt64(bundle.get(), APMBundleSlot::kEndTimestamp)));
    // Both consumed and the block's result come from the delete, so a failed delete after a
    // successful insert still reports failure.
    consumed = deleteRawEventsUpToRowID(lastRowID, fingerprint);
    return consumed;
}

// Deletes every raw event with a row ID up to maxRowID, whatever its fingerprint. The metadata row
// is then deleted only when no raw event still refers to its fingerprint. A failure at any step
// logs and returns false.
bool APMMeasurementBundler::deleteRawEventsUpToRowID(std::int64_t maxRowID, std::int64_t metadataFingerprint) {
    APMDatabase& database = *measurement_.database();
    APMError error;
    if (!database.deleteRawEventsWithMaxRowID(maxRowID, &error)) {
        log().logWithLevel(kLevelCritical, 23119, "Unable to delete raw events. RowID, error",
                           static_cast<long long>(maxRowID), error);
        return false;
    }
    // An empty optional means the query failed; a value that reads false means the metadata is no
    // longer referenced.
    auto contains = database.containsRawEventWithMetadataFingerprint(metadataFingerprint, &error);
    if (!contains) {
        log().logWithLevel(kLevelCritical, 23120, "Unable to query existence of raw event. Metadata, error",
                           static_cast<long long>(metadataFingerprint), error);
        return false;
    }
    if (!isTrue(contains) && !database.deleteRawEventMetadataWithMetadataFingerprint(metadataFingerprint, &error)) {
        log().logWithLevel(kLevelCritical, 23121, "Unable to delete raw event metadata. Metadata, error",
                           static_cast<long long>(metadataFingerprint), error);
        return false;
    }
    return true;
}

std::optional<std::vector<APMRawEventData>> APMMeasurementBundler::rawEventsWithMetadataFingerprint(
    std::int64_t fingerprint) {
    APMDatabase& database = *measurement_.database();
    // Both limits come from the remote config and bound the run of rows one bundle takes.
    const std::int64_t maxEvents = config_->uploadMaxEventsPerBundle();
    const std::int64_t maxSize = config_->uploadMaxSizeLimitBytes();
    std::int64_t hour = 0;
    std::int64_t totalSize = 0;
    std::optional<std::int64_t> previousRowID;
    // Called per row in order with its index; returning false ends the run. A run stays within one
    // clock hour and takes only consecutive row IDs.
    auto filter = [&](std::size_t index, const APMRecord& row) {
        // The first row is always taken, even if maxEvents is 0 or less; with maxEvents 1000 the
        // run stops at index 1000, so at most 1000 rows.
        if (index >= 1 && static_cast<std::int64_t>(index) >= maxEvents) return false;
        APMError error;
        auto record = database.rawEventRecordFromDictionary(row, &error);
        auto raw = record ? APMRawEventData::initWithRecord(*record, &error) : std::nullopt;
        if (!raw) {
            // The store skips a row it cannot read; it neither starts the
            // bundle nor ends it here.
            log().logWithLevel(kLevelWarningHigh, 23096, "Failed to filter raw event. Error", error);
            return true;
        }
        // Hour bucket of the timestamp: 7300.5 s floors to 7300, and 7300 / 3600 gives hour 2.
        const auto rowHour = static_cast<std::int64_t>(std::floor(raw->rawEvent()->timestamp())) / kSecondsPerHour;
        // With row IDs 5, 6, 8 the run stops before 8; a row in a later hour also ends it.
        if (previousRowID && (rowHour != hour || raw->rowID() != *previousRowID + 1)) return false;
        auto proto = raw->rawEvent()->protoEvent();
        auto bytes = proto ? proto->protoBuffer() : std::nullopt;
        // Size is the serialized event's byte count, or 0 when there is no proto.
        const auto size = static_cast<std::int64_t>(bytes ? bytes->size() : 0);
        // The first row is always taken, whatever its size: a single event
        // over the size limit would otherwise stay the oldest raw event
        // forever and hold back every later one.
        if (previousRowID && totalSize + size >= maxSize) return false;
        // The run's hour is fixed by its first accepted row.
        if (!previousRowID) hour = rowHour;
        totalSize += size;
        previousRowID = raw->rowID();
        return true;
    };
    APMError error;
    auto records = database.rawEventsWithMetadataFingerprint(fingerprint, &error, filter);
    std::optional<std::vector<APMRawEventData>> rows;
    if (records) {
        // A row whose event the engine refuses is skipped like a row the
        // database cannot read; none left of some is the same failure.
        rows.emplace();
        for (const auto& record : *records) {
            // No error object is passed, so per-row failures here are not recorded.
            if (auto raw = APMRawEventData::initWithRecord(record, nullptr)) rows->push_back(std::move(*raw));
        }
        if (!records->empty() && rows->empty()) {
            APMSetError(&error, 2, "Failed to initialize data types from dictionaries");
            rows.reset();
        }
    }
    // Both a failed database query and a run with no usable row end here.
    if (!rows) {
        log().logWithLevel(kLevelCritical, 23097, "Inconsistent state, raw event is expected. Error", error);
        return std::nullopt;
    }
    return rows;
}

// Runs two passes. The first drops blocklisted events and engagement events with _fr equal to 1.
// The second renames reserved public names, applies the daily conversion and real-time limits, and
// marks purchase events. Daily counts are written once at the end, and only if a limit counter
// changed.
std::optional<std::vector<std::shared_ptr<APMEvent>>> APMMeasurementBundler::processRawEvents(
    const std::vector<APMRawEventData>& rawEvents, std::int64_t metadataFingerprint) {
    APMDatabase& database = *measurement_.database();
    std::vector<std::shared_ptr<APMEvent>> kept;
    for (const auto& raw : rawEvents) {
        auto event = engineEvent(raw);
        if (!event) continue;
        const std::string internalName = reservedInternalName(event->name());
        // A reserved name is kept unchecked when only internal blocklisting is on; it then skips
        // both the blocklist and the engagement checks.
        if (!internalName.empty() && config_->blocklistInternal() && !config_->blocklistPublic()) {
            kept.push_back(event);
            continue;
        }
        // A match on either the public name or its internal counterpart rejects the event.
        if (config_->isEventBlocklisted(event->name()) ||
            (!internalName.empty() && config_->isEventBlocklisted(internalName))) {
            log().logWithLevel(kLevelWarningHigh, 23099, "Rejected event. Event name",
                               APMEventNameForLogging(event->name()));
            continue;
        }
        if (config_->redundantEngagementRemovalEnabled() && event->name() == kEngagementEventName &&
            hasIntegerOne(*event, kFreshParameter)) {
            continue;
        }
        kept.push_back(event);
    }
    // All rejected: the rows are deleted and an empty vector, not nullopt, is returned so the
    // caller still succeeds.
    if (kept.empty()) {
        if (!deleteRawEventsUpToRowID(rawEvents.back().rowID(), metadataFingerprint)) return std::nullopt;
        log().logWithLevel(kLevelWarningHigh, 23100, "Rejected all events.");
        return kept;
    }

    APMError error;
    auto counts = database.dailyCounts(&error);
    if (!counts) {
        log().logWithLevel(kLevelCritical, 23101, "Failed to query daily event counts. Error", error);
        return std::nullopt;
    }
    const std::int32_t today = currentDayIndex();
    // Counts stored for an earlier day are reset to today before any limit is checked.
    if (counts->day() != today) counts->resetWithNewDay(today);

    std::vector<std::shared_ptr<APMEvent>> answer;
    bool countsChanged = false;
    std::string lastName;
    for (auto event : kept) {
        event = internalEventFromPublicEvent(std::move(event));
        if (!event) continue;
        // Conversion is checked first because checkRealtime reads isConversion, and
        // checkConversion can clear that flag once the daily limit is hit.
        countsChanged = checkConversion(*event, *counts) || countsChanged;
        countsChanged = checkRealtime(*event, *counts) || countsChanged;
        event = validatePurchaseEvent(std::move(event));
        // lastName only feeds the failure log below.
        lastName = event->name();
        answer.push_back(std::move(event));
    }
    if (countsChanged && !database.updateDailyCounts(&*counts, &error)) {
        log().logWithLevel(kLevelError, 23106, "Failed to update daily event counts. Name, error",
                           APMEventNameForLogging(lastName), error);
        return std::nullopt;
    }
    return answer;
}

// Replaces a reserved public name with its internal name, keeping origin, timestamps and
// parameters. If building the renamed event fails, the original is returned.
std::shared_ptr<APMEvent> APMMeasurementBundler::internalEventFromPublicEvent(std::shared_ptr<APMEvent> event) const {
    const std::string internalName = reservedInternalName(event->name());
    if (internalName.empty()) return event;
    auto internal = APMEvent::initWithOrigin(event->origin(), false, internalName, event->timestamp(),
                                             event->previousTimestamp(), event->parameters());
    return internal ? internal : event;
}

std::shared_ptr<APMEvent> APMMeasurementBundler::validatePurchaseEvent(std::shared_ptr<APMEvent> event) const {
    // Only _iap events are changed, and only when APMAEU::isASRS() holds; sandbox is set to 1,
    // replacing any existing value.
    if (event->name() != kInAppPurchaseEventName || !APMAEU::isASRS()) return event;
    auto parameters = APMParameterObjectsFromParameters(event->parameters());
    parameters.insert_or_assign(kSandboxParameter, APMParameterObject(APMValue::initWithInt64(1)));
    auto marked = event->copyWithParameters(parameters);
    return marked ? marked : event;
}

// Returns true only when the conversion counter was incremented. A configured custom conversion
// first gets the flag set. Events with non-public names never count. With a limit of 10 and a
// count of 10, the flag is cleared and the event is logged as not counted.
bool APMMeasurementBundler::checkConversion(APMEvent& event, APMDailyCounts& dailyCounts) {
    if (config_->isEventCustomConversion(event.name())) event.setConversion(true);
    if (!event.isConversion() || !isPublicEventName(event.name())) return false;
    const std::int32_t limit = config_->maxConversionsPerDay();
    if (dailyCounts.conversionsCount() >= limit) {
        event.setConversion(false);
        log().logWithLevel(kLevelWarning, 23102,
                           "Too many conversion events. Not logging event as conversion. Name, limit",
                           APMEventNameForLogging(event.name()), limit);
        return false;
    }
    dailyCounts.incrementCountsForCurrentDay(currentDayIndex(), false, true, 0);
    return true;
}

// Returns true only when a limited counter rose. Non-exempt events outside debug mode go through
// the general daily limit. The exempt DCU name has its own limit. Everything else, including every
// event in debug mode, is marked real-time uncounted. A conversion event under the limit becomes
// real-time even if it was not flagged so.
bool APMMeasurementBundler::checkRealtime(APMEvent& event, APMDailyCounts& dailyCounts) {
    if (!event.isRealtime() && !event.isConversion()) return false;
    const bool debug = log().isDebugModeEnabled();
    if (!debug && !APMIsRealtimeLimitExemptEventName(event.name())) {
        // With a limit of 10, a count of 9 is incremented and the event marked real-time; a count
        // of 10 clears the flag.
        if (dailyCounts.realtimeCount() < config_->maxRealtimeEventCountPerDay()) {
            dailyCounts.incrementRealtimeCountsForCurrentDay(currentDayIndex());
            event.setRealtime(true);
            log().logWithLevel(kLevelDebug, 23103,
                               "Event is under real-time event count daily limit. Marking the event as real-time. "
                               "Event name, parameters",
                               APMEventNameForLogging(event.name()), APMDescriptionForLogging(event.parameters()));
            return true;
        }
        event.setRealtime(false);
        log().logWithLevel(kLevelWarningHigh, 23104,
                           "Number of real-time events is over the real-time event count daily limit. Event is no "
                           "longer real-time. Event name, parameters",
                           APMEventNameForLogging(event.name()), APMDescriptionForLogging(event.parameters()));
        return false;
    }
    // Reached only for names exempt from the general limit, so the DCU name has a separate daily
    // counter only as an exempt name.
    if (!debug && event.name() == kDCUEventName) {
        if (dailyCounts.dcuRealtimeCount() < config_->maxRealtimeDCUEventCountPerDay()) {
            dailyCounts.incrementDCURealtimeCountsForCurrentDay(currentDayIndex());
            event.setRealtime(true);
            return true;
        }
        event.setRealtime(false);
        return false;
    }
    // No counter changed, so false is returned even though the event is now real-time.
    event.setRealtime(true);
    log().logWithLevel(kLevelDebug, 23105,
                       "Event is not subject to real-time event count daily limit. Marking an event as real-time. "
                       "Event name, parameters",
                       APMEventNameForLogging(event.name()), APMDescriptionForLogging(event.parameters()));
    return false;
}

// On a session start it clears session-scoped filter results and re-evaluates user-attribute
// filters with no cache and no timestamp. It also clears session counts. It then sums engagement
// time and adds it to _lte, then to _se, deleting _se first on a session start so the session
// total restarts. Failures only log and stop this step; bundling carries on.
void APMMeasurementBundler::evaluationTimeFromRawEvents(const std::vector<APMRawEventData>& rawEvents,
                                                        APMPBMeasurementBundle& bundle) {
    APMDatabase& database = *measurement_.database();
    const bool sessionStarted = std::any_of(rawEvents.begin(), rawEvents.end(), [](const APMRawEventData& raw) {
        return raw.rawEvent() && raw.rawEvent()->name() == kSessionStartEventName;
    });
    if (sessionStarted) {
        auto audience = measurement_.audience();
        if (audience) audience->clearEvaluationResultsForSessionScopedFilters();
        for (const auto& property :
             APMPBGetRepeatedMessages(&bundle, APMBundleSlot::kUserAttributes, &APMPBUserAttribute::messageClass())) {
            if (audience && !audience->evaluateFiltersForNanoUserProperty(
                                static_cast<const APMPBUserAttribute&>(*property), nullptr, std::nullopt)) {
                return;
            }
        }
        APMError error;
        if (!database.clearCurrentSessionCounts(&error)) {
            log().logWithLevel(kLevelCritical, 23185, "Failed to clear event session counts. Error", error);
            return;
        }
    }

    std::int64_t engagement = 0;
    for (const auto& raw : rawEvents) {
        const auto& event = raw.rawEvent();
        // Any event carrying _fr is skipped whatever its value, unlike processRawEvents, which
        // drops only _fr equal to 1; times of 100 and 250 plus one _fr event sum to 350.
        if (!event || parameter(*event, kFreshParameter)) continue;
        const APMValue* time = parameter(*event, kEngagementTimeParameter);
        if (time && time->isInt64()) engagement += time->int64Value();
    }

    // Lifetime is updated first; if it fails, the session property is left alone.
    if (!updateUserEngagement(engagement, bundle, false)) return;
    if (sessionStarted) {
        APMError error;
        if (!database.deleteUserAttributeWithName(kSessionEngagementProperty, &error)) {
            log().logWithLevel(kLevelCritical, 23188,
                               "Unable to delete session engagement property on session start. Error", error);
            return;
        }
    }
    updateUserEngagement(engagement, bundle, true);
}

// Adds engagement to the stored integer value, saves the attribute with the current time, then
// updates or appends it in the bundle's user attributes. Stored 1000 plus 350 gives 1350. Zero
// changes nothing and succeeds; a negative amount fails.
bool APMMeasurementBundler::updateUserEngagement(std::int64_t engagement, APMPBMeasurementBundle& bundle,
                                                 bool sessionScoped) {
    APMScheduler::checkOnBackgroundThreadWithMethodName("updateUserEngagement");
    if (engagement < 0) {
        log().logWithLevel(kLevelError, 23186, "User engagement time is negative.");
        return false;
    }
    if (engagement == 0) return true;
    const std::string name = sessionScoped ? kSessionEngagementProperty : kLifetimeEngagementProperty;
    APMError error;
    auto stored = measurement_.database()->userAttributeWithName(name, &error);
    // No attribute and no error means the property does not exist yet, so the total starts from
    // engagement alone.
    if (!stored && hasError(error)) {
        log().logWithLevel(kLevelCritical, 23187, "Failed to query for user engagement user property. Name, error",
                           name, error);
        return false;
    }
    std::int64_t total = engagement;
    if (stored && stored->value().isInt64()) total += stored->value().int64Value();

    auto attribute = APMUserAttribute::initWithOrigin(kOriginAuto, name, APMValue::initWithInt64(total), now());
    if (!attribute || !measurement_.setUserPropertyInDatabaseOnWorkerQueue(*attribute)) return false;

    auto properties = APMPBGetRepeated(&bundle, APMBundleSlot::kUserAttributes, &APMPBUserAttribute::messageClass())
                          .value_or(std::vector<APMPBObject>{});
    bool found = false;
    // Every entry with the matching name is updated, duplicates included.
    for (auto& item : properties) {
        auto* message = std::get_if<std::shared_ptr<NANOMessageBase>>(&item);
        if (!message || !*message || APMPBGetString(message->get(), APMUserAttributeSlot::kName) != name) continue;
        APMPBSetInt64Field(message->get(), APMUserAttributeSlot::kIntValue, total);
        APMPBSetInt64Field(message->get(), APMUserAttributeSlot::kSetTimestamp,
                           attribute->lastSetTimestampMilliseconds());
        found = true;
    }
    if (!found) {
        std::shared_ptr<NANOMessageBase> added = attribute->protoUserAttribute();
        if (added) properties.emplace_back(std::move(added));
    }
    // The whole list is written back, since the entries were edited in a copy.
    APMPBSetRepeated(&bundle, APMBundleSlot::kUserAttributes, &properties);
    return true;
}

// For each event in order, reads its name's aggregates and updates or creates them. The event is
// re-stamped with the previous fire timestamp, then audience filters are evaluated. Two events
// with one name in the same bundle chain, since the second sees the first's timestamp as its
// previous one.
std::optional<std::vector<std::shared_ptr<APMEvent>>> APMMeasurementBundler::eventsAfterUpdatingEventAggregates(
    const std::vector<std::shared_ptr<APMEvent>>& events, APMAudienceTimestampsCache* audienceTimestampsCache) {
    APMDatabase& database = *measurement_.database();
    auto audience = measurement_.audience();
    std::vector<std::shared_ptr<APMEvent>> answer;
    for (auto event : events) {
        APMError error;
        auto aggregates = database.eventAggregatesWithName(event->name(), &error);
        // No aggregates and no error means this is the name's first occurrence, so new aggregates
        // are created from this event with initial values of 1.
        if (!aggregates && hasError(error)) {
            log().logWithLevel(kLevelCritical, 23107, "Failed to query event aggregates. Name, error",
                               APMEventNameForLogging(event->name()), error);
            return std::nullopt;
        }
        if (aggregates) {
            if (auto copy = event->copyWithPreviousTimestamp(aggregates->lastFireTimestamp())) event = copy;
            aggregates->incrementCurrentBundleCount();
            aggregates->incrementLifetimeCount();
            aggregates->incrementCurrentSessionCount();
            aggregates->setLastFireTimestamp(event->timestamp());
        } else {
            aggregates = APMEventAggregates::initWithName(event->name(), 1, 1, 1, event->timestamp());
        }
        if (aggregates) {
            if (!database.updateEventAggregates(&*aggregates, &error)) {
                log().logWithLevel(kLevelCritical, 23108, "Failed to update event aggregates. Error", error);
                return std::nullopt;
            }
            // Filters run after the update, so they see counts that already include this event.
            if (audience && !audience->evaluateFiltersForEvent(*event, &*aggregates, audienceTimestampsCache)) {
                return std::nullopt;
            }
        }
        answer.push_back(std::move(event));
    }
    return answer;
}

// Copies the previous bundle's span into the bundle in milliseconds. When no previous start is
// stored, the previous start falls back to the previous end: lastStart 0 and lastEnd 1700.5 set
// both fields to 1700500. The index is incremented before it is written, and the new span is
// stored for the next bundle.
bool APMMeasurementBundler::updateAppMetadataForBundle(APMPBMeasurementBundle& bundle, double bundleStartTimestamp,
                                                       double bundleEndTimestamp) {
    APMDatabase& database = *measurement_.database();
    APMError error;
    auto metadata = database.queryAppMetadata(&error);
    if (!metadata) {
        log().logWithLevel(kLevelCritical, 23111, "Unable to fetch app metadata for bundling events. Error", error);
        return false;
    }
    const double lastStart = metadata->lastBundleStartTimestamp();
    const double lastEnd = metadata->lastBundleEndTimestamp();
    if (lastEnd > 0) APMPBSetInt64Field(&bundle, APMBundleSlot::kPreviousEndTimestamp, millisecondsOf(lastEnd));
    if (lastStart > 0) {
        APMPBSetInt64Field(&bundle, APMBundleSlot::kPreviousStartTimestamp, millisecondsOf(lastStart));
    } else if (lastEnd > 0) {
        APMPBSetInt64Field(&bundle, APMBundleSlot::kPreviousStartTimestamp, millisecondsOf(lastEnd));
    }
    metadata->incrementLastBundleIndex();
    metadata->setLastBundleStartTimestamp(bundleStartTimestamp);
    metadata->setLastBundleEndTimestamp(bundleEndTimestamp);
    APMPBSetInt32Field(&bundle, APMBundleSlot::kBundleIndex, metadata->lastBundleIndex());
    if (!database.updateAppMetadata(&*metadata, &error)) {
        log().logWithLevel(kLevelCritical, 23112, "Unable to update the app metadata. Error", error);
        return false;
    }
    return true;
}

void APMMeasurementBundler::addBundleMetadataIntoBundle(APMPBMeasurementBundle& bundle, double bundleStartTimestamp,
                                                        double bundleEndTimestamp) {
    const auto experimentIDs = config_->experimentIDs();
    // The experiment ID field is left unset when the config lists none.
    if (!experimentIDs.empty()) {
        std::vector<APMPBObject> ids;
        // Each id is copied from a named value: GCC 12 takes the move of a
        // temporary variant for a read of its other alternatives' storage.
        for (std::int64_t id : experimentIDs) {
            const rt::Value value(id);
            ids.emplace_back(value);
        }
        APMPBSetRepeated(&bundle, APMBundleSlot::kExperimentIDs, &ids);
    }

    // Monitoring samples are attached only when a persisted config exists and the samples are
    // non-empty; only then is the sample timestamp moved to now.
    if (auto persisted = measurement_.persistedConfig()) {
        auto samples = log().monitoringDataForDispatchWithSamplePeriod(config_->monitoringSamplePeriod(),
                                                                       persisted->lastMonitorDataSampledTimestamp());
        if (samples && !samples->empty()) {
            APMPBSetStringField(&bundle, APMBundleSlot::kMonitoringSamples, *samples);
            persisted->setLastMonitorDataSampledTimestamp(now());
        }
    }

    // The config version is written only when it is zero or more.
    if (config_->version() >= 0) APMPBSetInt64Field(&bundle, APMBundleSlot::kConfigVersion, config_->version());

    // An app ID already in the bundle is kept; otherwise the identity's ID is used, then the main
    // bundle's CFBundleIdentifier, and the field stays unset if both are empty.
    if (APMPBGetString(&bundle, APMBundleSlot::kAppID).value_or("").empty()) {
        std::string appID;
        if (auto identity = measurement_.identity(); identity && identity->appID()) appID = *identity->appID();
        if (appID.empty()) {
            const auto info = APMMainBundle::current().infoDictionary();
            if (auto it = info.find(kBundleIdentifierKey); it != info.end() && it->second.asString()) {
                appID = *it->second.asString();
            }
        }
        if (!appID.empty()) APMPBSetStringField(&bundle, APMBundleSlot::kAppID, appID);
    }

    // Start and end are written in milliseconds, truncated the same way as the previous-bundle
    // timestamps.
    APMPBSetInt64Field(&bundle, APMBundleSlot::kStartTimestamp, millisecondsOf(bundleStartTimestamp));
    APMPBSetInt64Field(&bundle, APMBundleSlot::kEndTimestamp, millisecondsOf(bundleEndTimestamp));
}
