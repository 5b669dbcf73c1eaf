/*
 * Stores audience definitions and evaluates their filters against events and user properties,
 * keeping one result per audience in the database. updateAudiences validates definitions, renames
 * public names to internal ones and replaces all stored filters, after pruning stale results when
 * there are too many. Event and property evaluations share evaluateFilters. It reads filters
 * through a per-pass cache tagged with a definition generation and decodes each audience's result
 * into status and result words once. It applies each filter's answer and saves the changed
 * audiences at once or at the end of a pass. Separate steps clear session-scoped bits and build
 * the leaf results for bundles, recording what was sent as previous results.
 */
#include "analytics/engine/APMAudience.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/engine/APMAudienceFilterCache.h"
#include "analytics/engine/APMAudienceFilters.h"
#include "analytics/engine/APMAudiencePassResults.h"
#include "analytics/engine/APMAudienceResultData.h"
#include "analytics/engine/APMAudienceTimestampsCache.h"
#include "analytics/engine/APMEngineFactory.h"
#include "analytics/engine/APMEngineServices.h"
#include "analytics/engine/APMEvent.h"
#include "analytics/engine/APMEventNames.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMLogging.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "analytics/foundation/APMNameTables.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/proto/APMPBSlots.h"
#include "analytics/storage/APMDatabase.h"

namespace {

using Maker = APMEngineFactory<APMAudience, APMAudience, std::shared_ptr<APMDatabase>>;

// Monitor levels of this file.

constexpr double kMillisecondsPerSecond = 1000.0;

// Filter IDs a definition may use stay below the filter limit of the
// settings (at most 100); a stored filter outside this range comes from a
// damaged row and is not evaluated, so that it cannot ask for millions of
// result words.
constexpr std::int32_t kFilterIDLimit = 64 * 1024;

APMLazyMonitor monitor() { return {}; }
// Limits are read from the remote configuration at each use, so a new configuration applies from
// the next call.
std::shared_ptr<APMRemoteConfig> remoteConfig() { return APMEngineServices::current()->remoteConfig(); }

// A store step failed only when it also gave an error; a plain NO or an
// empty answer without one counts as success.
bool errorGiven(const APMError& error) { return error.code != 0 || !error.description.empty(); }

// Negative IDs and IDs of 65536 or more count as having no result: they are never evaluated, read
// or set.
bool isEvaluableFilterID(std::int32_t filterID) { return filterID >= 0 && filterID < kFilterIDLimit; }

// Already-true filters are evaluated again only when their truth can change
// or their times matter.
bool APMShouldEvaluateFilter(bool alreadyTrue, const APMAudienceFilter& filter) {
    // A filter that is not yet true is always evaluated. A true filter is skipped only when it is
    // neither dynamic, sequence nor session scoped; for such a filter, evaluateFilters keeps the
    // bit true whatever the answer.
    return !alreadyTrue || filter.isDynamic() || filter.isSequence() || filter.isSessionScoped();
}

// A false evaluation clears a true property filter only when the filter
// follows the property's current value (dynamic) across sessions.
bool APMShouldTakePropertyResult(bool result, const APMAudienceFilter& filter) {
    // Example: a true filter that is dynamic and not session scoped and now answers false becomes
    // false. If it is session scoped or not dynamic, the false answer is ignored and the bit stays
    // as it was.
    return result || (filter.isDynamic() && !filter.isSessionScoped());
}

// Returns nothing for a missing name or a name not in the table, so callers leave such names
// unchanged.
std::optional<std::string> renamed(const std::map<std::string, std::string>& table,
                                   const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    auto it = table.find(*name);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

// The message's wire bytes. The vector is empty when the message has no buffer.
std::vector<std::uint8_t> encoded(const NANOMessageBase& message) {
    auto buffer = message.protoBuffer();
    return buffer ? buffer->toVector() : std::vector<std::uint8_t>{};
}

// An event filter of a definition with public names made internal, as the
// events it is compared with carry them.
std::shared_ptr<APMEventFilter> eventFilterRecord(std::int32_t audienceID, NANOMessageBase& filter) {
    // The rename is written into the definition's own message, so the bytes stored for the filter
    // carry internal names.
    if (auto internal =
            renamed(APMPublicToInternalEventNames(), APMPBGetString(&filter, APMEventFilterSlot::kEventName))) {
        APMPBSetStringField(&filter, APMEventFilterSlot::kEventName, *internal);
    }
    auto parameters =
        APMPBGetRepeatedMessages(&filter, APMEventFilterSlot::kParameterFilters, &APMPBFilter::messageClass());
    bool renamedAny = false;
    for (auto& parameter : parameters) {
        if (auto internal = renamed(APMPublicToInternalParameterNames(),
                                    APMPBGetString(parameter.get(), APMFilterSlot::kParameterName))) {
            APMPBSetStringField(parameter.get(), APMFilterSlot::kParameterName, *internal);
            renamedAny = true;
        }
    }
    // The repeated field is written back only when at least one parameter name was renamed;
    // otherwise it stays as read.
    if (renamedAny) {
        std::vector<APMPBObject> items(parameters.begin(), parameters.end());
        APMPBSetRepeated(&filter, APMEventFilterSlot::kParameterFilters, &items);
    }
    // The record holds the audience ID, the filter ID, the possibly renamed event name (empty when
    // absent), the encoded bytes and the session-scoped, dynamic and sequence flags.
    return std::make_shared<APMEventFilter>(audienceID, APMPBGetInt32(&filter, APMEventFilterSlot::kFilterID),
                                            APMPBGetString(&filter, APMEventFilterSlot::kEventName).value_or(""),
                                            encoded(filter), APMPBGetBool(&filter, APMEventFilterSlot::kSessionScoped),
                                            APMPBGetBool(&filter, APMEventFilterSlot::kDynamic),
                                            APMPBGetBool(&filter, APMEventFilterSlot::kSequence));
}

// Works like the event filter record, but only the property name is renamed; there are no
// parameter filters to handle.
std::shared_ptr<APMPropertyFilter> propertyFilterRecord(std::int32_t audienceID, NANOMessageBase& filter) {
    if (auto internal = renamed(APMPublicToInternalUserPropertyNames(),
                                APMPBGetString(&filter, APMPropertyFilterSlot::kPropertyName))) {
        APMPBSetStringField(&filter, APMPropertyFilterSlot::kPropertyName, *internal);
    }
    return std::make_shared<APMPropertyFilter>(
        audienceID, APMPBGetInt32(&filter, APMPropertyFilterSlot::kFilterID),
        APMPBGetString(&filter, APMPropertyFilterSlot::kPropertyName).value_or(""), encoded(filter),
        APMPBGetBool(&filter, APMPropertyFilterSlot::kSessionScoped),
        APMPBGetBool(&filter, APMPropertyFilterSlot::kDynamic),
        APMPBGetBool(&filter, APMPropertyFilterSlot::kSequence));
}

// The user property of its wire form, with no origin; nothing without a
// value or when the property is refused.
std::optional<APMUserAttribute> APMUserAttributeFromProto(const APMPBUserAttribute& proto) {
    // The first present slot wins, in the order string, double, integer. A present string slot
    // with no readable text gives no value and does not fall through to the other slots.
    std::optional<APMValue> value;
    if (APMPBHasField(&proto, APMUserAttributeSlot::kStringValue)) {
        if (auto text = APMPBGetString(&proto, APMUserAttributeSlot::kStringValue))
            value = APMValue::initWithString(rt::Value(*text));
    } else if (APMPBHasField(&proto, APMUserAttributeSlot::kDoubleValue)) {
        value = APMValue::initWithDouble(APMPBGetDouble(&proto, APMUserAttributeSlot::kDoubleValue));
    } else if (APMPBHasField(&proto, APMUserAttributeSlot::kIntValue)) {
        value = APMValue::initWithInt64(APMPBGetInt64(&proto, APMUserAttributeSlot::kIntValue));
    }
    if (!value) return std::nullopt;
    // The set time is stored in milliseconds and divided to seconds; for example, 1500 becomes
    // 1.5.
    const double setTime =
        static_cast<double>(APMPBGetInt64(&proto, APMUserAttributeSlot::kSetTimestamp)) / kMillisecondsPerSecond;
    return APMUserAttribute::initWithOrigin("", APMPBGetString(&proto, APMUserAttributeSlot::kName).value_or(""),
                                            *value, setTime);
}

// Keeps the entries of a repeated timestamps slot whose filter ID (in the
// entry's filterIDSlot) is not among the given ones.
template <class Message>
void removeTimestamps(APMPBResultData& data, std::int32_t slot, std::int32_t filterIDSlot,
                      const std::set<std::int64_t>& filterIDs) {
    // The slot is rebuilt from the kept entries only, so if none are kept the slot ends up empty.
    auto entries = APMPBGetRepeatedMessages(&data, slot, &Message::messageClass());
    std::vector<APMPBObject> kept;
    for (auto& entry : entries) {
        if (!filterIDs.count(APMPBGetInt32(entry.get(), filterIDSlot))) kept.emplace_back(entry);
    }
    APMPBSetRepeated(&data, slot, &kept);
}

// Every audience object, and every change of its definitions, takes a new
// generation, so that a pass never evaluates filters decoded before a change.
std::uint64_t nextFilterGeneration() {
    // A process-wide counter shared by all audience objects, so a generation is never handed out
    // twice; the first one is 1.
    static std::atomic<std::uint64_t> generation{0};
    return ++generation;
}

// The filter as stored and as decoded; no message for empty or undecodable
// bytes.
template <class Message>
APMAudienceFilterCache::Entry decodedFilter(std::shared_ptr<const APMStoredFilter> record) {
    std::shared_ptr<const NANOMessageBase> message;
    if (!record->data().empty()) message = Message::initWithBuffer(record->data());
    // Event parts are left null here; only event filters fill them in after decoding.
    return {std::move(record), std::move(message), nullptr};
}

using ResultBits = APMAudienceResultBits;

// The filter bits of one stored result, decoded once for all the filters of
// its audience that an evaluation looks at. The result is shared, not
// copied: a caller's result that it does not own is borrowed for the call.
ResultBits bitsOf(std::shared_ptr<const APMFilterResult> result) {
    ResultBits bits;
    bits.stored = std::move(result);
    const APMFilterResult* stored = bits.stored.get();
    // A result counts as present only when it has non-empty current bytes. Otherwise both word
    // lists stay empty and every bit reads false.
    bits.present = stored && stored->currentResults() && !stored->currentResults()->empty();
    if (!bits.present) return bits;
    const auto data = APMAudienceResultData::decode(stored->currentResults());
    bits.status = APMAudienceResultData::words(data.get(), APMResultDataSlot::kStatus);
    bits.results = APMAudienceResultData::words(data.get(), APMResultDataSlot::kResults);
    return bits;
}

std::shared_ptr<const APMFilterResult> borrowed(const APMFilterResult* result) {
    // Aliasing constructor with an empty owner: nothing is owned or freed, so the caller's result
    // must outlive the bits made from it.
    return std::shared_ptr<const APMFilterResult>(std::shared_ptr<const void>(), result);
}

// YES when the filter has a recorded result and it is true.
bool isFilterBitTrue(const ResultBits& bits, std::int32_t filterID) {
    if (!bits.present || !isEvaluableFilterID(filterID)) return false;
    // A present result that lacks either list is logged and treated as false, rather than being
    // read as all bits clear.
    if (bits.status.empty() || bits.results.empty()) {
        monitor()->logWithLevel(
            kLevelError, 6023,
            "Audience filter result is non-nil and is missing status or results array. Audience "
            "result will not be bundled. Audience ID, result data",
            bits.stored->audienceID(),
            APMLogContext::other(std::to_string(bits.stored->currentResults()->size()) + " bytes"));
        return false;
    }
    const std::size_t word = APMFilterWordIndex(filterID);
    // A filter whose word lies beyond either list was never recorded and reads false.
    if (word >= bits.status.size() || word >= bits.results.size()) return false;
    const std::uint64_t bit = APMFilterBit(filterID);
    // True needs both bits: the status bit shows the filter has an answer, and the result bit
    // holds that answer.
    return (bits.status[word] & bit) != 0 && (bits.results[word] & bit) != 0;
}

// An evaluation sets the filter's status bit and its result bit to the
// answer; no answer clears both.
void setFilterBits(ResultBits& bits, std::int32_t filterID, std::optional<bool> evaluation) {
    if (!isEvaluableFilterID(filterID)) return;
    // Both lists grow, filled with zeros, to the longer of the two and far enough to hold this
    // filter's word, so the two stay aligned.
    const std::size_t length = std::max({bits.status.size(), bits.results.size(), APMFilterWordIndex(filterID) + 1});
    bits.status.resize(length, 0);
    bits.results.resize(length, 0);
    // Setting or clearing any bit marks the bits present, even for an audience that had no stored
    // result.
    bits.present = true;
    const std::size_t word = APMFilterWordIndex(filterID);
    const std::uint64_t bit = APMFilterBit(filterID);
    if (evaluation) {
        bits.status[word] |= bit;
    } else {
        bits.status[word] &= ~bit;
    }
    // Only a true answer sets the result bit. False leaves the status set and the result clear; no
    // answer clears both, so the filter reads as never evaluated.
    if (evaluation == true) {
        bits.results[word] |= bit;
    } else {
        bits.results[word] &= ~bit;
    }
}

// The audience's result to store: the bits and the pass's times of the
// audience, with the stored previous results kept.
std::shared_ptr<APMFilterResult> filterResultWithBits(std::int32_t audienceID, const ResultBits& bits,
                                                      const APMAudienceTimestampsCache& audienceTimestampsCache) {
    // Built from empty bytes, so the new data holds only the two word lists and the cache's
    // timestamp lists.
    auto data = APMPBResultData::initWithBuffer({});
    APMAudienceResultData::setWords(*data, APMResultDataSlot::kStatus, bits.status);
    APMAudienceResultData::setWords(*data, APMResultDataSlot::kResults, bits.results);
    std::vector<APMPBObject> dynamic;
    // Dynamic timestamps always replace their slot, even when there are none. Sequence timestamps
    // are written only when the cache has a list for the audience.
    for (auto& entry : audienceTimestampsCache.dynamicTimestampsForAudienceID(audienceID)) {
        dynamic.emplace_back(std::shared_ptr<NANOMessageBase>(std::move(entry)));
    }
    APMPBSetRepeated(data.get(), APMResultDataSlot::kDynamicTimestamps, &dynamic);
    if (auto sequence = audienceTimestampsCache.sequenceTimestampsForAudienceID(audienceID)) {
        std::vector<APMPBObject> items;
        for (auto& entry : *sequence) items.emplace_back(std::shared_ptr<NANOMessageBase>(std::move(entry)));
        APMPBSetRepeated(data.get(), APMResultDataSlot::kSequenceTimestamps, &items);
    }
    // Previous results are carried over from the stored result, so evaluation never changes what
    // the last bundle recorded; an audience with no stored result has none.
    return std::make_shared<APMFilterResult>(audienceID, APMAudienceResultData::encode(*data),
                                             bits.stored ? bits.stored->previousResults() : std::nullopt);
}

}  // namespace

// What differs between evaluating an event and a user property.
struct APMAudience::FilterEvaluation {
    std::string name;  // of the event or the property, for log texts
    // The stored filters of the name, from the pass's cache or read into
    // it; null when they cannot be read (the reason is logged).
    std::function<const APMAudienceFilterCache::Entries*(APMAudienceFilterCache&)> filters;
    // The filter's answer; nothing when it cannot be evaluated.
    std::function<std::optional<bool>(const APMAudienceFilterCache::Entry&)> evaluate;
    // Selects the property rule for whether a false answer replaces a true bit.
    bool isProperty = false;
    // The time recorded for true answers: the event's time, or the property's evaluation time.
    double timestamp = 0;
    // Log code and text used when an audience's stored result cannot be read.
    std::int64_t resultReadCode = 0;
    const char* resultReadMessage = "";
    // Log code and text for a failed save. They are copied into the pass results, so a save made
    // later at the end of a pass still logs them.
    std::int64_t saveCode = 0;
    const char* saveMessage = "";
};

APMAudience::APMAudience(std::shared_ptr<APMDatabase> database)
    : database_(std::move(database)), filterGeneration_(nextFilterGeneration()) {}

APMAudience::~APMAudience() = default;

// Objects are made through the engine factory, which installFactory can replace.
std::shared_ptr<APMAudience> APMAudience::initWithDatabase(std::shared_ptr<APMDatabase> database) {
    return Maker::make(std::move(database));
}

void APMAudience::installFactory(Factory factory) { Maker::install(std::move(factory)); }

// MARK: - Definitions

bool APMAudience::updateAudiences(const std::vector<std::shared_ptr<NANOMessageBase>>& audiences) {
    if (!database_) return false;
    // A new generation is taken before anything else, even when the update is then refused or
    // fails.
    filterGeneration_ = nextFilterGeneration();
    auto log = monitor();
    const std::int32_t maxAudienceCount = remoteConfig()->maxAudienceCount();
    // A negative limit counts as zero. Too many audiences returns true with nothing stored or
    // deleted, so it is not reported as a store failure.
    if (audiences.size() > static_cast<std::size_t>(std::max(0, maxAudienceCount))) {
        log->logWithLevel(kLevelError, 6008,
                          "Configuration contains too many audiences. Audiences will not be saved. Audience count",
                          static_cast<long long>(audiences.size()));
        return true;
    }

    APMDatabase::AudienceFilterList eventFilters;
    APMDatabase::AudienceFilterList propertyFilters;
    std::set<std::int32_t> acceptedIDs;
    for (const auto& element : audiences) {
        // Anything but an audience message is refused as one without an ID.
        const auto* audience = dynamic_cast<const APMPBAudience*>(element.get());
        APMError error;
        // An invalid definition is logged and skipped; the valid ones are still saved. The IDs
        // accepted so far go to the validator with each definition.
        if (!APMIsValidAudience(audience, acceptedIDs, &error)) {
            log->logWithLevel(
                kLevelError, 6009, "Audience definition is invalid. Audience will not be saved. Audience, error",
                audience ? APMLogContext(APMPBGetInt32(audience, APMAudienceSlot::kID)) : APMLogContext(), error);
            continue;
        }
        const std::int32_t audienceID = APMPBGetInt32(audience, APMAudienceSlot::kID);
        acceptedIDs.insert(audienceID);
        for (auto& filter :
             APMPBGetRepeatedMessages(audience, APMAudienceSlot::kEventFilters, &APMPBEventFilter::messageClass())) {
            eventFilters.push_back(eventFilterRecord(audienceID, *filter));
        }
        for (auto& filter : APMPBGetRepeatedMessages(audience, APMAudienceSlot::kPropertyFilters,
                                                     &APMPBPropertyFilter::messageClass())) {
            propertyFilters.push_back(propertyFilterRecord(audienceID, *filter));
        }
    }

    // Stale results are pruned before the filters are replaced. The IDs of this update are kept
    // even when they are new.
    if (!maybeDeleteStaleFilterResults(std::set<std::int64_t>(acceptedIDs.begin(), acceptedIDs.end()))) return false;
    APMError error;
    // All old filters are deleted and the new set written, so an audience missing from this update
    // loses its filters. A delete that returns false with no error counts as done.
    if (!database_->deleteAllEventFilters(&error) && errorGiven(error)) {
        log->logWithLevel(kLevelCritical, 6010,
                          "Unable to delete existing Audience event filters. Audiences will not be saved. Error",
                          error);
        return false;
    }
    // The error is reset before each step, so an error left from an earlier step is not mistaken
    // for this one's.
    error = {};
    if (!database_->deleteAllPropertyFilters(&error) && errorGiven(error)) {
        log->logWithLevel(kLevelCritical, 6011,
                          "Unable to delete existing Audience user property filters. Audiences will not be saved. "
                          "Error",
                          error);
        return false;
    }
    error = {};
    // An empty list skips the write. With no valid audience, the stores are left with no filters
    // at all.
    if (!eventFilters.empty() && !database_->updateEventFilters(eventFilters, &error) && errorGiven(error)) {
        log->logWithLevel(kLevelCritical, 6012,
                          "Unable to save Audience event filters. Audiences will not be saved. Error", error);
        return false;
    }
    error = {};
    if (!propertyFilters.empty() && !database_->updatePropertyFilters(propertyFilters, &error) && errorGiven(error)) {
        log->logWithLevel(kLevelCritical, 6013,
                          "Unable to save Audience user property filters. Audiences will not be saved. Error", error);
        return false;
    }
    return true;
}

bool APMAudience::maybeDeleteStaleFilterResults(const std::set<std::int64_t>& audienceIDs) {
    if (!database_) return false;
    auto log = monitor();
    APMError error;
    auto results = database_->allFilterResults(&error);
    if (!results && errorGiven(error)) {
        log->logWithLevel(kLevelCritical, 6015,
                          "Unable to query Audience filter results. Audiences will not be saved. Error", error);
        return false;
    }
    const std::size_t count = results ? results->size() : 0;
    const std::int32_t maxCount = remoteConfig()->maxFilterResultCount();
    // Pruning starts only above the configured count. For example, with a limit of 200 and 150
    // results, this returns at once. Reaching the loop below needs a non-null list, since a count
    // above the limit cannot come from a null one.
    if (count <= static_cast<std::size_t>(std::max(0, maxCount))) return true;

    log->logWithLevel(kLevelWarning, 6016,
                      "Too many Audience filter results. Deleting filter results for deleted Audiences. Filter result "
                      "count, max filter result count",
                      static_cast<long long>(count), maxCount);
    error = {};
    auto storedIDs = database_->allAudienceIDs(&error);
    if (!storedIDs && errorGiven(error)) {
        log->logWithLevel(kLevelCritical, 6017, "Unable to query current Audience IDs. Audiences will not be saved. Error",
                          error);
        return false;
    }
    // A result survives when its audience is in this update or among the stored audience IDs; all
    // others are deleted.
    std::set<std::int64_t> kept(audienceIDs);
    if (storedIDs) kept.insert(storedIDs->begin(), storedIDs->end());
    std::vector<std::shared_ptr<const APMFilterResult>> stale;
    for (const auto& [audienceID, result] : *results) {
        if (!kept.count(audienceID)) stale.push_back(std::make_shared<APMFilterResult>(result));
    }
    // Over the limit with nothing stale is accepted as it is.
    if (stale.empty()) return true;
    error = {};
    if (!database_->deleteFilterResults(stale, &error) && errorGiven(error)) {
        log->logWithLevel(kLevelCritical, 6018,
                          "Unable to delete stale Audience filter results. Audiences will not be saved. Error", error);
        return false;
    }
    return true;
}

// MARK: - Evaluation

bool APMAudience::evaluateFiltersForEvent(const APMEvent& event, const APMEventAggregates* eventAggregates,
                                          APMAudienceTimestampsCache* audienceTimestampsCache) {
    return evaluateFiltersForEventName(event.name(), event.parameters(), eventAggregates, event.timestamp(),
                                       audienceTimestampsCache);
}

bool APMAudience::evaluateFiltersForEventName(const std::string& eventName, const APMParameters& eventParameters,
                                              const APMEventAggregates* eventAggregates, double eventTimestamp,
                                              APMAudienceTimestampsCache* audienceTimestampsCache) {
    if (!database_) return false;
    FilterEvaluation evaluation;
    evaluation.name = eventName;
    // Filters are read from the store once per name per cache; later events with the same name
    // reuse the decoded entries.
    evaluation.filters = [&](APMAudienceFilterCache& cache) -> const APMAudienceFilterCache::Entries* {
        if (const auto* cached = cache.eventFilters(eventName)) return cached;
        APMError error;
        auto stored = database_->eventFiltersForEventName(eventName, &error);
        // A null list with no error means the name has no filters. An empty list is then cached,
        // and this is not a failure.
        if (!stored && errorGiven(error)) {
            monitor()->logWithLevel(kLevelCritical, 6000,
                                    "Unable to query event filters for event. Event will not be evaluated. Event "
                                    "name, error",
                                    APMEventNameForLogging(eventName), error);
            return nullptr;
        }
        APMAudienceFilterCache::Entries entries;
        for (auto& filter : stored.value_or(std::vector<APMEventFilter>{})) {
            auto entry = decodedFilter<APMPBEventFilter>(std::make_shared<APMEventFilter>(std::move(filter)));
            // Event parts are derived once per decoded filter and kept in the cache beside the
            // message.
            if (entry.message) {
                entry.eventParts = APMEventFilterPartsOf(static_cast<const APMPBEventFilter*>(entry.message.get()));
            }
            entries.push_back(std::move(entry));
        }
        return &cache.setEventFilters(eventName, std::move(entries));
    };
    // An undecodable filter is logged and gives no answer, not false, so its bits stay as they
    // were.
    evaluation.evaluate = [&](const APMAudienceFilterCache::Entry& entry) -> std::optional<bool> {
        const APMStoredFilter& record = *entry.record;
        const auto* filter = static_cast<const APMPBEventFilter*>(entry.message.get());
        if (!filter) {
            monitor()->logWithLevel(
                kLevelCritical, 6035,
                "Event filter contains no data or corrupt data. Event will not be evaluated. Event "
                "name, filter ID, audience ID, dynamic",
                {APMEventNameForLogging(eventName), record.filterID(), record.audienceID(), record.isDynamic()});
            return std::nullopt;
        }
        return APMEvaluateEventFilter(filter, *entry.eventParts, eventName, eventParameters, eventAggregates);
    };
    evaluation.timestamp = eventTimestamp;
    evaluation.resultReadCode = 6001;
    evaluation.resultReadMessage =
        "Unable to query filter result for audience. Event will not be evaluated. Event name, error";
    evaluation.saveCode = 6003;
    evaluation.saveMessage =
        "Unable to save updated Audience filter results. Event will not be evaluated. Event name, error";
    return evaluateFilters(evaluation, audienceTimestampsCache);
}

bool APMAudience::evaluateFiltersForUserProperty(const APMUserAttribute& userProperty,
                                                 APMAudienceTimestampsCache* audienceTimestampsCache,
                                                 double evaluationTimestamp) {
    if (!database_) return false;
    const std::string& name = userProperty.name();
    FilterEvaluation evaluation;
    evaluation.name = name;
    // Same caching as for event filters, keyed by property name; no parts are derived.
    evaluation.filters = [&](APMAudienceFilterCache& cache) -> const APMAudienceFilterCache::Entries* {
        if (const auto* cached = cache.propertyFilters(name)) return cached;
        APMError error;
        auto stored = database_->propertyFiltersForPropertyName(name, &error);
        if (!stored && errorGiven(error)) {
            monitor()->logWithLevel(kLevelCritical, 6004,
                                    "Unable to query property filters for property. Property will not be evaluated. "
                                    "Property name, error",
                                    APMUserPropertyNameForLogging(name), error);
            return nullptr;
        }
        APMAudienceFilterCache::Entries entries;
        for (auto& filter : stored.value_or(std::vector<APMPropertyFilter>{})) {
            entries.push_back(
                decodedFilter<APMPBPropertyFilter>(std::make_shared<APMPropertyFilter>(std::move(filter))));
        }
        return &cache.setPropertyFilters(name, std::move(entries));
    };
    evaluation.evaluate = [&](const APMAudienceFilterCache::Entry& entry) -> std::optional<bool> {
        const APMStoredFilter& record = *entry.record;
        const auto* filter = static_cast<const APMPBPropertyFilter*>(entry.message.get());
        if (!filter) {
            monitor()->logWithLevel(
                kLevelCritical, 6036,
                "User property filter contains no data or corrupt data. User property will not be "
                "evaluated. User property name, filter ID, audience ID, dynamic",
                {APMUserPropertyNameForLogging(name), record.filterID(), record.audienceID(), record.isDynamic()});
            return std::nullopt;
        }
        // Only the property itself is passed; no event data takes part.
        return APMEvaluatePropertyFilter(filter, &userProperty);
    };
    evaluation.isProperty = true;
    evaluation.timestamp = evaluationTimestamp;
    evaluation.resultReadCode = 6005;
    evaluation.resultReadMessage =
        "Unable to query filter result for audience. Property will not be evaluated. Property name, error";
    evaluation.saveCode = 6007;
    evaluation.saveMessage =
        "Unable to save updated Audience filter results. User property will not be evaluated. User property name, "
        "error";
    return evaluateFilters(evaluation, audienceTimestampsCache);
}

bool APMAudience::evaluateFiltersForNanoUserProperty(const APMPBUserAttribute& userProperty,
                                                     APMAudienceTimestampsCache* audienceTimestampsCache,
                                                     std::optional<double> evaluationTime) {
    // A property with no value in any slot is refused before any filter is read.
    auto attribute = APMUserAttributeFromProto(userProperty);
    if (!attribute) {
        monitor()->logWithLevel(kLevelError, 6039, "Could not convert user property from nano format.");
        return false;
    }
    // Without an explicit time, the property's own set time becomes the evaluation time recorded
    // for true answers.
    return evaluateFiltersForUserProperty(*attribute, audienceTimestampsCache,
                                          evaluationTime.value_or(attribute->lastSetTimestamp()));
}

bool APMAudience::evaluateFilters(const FilterEvaluation& evaluation, APMAudienceTimestampsCache* cache) {
    APMAudienceTimestampsCache ownCache;
    // Without a caller's cache, a local one serves this call only.
    APMAudienceTimestampsCache& timestamps = cache ? *cache : ownCache;
    // The filter cache is told which definitions are current before it is read.
    timestamps.filterCache().useGeneration(filterGeneration_);
    const auto* filters = evaluation.filters(timestamps.filterCache());
    // A failed filter read ends the call with false before anything is evaluated or saved.
    if (!filters) return false;

    // Each audience's result is read and decoded once, its bits changed by
    // every filter of this call, and saved once at the end of the call, or,
    // for a pass that keeps its results, once at the end of the pass.
    APMAudiencePassResults callResults;
    const bool keeps = timestamps.keepsResults();
    APMAudiencePassResults& audiences = keeps ? timestamps.passResults() : callResults;
    // A pass holding bits from an older generation saves them first. If that save fails, the call
    // fails and the old bits stay held.
    if (keeps && audiences.generation != filterGeneration_) {
        // Bits evaluated under other definitions are saved as they were and
        // read again under these.
        if (!saveResults(audiences, timestamps)) return false;
        audiences.audiences.clear();
        audiences.generation = filterGeneration_;
    }
    bool changedAny = false;

    for (const auto& entry : *filters) {
        const APMStoredFilter& filter = *entry.record;
        // Filters with IDs outside the range are ignored, matching how bits are read and written.
        if (!isEvaluableFilterID(filter.filterID())) continue;
        const std::int32_t audienceID = filter.audienceID();
        auto it = audiences.audiences.find(audienceID);
        // The first filter of an audience in this call or pass reads the stored result; later
        // filters reuse the decoded bits.
        if (it == audiences.audiences.end()) {
            APMError error;
            auto stored = database_->filterResultForAudienceID(audienceID, &error);
            if (!stored && errorGiven(error)) {
                monitor()->logWithLevel(kLevelCritical, evaluation.resultReadCode, evaluation.resultReadMessage,
                                        evaluation.name, error);
                // A read error stops the call. Audiences already changed in it are not saved
                // unless the pass keeps them.
                return false;
            }
            std::shared_ptr<const APMFilterResult> result;
            // No stored result (null with no error) starts from empty bits, so the audience is
            // treated as new.
            if (stored) result = std::make_shared<APMFilterResult>(std::move(*stored));
            it = audiences.audiences.emplace(audienceID, bitsOf(std::move(result))).first;
        }
        ResultBits& audience = it->second;

        const bool alreadyTrue = isFilterBitTrue(audience, filter.filterID());
        if (!APMShouldEvaluateFilter(alreadyTrue, filter)) continue;
        const auto result = evaluation.evaluate(entry);
        // With no answer, the filter's bits and timestamps are left untouched.
        if (!result) continue;

        // Given the stored result, before a time is added, for each filter that answered.
        timestamps.populateCachedTimestamps(audience.stored.get(), audienceID);
        bool newResult = *result;
        // Only a true answer records a time.
        if (*result) timestamps.addEvaluationTimestamp(evaluation.timestamp, filter);
        // Worked cases: a true property filter that is not dynamic and answers false reverts to
        // true. A true event filter that answers false also stays true. A dynamic, not
        // session-scoped property filter answering false becomes false.
        if (evaluation.isProperty) {
            if (!APMShouldTakePropertyResult(*result, filter)) newResult = alreadyTrue;
        } else if (alreadyTrue) {
            // An event filter that was true stays true.
            newResult = true;
        }
        // Even an unchanged true bit marks the audience as changed, so it is saved with its new
        // timestamps.
        setFilterBits(audience, filter.filterID(), newResult);
        audience.changed = true;
        changedAny = true;
    }

    // The last call that changed something names the pass in the log of a failed save.
    if (changedAny) {
        audiences.name = evaluation.name;
        audiences.saveCode = evaluation.saveCode;
        audiences.saveMessage = evaluation.saveMessage;
    }
    // A pass that keeps results leaves saving to saveEvaluationResults.
    if (keeps) return true;
    return saveResults(audiences, timestamps);
}

bool APMAudience::saveEvaluationResults(APMAudienceTimestampsCache* cache) {
    // With no cache or no database there is nothing to save, and this reports success.
    if (!cache || !database_) return true;
    return saveResults(cache->passResults(), *cache);
}

bool APMAudience::saveResults(APMAudiencePassResults& pass, const APMAudienceTimestampsCache& timestamps) {
    std::vector<std::shared_ptr<const APMFilterResult>> results;
    for (const auto& [audienceID, audience] : pass.audiences) {
        // Only audiences changed since the last save are written. With none, nothing is written
        // and the result is true.
        if (audience.changed) results.push_back(filterResultWithBits(audienceID, audience, timestamps));
    }
    if (results.empty()) return true;
    APMError error;
    if (!database_->updateFilterResults(results, &error) && errorGiven(error)) {
        monitor()->logWithLevel(kLevelCritical, pass.saveCode, pass.saveMessage, pass.name, error);
        return false;
    }
    // What was saved is what the store holds now: the pass goes on from it.
    for (auto& [audienceID, audience] : pass.audiences) audience.changed = false;
    return true;
}

// MARK: - Filter bits

bool APMAudience::isFilterResult(const APMFilterResult* filterResult, std::int32_t filterID) {
    // Borrowing avoids a copy; the bits live only for this call.
    return isFilterBitTrue(bitsOf(borrowed(filterResult)), filterID);
}

std::shared_ptr<APMFilterResult> APMAudience::updatedFilterResultWithFilterID(
    std::int32_t filterID, std::int32_t audienceID, const APMFilterResult* currentFilterResult,
    std::optional<bool> newEvaluationResult, const APMAudienceTimestampsCache& audienceTimestampsCache) {
    // Changes one filter outside any pass. The timestamps come from the given cache, and the
    // previous results from the given result.
    ResultBits bits = bitsOf(borrowed(currentFilterResult));
    setFilterBits(bits, filterID, newEvaluationResult);
    return filterResultWithBits(audienceID, bits, audienceTimestampsCache);
}

// MARK: - Sessions and bundles

bool APMAudience::clearEvaluationResultsForSessionScopedFilters() {
    if (!database_) return false;
    auto log = monitor();
    APMError error;
    auto sessionScoped = database_->allSessionScopedFilters(&error);
    if (!sessionScoped && errorGiven(error)) {
        log->logWithLevel(kLevelCritical, 6040,
                          "Unable to query all session scoped filters. Session scoped results will not be cleared. "
                          "Error",
                          error);
        return false;
    }
    error = {};
    auto results = database_->allFilterResults(&error);
    if (!results && errorGiven(error)) {
        log->logWithLevel(kLevelCritical, 6041,
                          "Unable to query all filter results. Session scoped results will not be cleared. Error",
                          error);
        return false;
    }
    // A null list with no error means there is nothing to clear, which counts as success.
    if (!sessionScoped || !results) return true;

    // Audiences that have session-scoped filters but no stored result are skipped.
    for (const auto& [audienceID, filterIDs] : *sessionScoped) {
        auto stored = results->find(audienceID);
        if (stored == results->end()) continue;
        const APMFilterResult& result = stored->second;
        // The decoded words are edited. If decoding fails, both lists are empty and the whole
        // result is deleted below.
        auto data = APMAudienceResultData::decode(result.currentResults());
        auto status = APMAudienceResultData::words(data.get(), APMResultDataSlot::kStatus);
        auto words = APMAudienceResultData::words(data.get(), APMResultDataSlot::kResults);
        for (std::int64_t filterID : filterIDs) {
            if (filterID < 0 || filterID >= kFilterIDLimit) continue;
            const auto id = static_cast<std::int32_t>(filterID);
            const std::size_t word = APMFilterWordIndex(id);
            // Clearing both bits makes the filter read as unevaluated, not false, so the next
            // session evaluates it afresh.
            if (word < status.size()) status[word] &= ~APMFilterBit(id);
            if (word < words.size()) words[word] &= ~APMFilterBit(id);
        }

        std::vector<std::shared_ptr<const APMFilterResult>> single;
        error = {};
        // While any status bit is left, the result is rewritten without the timestamps of the
        // cleared filters. Otherwise nothing remains and the stored result is deleted.
        if (data && APMAudienceResultData::anyWordSet(status)) {
            APMAudienceResultData::setWords(*data, APMResultDataSlot::kStatus, status);
            APMAudienceResultData::setWords(*data, APMResultDataSlot::kResults, words);
            const std::set<std::int64_t> cleared(filterIDs.begin(), filterIDs.end());
            removeTimestamps<APMPBDynamicFilterResultTimestamp>(
                *data, APMResultDataSlot::kDynamicTimestamps, APMDynamicFilterResultTimestampSlot::kFilterID, cleared);
            removeTimestamps<APMPBSequenceFilterResultTimestamp>(*data, APMResultDataSlot::kSequenceTimestamps,
                                                                 APMSequenceFilterResultTimestampSlot::kFilterID,
                                                                 cleared);
            // The bytes from before clearing are passed as the previous results.
            single.push_back(std::make_shared<APMFilterResult>(audienceID, APMAudienceResultData::encode(*data),
                                                               result.currentResults()));
            if (!database_->updateFilterResults(single, &error) && errorGiven(error)) {
                log->logWithLevel(kLevelError, 6043,
                                  "Unable to update filter results. Session scoped results will not be cleared. Error",
                                  error);
                // A failure stops the loop. Audiences handled earlier in the loop stay cleared.
                return false;
            }
        } else {
            single.push_back(std::make_shared<APMFilterResult>(result));
            if (!database_->deleteFilterResults(single, &error) && errorGiven(error)) {
                log->logWithLevel(kLevelCritical, 6042,
                                  "Unable to delete filter results. Session scoped results will not be cleared. Error",
                                  error);
                return false;
            }
        }
    }
    return true;
}

bool APMAudience::resultsForBundling(std::vector<std::shared_ptr<APMPBAudienceLeafFilterResult>>* out) {
    // The output is emptied first, so a failing call hands back no partial list.
    if (out) out->clear();
    if (!database_) return false;
    auto log = monitor();
    APMError error;
    auto stored = database_->allFilterResults(&error);
    if (!stored && errorGiven(error)) {
        log->logWithLevel(kLevelCritical, 6019,
                          "Unable to query Audience filter results. Audience results will not be bundled. Error",
                          error);
        return false;
    }
    std::vector<std::shared_ptr<APMPBAudienceLeafFilterResult>> bundled;
    std::vector<std::shared_ptr<const APMFilterResult>> noted;
    // A null list with no error bundles nothing and succeeds.
    for (const auto& [audienceID, result] : stored.value_or(std::map<std::int64_t, APMFilterResult>{})) {
        auto current = APMAudienceResultData::decode(result.currentResults());
        // Results that cannot be decoded, or have no status bit, are skipped and left in the store
        // as they are.
        if (!current) {
            log->logWithLevel(kLevelError, 6020,
                              "Current result data is nil. Audience result will not be bundled. Audience ID",
                              static_cast<long long>(audienceID));
            continue;
        }
        if (!APMAudienceResultData::anyWordSet(
                APMAudienceResultData::words(current.get(), APMResultDataSlot::kStatus))) {
            log->logWithLevel(kLevelError, 6021,
                              "Current result status is 0. Audience result will not be bundled. Audience ID",
                              static_cast<long long>(audienceID));
            continue;
        }
        std::shared_ptr<APMPBAudienceLeafFilterResult> leaf = APMPBAudienceLeafFilterResult::initWithBuffer({});
        // The audience ID is narrowed to 32 bits for the leaf.
        APMPBSetInt32Field(leaf.get(), APMAudienceLeafFilterResultSlot::kAudienceID,
                           static_cast<std::int32_t>(audienceID));
        APMPBSetMessage(leaf.get(), APMAudienceLeafFilterResultSlot::kCurrentData, *current);

        const auto& previousBytes = result.previousResults();
        // Previous bytes mark an audience that was bundled before; with none, the leaf is flagged
        // as new.
        if (previousBytes && !previousBytes->empty()) {
            APMPBSetBoolField(leaf.get(), APMAudienceLeafFilterResultSlot::kNewAudience, false);
            auto previous = APMAudienceResultData::decode(previousBytes);
            const auto currentEncoding = APMAudienceResultData::encode(*current);
            // Compared by re-encoded bytes, so equal content counts as unchanged even if the
            // stored bytes differ.
            if (previous && APMAudienceResultData::encode(*previous) == currentEncoding) {
                // Nothing changed since the last bundle: the previous results
                // are not repeated, and a sequence filter keeps only its last
                // time from now on.
                auto sequences = APMPBGetRepeatedMessages(current.get(), APMResultDataSlot::kSequenceTimestamps,
                                                          &APMPBSequenceFilterResultTimestamp::messageClass());
                if (!sequences.empty()) {
                    auto times =
                        APMPBGetRepeated(sequences.front().get(), APMSequenceFilterResultTimestampSlot::kTimestamps)
                            .value_or(std::vector<APMPBObject>{});
                    // Only the first sequence entry is trimmed. For example, times t1, t2, t3
                    // become just t3, and the leaf's current data is replaced by the trimmed copy.
                    if (times.size() >= 2) {
                        std::vector<APMPBObject> last{times.back()};
                        APMPBSetRepeated(sequences.front().get(), APMSequenceFilterResultTimestampSlot::kTimestamps,
                                         &last);
                        std::vector<APMPBObject> items(sequences.begin(), sequences.end());
                        APMPBSetRepeated(current.get(), APMResultDataSlot::kSequenceTimestamps, &items);
                        APMPBSetMessage(leaf.get(), APMAudienceLeafFilterResultSlot::kCurrentData, *current);
                    }
                }
            } else if (previous) {
                // Changed results carry the previous data beside the current data. Previous bytes
                // that cannot be decoded add nothing.
                APMPBSetMessage(leaf.get(), APMAudienceLeafFilterResultSlot::kPreviousData, *previous);
            }
        } else {
            APMPBSetBoolField(leaf.get(), APMAudienceLeafFilterResultSlot::kNewAudience, true);
        }
        bundled.push_back(leaf);
        // The current data, possibly trimmed, is stored as current. The stored current bytes
        // become the previous results.
        noted.push_back(std::make_shared<APMFilterResult>(
            static_cast<std::int32_t>(audienceID), APMAudienceResultData::encode(*current), result.currentResults()));
    }
    if (!noted.empty()) {
        error = {};
        if (!database_->updateFilterResults(noted, &error) && errorGiven(error)) {
            log->logWithLevel(kLevelCritical, 6022,
                              "Unable to save updated Audience filter results. Audience results will not be bundled. "
                              "Error",
                              error);
            // If that save fails, the bundled list is not handed out, so the caller gets nothing
            // to send.
            return false;
        }
    }
    if (out) *out = std::move(bundled);
    return true;
}
