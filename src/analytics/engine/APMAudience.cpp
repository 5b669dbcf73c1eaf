#include "analytics/engine/APMAudience.h"

#include <algorithm>
#include <map>

#include "analytics/engine/APMAudienceFilters.h"
#include "analytics/engine/APMAudienceResultData.h"
#include "analytics/engine/APMAudienceTimestampsCache.h"
#include "analytics/engine/APMEngineFactory.h"
#include "analytics/engine/APMEvent.h"
#include "analytics/engine/APMEventNames.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/storage/APMDatabase.h"
#include "analytics/storage/APMEngineServices.h"
#include "analytics/storage/APMLogging.h"
#include "analytics/storage/APMMonitor.h"
#include "analytics/storage/APMMonitorProvider.h"
#include "analytics/storage/APMNameTables.h"
#include "analytics/storage/APMRemoteConfig.h"

namespace {

using Maker = APMEngineFactory<APMAudience, APMAudience, std::shared_ptr<APMDatabase>>;

// Monitor levels of this file.
constexpr std::int64_t kLevelError = 1;
constexpr std::int64_t kLevelErrorLow = 2;
constexpr std::int64_t kLevelWarning = 3;

// Slots of the definition and wire messages read here.
constexpr std::int32_t kAudienceIDSlot = 0;
constexpr std::int32_t kAudiencePropertyFiltersSlot = 1;
constexpr std::int32_t kAudienceEventFiltersSlot = 2;
constexpr std::int32_t kEventFilterIDSlot = 0;
constexpr std::int32_t kEventFilterNameSlot = 1;
constexpr std::int32_t kEventFilterParametersSlot = 2;
constexpr std::int32_t kEventFilterDynamicSlot = 5;
constexpr std::int32_t kEventFilterSequenceSlot = 6;
constexpr std::int32_t kEventFilterSessionScopedSlot = 7;
constexpr std::int32_t kPropertyFilterIDSlot = 0;
constexpr std::int32_t kPropertyFilterNameSlot = 1;
constexpr std::int32_t kPropertyFilterDynamicSlot = 3;
constexpr std::int32_t kPropertyFilterSequenceSlot = 4;
constexpr std::int32_t kPropertyFilterSessionScopedSlot = 5;
constexpr std::int32_t kFilterParameterNameSlot = 3;
constexpr std::int32_t kTimestampFilterIDSlot = 0;
constexpr std::int32_t kSequenceTimesSlot = 1;
constexpr std::int32_t kLeafAudienceIDSlot = 0;
constexpr std::int32_t kLeafCurrentDataSlot = 1;
constexpr std::int32_t kLeafPreviousDataSlot = 2;
constexpr std::int32_t kLeafNewAudienceSlot = 3;
constexpr std::int32_t kUserAttributeSetTimeSlot = 0;
constexpr std::int32_t kUserAttributeNameSlot = 1;
constexpr std::int32_t kUserAttributeStringSlot = 2;
constexpr std::int32_t kUserAttributeInt64Slot = 3;
constexpr std::int32_t kUserAttributeDoubleSlot = 5;
constexpr double kMillisecondsPerSecond = 1000.0;

// Filter IDs a definition may use stay below the filter limit of the
// settings (at most 100); a stored filter outside this range comes from a
// damaged row and is not evaluated, so that it cannot ask for millions of
// result words.
constexpr std::int32_t kFilterIDLimit = 64 * 1024;

std::shared_ptr<APMMonitor> monitor() { return APMCurrentMonitor(); }
std::shared_ptr<APMRemoteConfig> remoteConfig() { return APMEngineServices::current()->remoteConfig(); }

// A store step failed only when it also gave an error; a plain NO or an
// empty answer without one counts as success.
bool errorGiven(const APMError& error) { return error.code != 0 || !error.description.empty(); }

bool isEvaluableFilterID(std::int32_t filterID) { return filterID >= 0 && filterID < kFilterIDLimit; }

// Already-true filters are evaluated again only when their truth can change
// or their times matter.
bool APMShouldEvaluateFilter(bool alreadyTrue, const APMAudienceFilter& filter) {
    return !alreadyTrue || filter.isDynamic() || filter.isSequence() || filter.isSessionScoped();
}

// A false evaluation clears a true property filter only when the filter
// follows the property's current value (dynamic) across sessions.
bool APMShouldTakePropertyResult(bool result, const APMAudienceFilter& filter) {
    return result || (filter.isDynamic() && !filter.isSessionScoped());
}

std::optional<std::string> renamed(const std::map<std::string, std::string>& table, const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    auto it = table.find(*name);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

std::vector<std::uint8_t> encoded(const NANOMessageBase& message) {
    auto buffer = message.protoBuffer();
    return buffer ? buffer->toVector() : std::vector<std::uint8_t>{};
}

// An event filter of a definition with public names made internal, as the
// events it is compared with carry them.
std::shared_ptr<APMEventFilter> eventFilterRecord(std::int32_t audienceID, NANOMessageBase& filter) {
    if (auto internal = renamed(APMPublicToInternalEventNames(), APMPBGetString(&filter, kEventFilterNameSlot))) {
        APMPBSetStringField(&filter, kEventFilterNameSlot, *internal);
    }
    auto parameters = APMPBGetRepeatedMessages(&filter, kEventFilterParametersSlot, &APMPBFilter::messageClass());
    bool renamedAny = false;
    for (auto& parameter : parameters) {
        if (auto internal = renamed(APMPublicToInternalParameterNames(),
                                    APMPBGetString(parameter.get(), kFilterParameterNameSlot))) {
            APMPBSetStringField(parameter.get(), kFilterParameterNameSlot, *internal);
            renamedAny = true;
        }
    }
    if (renamedAny) {
        std::vector<APMPBObject> items(parameters.begin(), parameters.end());
        APMPBSetRepeated(&filter, kEventFilterParametersSlot, &items);
    }
    return std::make_shared<APMEventFilter>(
        audienceID, APMPBGetInt32(&filter, kEventFilterIDSlot),
        APMPBGetString(&filter, kEventFilterNameSlot).value_or(""), encoded(filter),
        APMPBGetBool(&filter, kEventFilterSessionScopedSlot), APMPBGetBool(&filter, kEventFilterDynamicSlot),
        APMPBGetBool(&filter, kEventFilterSequenceSlot));
}

std::shared_ptr<APMPropertyFilter> propertyFilterRecord(std::int32_t audienceID, NANOMessageBase& filter) {
    if (auto internal =
            renamed(APMPublicToInternalUserPropertyNames(), APMPBGetString(&filter, kPropertyFilterNameSlot))) {
        APMPBSetStringField(&filter, kPropertyFilterNameSlot, *internal);
    }
    return std::make_shared<APMPropertyFilter>(
        audienceID, APMPBGetInt32(&filter, kPropertyFilterIDSlot),
        APMPBGetString(&filter, kPropertyFilterNameSlot).value_or(""), encoded(filter),
        APMPBGetBool(&filter, kPropertyFilterSessionScopedSlot), APMPBGetBool(&filter, kPropertyFilterDynamicSlot),
        APMPBGetBool(&filter, kPropertyFilterSequenceSlot));
}

// The user property of its wire form, with no origin; nothing without a
// value or when the property is refused.
std::optional<APMUserAttribute> APMUserAttributeFromProto(const APMPBUserAttribute& proto) {
    std::optional<APMValue> value;
    if (APMPBHasField(&proto, kUserAttributeStringSlot)) {
        if (auto text = APMPBGetString(&proto, kUserAttributeStringSlot)) value = APMValue::initWithString(rt::Value(*text));
    } else if (APMPBHasField(&proto, kUserAttributeDoubleSlot)) {
        value = APMValue::initWithDouble(APMPBGetDouble(&proto, kUserAttributeDoubleSlot));
    } else if (APMPBHasField(&proto, kUserAttributeInt64Slot)) {
        value = APMValue::initWithInt64(APMPBGetInt64(&proto, kUserAttributeInt64Slot));
    }
    if (!value) return std::nullopt;
    const double setTime =
        static_cast<double>(APMPBGetInt64(&proto, kUserAttributeSetTimeSlot)) / kMillisecondsPerSecond;
    return APMUserAttribute::initWithOrigin("", APMPBGetString(&proto, kUserAttributeNameSlot).value_or(""), *value,
                                            setTime);
}

// Keeps the entries of a repeated timestamps slot whose filter ID is not
// among the given ones.
template <class Message>
void removeTimestamps(APMPBResultData& data, std::int32_t slot, const std::set<std::int64_t>& filterIDs) {
    auto entries = APMPBGetRepeatedMessages(&data, slot, &Message::messageClass());
    std::vector<APMPBObject> kept;
    for (auto& entry : entries) {
        if (!filterIDs.count(APMPBGetInt32(entry.get(), kTimestampFilterIDSlot))) kept.emplace_back(entry);
    }
    APMPBSetRepeated(&data, slot, &kept);
}

}  // namespace

// What differs between evaluating an event and a user property.
struct APMAudience::FilterEvaluation {
    std::string name;  // of the event or the property, for log texts
    std::vector<std::shared_ptr<const APMStoredFilter>> filters;
    // The filter's answer; nothing when it cannot be evaluated.
    std::function<std::optional<bool>(const APMStoredFilter&)> evaluate;
    bool isProperty = false;
    double timestamp = 0;
    std::int64_t resultReadCode = 0;
    const char* resultReadMessage = "";
    std::int64_t saveCode = 0;
    const char* saveMessage = "";
};

APMAudience::APMAudience(std::shared_ptr<APMDatabase> database) : database_(std::move(database)) {}

APMAudience::~APMAudience() = default;

std::shared_ptr<APMAudience> APMAudience::initWithDatabase(std::shared_ptr<APMDatabase> database) {
    return Maker::make(std::move(database));
}

void APMAudience::installFactory(Factory factory) { Maker::install(std::move(factory)); }

// MARK: - Definitions

bool APMAudience::updateAudiences(const std::vector<std::shared_ptr<NANOMessageBase>>& audiences) {
    if (!database_) return false;
    auto log = monitor();
    const std::int32_t maxAudienceCount = remoteConfig()->maxAudienceCount();
    if (audiences.size() > static_cast<std::size_t>(std::max(0, maxAudienceCount))) {
        log->logWithLevel(kLevelErrorLow, 6008,
                          "Configuration contains too many audiences. Audiences will not be saved. Audience count",
                          static_cast<long long>(audiences.size()));
        return true;
    }

    APMDatabase::AudienceFilterList eventFilters;
    APMDatabase::AudienceFilterList propertyFilters;
    std::set<std::int32_t> acceptedIDs;
    for (const auto& element : audiences) {
        const auto* audience = dynamic_cast<const APMPBAudience*>(element.get());
        APMError error;
        if (!audience || !APMIsValidAudience(audience, acceptedIDs, &error)) {
            if (!audience) APMSetError(&error, kAPMAudienceErrorCode, "Missing audience ID");
            log->logWithLevel(kLevelErrorLow, 6009,
                              "Audience definition is invalid. Audience will not be saved. Audience, error",
                              audience ? APMLogContext(APMPBGetInt32(audience, kAudienceIDSlot)) : APMLogContext(),
                              error);
            continue;
        }
        const std::int32_t audienceID = APMPBGetInt32(audience, kAudienceIDSlot);
        acceptedIDs.insert(audienceID);
        for (auto& filter :
             APMPBGetRepeatedMessages(audience, kAudienceEventFiltersSlot, &APMPBEventFilter::messageClass())) {
            eventFilters.push_back(eventFilterRecord(audienceID, *filter));
        }
        for (auto& filter :
             APMPBGetRepeatedMessages(audience, kAudiencePropertyFiltersSlot, &APMPBPropertyFilter::messageClass())) {
            propertyFilters.push_back(propertyFilterRecord(audienceID, *filter));
        }
    }

    if (!maybeDeleteStaleFilterResults(std::set<std::int64_t>(acceptedIDs.begin(), acceptedIDs.end()))) return false;
    APMError error;
    if (!database_->deleteAllEventFilters(&error) && errorGiven(error)) {
        log->logWithLevel(kLevelError, 6010,
                          "Unable to delete existing Audience event filters. Audiences will not be saved. Error",
                          error);
        return false;
    }
    error = {};
    if (!database_->deleteAllPropertyFilters(&error) && errorGiven(error)) {
        log->logWithLevel(kLevelError, 6011,
                          "Unable to delete existing Audience user property filters. Audiences will not be saved. "
                          "Error",
                          error);
        return false;
    }
    error = {};
    if (!eventFilters.empty() && !database_->updateEventFilters(eventFilters, &error) && errorGiven(error)) {
        log->logWithLevel(kLevelError, 6012, "Unable to save Audience event filters. Audiences will not be saved. Error",
                          error);
        return false;
    }
    error = {};
    if (!propertyFilters.empty() && !database_->updatePropertyFilters(propertyFilters, &error) && errorGiven(error)) {
        log->logWithLevel(kLevelError, 6013,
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
        log->logWithLevel(kLevelError, 6015, "Unable to query Audience filter results. Audiences will not be saved. Error",
                          error);
        return false;
    }
    const std::size_t count = results ? results->size() : 0;
    const std::int32_t maxCount = remoteConfig()->maxFilterResultCount();
    if (count <= static_cast<std::size_t>(std::max(0, maxCount))) return true;

    log->logWithLevel(kLevelWarning, 6016,
                      "Too many Audience filter results. Deleting filter results for deleted Audiences. Filter result "
                      "count, max filter result count",
                      static_cast<long long>(count), maxCount);
    error = {};
    auto storedIDs = database_->allAudienceIDs(&error);
    if (!storedIDs && errorGiven(error)) {
        log->logWithLevel(kLevelError, 6017, "Unable to query current Audience IDs. Audiences will not be saved. Error",
                          error);
        return false;
    }
    std::set<std::int64_t> kept(audienceIDs);
    if (storedIDs) kept.insert(storedIDs->begin(), storedIDs->end());
    std::vector<std::shared_ptr<const APMFilterResult>> stale;
    for (const auto& [audienceID, result] : *results) {
        if (!kept.count(audienceID)) stale.push_back(std::make_shared<APMFilterResult>(result));
    }
    if (stale.empty()) return true;
    error = {};
    if (!database_->deleteFilterResults(stale, &error) && errorGiven(error)) {
        log->logWithLevel(kLevelError, 6018, "Unable to delete stale Audience filter results. Audiences will not be saved. Error",
                          error);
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
    APMError error;
    auto stored = database_->eventFiltersForEventName(eventName, &error);
    if (!stored && errorGiven(error)) {
        monitor()->logWithLevel(kLevelError, 6000,
                                "Unable to query event filters for event. Event will not be evaluated. Event name, "
                                "error",
                                APMEventNameForLogging(eventName), error);
        return false;
    }
    FilterEvaluation evaluation;
    evaluation.name = eventName;
    if (stored) {
        for (auto& filter : *stored) evaluation.filters.push_back(std::make_shared<APMEventFilter>(std::move(filter)));
    }
    evaluation.evaluate = [&](const APMStoredFilter& record) -> std::optional<bool> {
        auto filter = APMPBEventFilter::initWithBuffer(record.data());
        if (record.data().empty() || !filter) {
            monitor()->logWithLevel(kLevelError, 6035,
                                    "Event filter contains no data or corrupt data. Event will not be evaluated. Event "
                                    "name, filter ID, audience ID, dynamic",
                                    {APMEventNameForLogging(eventName), record.filterID(), record.audienceID(),
                                     record.isDynamic()});
            return std::nullopt;
        }
        return APMEvaluateEventFilter(filter.get(), eventName, eventParameters, eventAggregates);
    };
    evaluation.timestamp = eventTimestamp;
    evaluation.resultReadCode = 6001;
    evaluation.resultReadMessage =
        "Unable to query filter result for audience. Event will not be evaluated. Event name, error";
    evaluation.saveCode = 6003;
    evaluation.saveMessage = "Unable to save updated Audience filter results. Event will not be evaluated. Event name, error";
    return evaluateFilters(evaluation, audienceTimestampsCache);
}

bool APMAudience::evaluateFiltersForUserProperty(const APMUserAttribute& userProperty,
                                                 APMAudienceTimestampsCache* audienceTimestampsCache,
                                                 double evaluationTimestamp) {
    if (!database_) return false;
    const std::string& name = userProperty.name();
    APMError error;
    auto stored = database_->propertyFiltersForPropertyName(name, &error);
    if (!stored && errorGiven(error)) {
        monitor()->logWithLevel(kLevelError, 6004,
                                "Unable to query property filters for property. Property will not be evaluated. "
                                "Property name, error",
                                APMUserPropertyNameForLogging(name), error);
        return false;
    }
    FilterEvaluation evaluation;
    evaluation.name = name;
    if (stored) {
        for (auto& filter : *stored) {
            evaluation.filters.push_back(std::make_shared<APMPropertyFilter>(std::move(filter)));
        }
    }
    evaluation.evaluate = [&](const APMStoredFilter& record) -> std::optional<bool> {
        auto filter = APMPBPropertyFilter::initWithBuffer(record.data());
        if (record.data().empty() || !filter) {
            monitor()->logWithLevel(kLevelError, 6036,
                                    "User property filter contains no data or corrupt data. User property will not be "
                                    "evaluated. User property name, filter ID, audience ID, dynamic",
                                    {APMUserPropertyNameForLogging(name), record.filterID(), record.audienceID(),
                                     record.isDynamic()});
            return std::nullopt;
        }
        return APMEvaluatePropertyFilter(filter.get(), &userProperty);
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
    auto attribute = APMUserAttributeFromProto(userProperty);
    if (!attribute) {
        monitor()->logWithLevel(kLevelErrorLow, 6039, "Could not convert user property from nano format.");
        return false;
    }
    return evaluateFiltersForUserProperty(*attribute, audienceTimestampsCache,
                                          evaluationTime.value_or(attribute->lastSetTimestamp()));
}

bool APMAudience::evaluateFilters(const FilterEvaluation& evaluation, APMAudienceTimestampsCache* cache) {
    APMAudienceTimestampsCache ownCache;
    APMAudienceTimestampsCache& timestamps = cache ? *cache : ownCache;
    // Results changed by this call, and results read from the store by it;
    // an audience is in at most one of the two.
    std::map<std::int32_t, std::shared_ptr<const APMFilterResult>> updated;
    std::map<std::int32_t, std::shared_ptr<const APMFilterResult>> loaded;

    for (const auto& filter : evaluation.filters) {
        if (!isEvaluableFilterID(filter->filterID())) continue;
        const std::int32_t audienceID = filter->audienceID();
        std::shared_ptr<const APMFilterResult> current;
        if (auto it = updated.find(audienceID); it != updated.end()) {
            current = it->second;
        } else if (auto it = loaded.find(audienceID); it != loaded.end()) {
            current = it->second;
        } else {
            APMError error;
            auto stored = database_->filterResultForAudienceID(audienceID, &error);
            if (!stored && errorGiven(error)) {
                monitor()->logWithLevel(kLevelError, evaluation.resultReadCode, evaluation.resultReadMessage,
                                        evaluation.name, error);
                return false;
            }
            if (stored) current = std::make_shared<APMFilterResult>(std::move(*stored));
            loaded[audienceID] = current;
        }

        const bool alreadyTrue = isFilterResult(current.get(), filter->filterID());
        if (!APMShouldEvaluateFilter(alreadyTrue, *filter)) continue;
        const auto result = evaluation.evaluate(*filter);
        if (!result) continue;

        timestamps.populateCachedTimestamps(current.get(), audienceID);
        bool newResult = *result;
        if (*result) timestamps.addEvaluationTimestamp(evaluation.timestamp, *filter);
        if (evaluation.isProperty) {
            if (!APMShouldTakePropertyResult(*result, *filter)) newResult = alreadyTrue;
        } else if (alreadyTrue) {
            // An event filter that was true stays true.
            newResult = true;
        }
        updated[audienceID] =
            updatedFilterResultWithFilterID(filter->filterID(), audienceID, current.get(), newResult, timestamps);
        loaded.erase(audienceID);
    }

    if (updated.empty()) return true;
    std::vector<std::shared_ptr<const APMFilterResult>> results;
    for (auto& [audienceID, result] : updated) results.push_back(result);
    APMError error;
    if (!database_->updateFilterResults(results, &error) && errorGiven(error)) {
        monitor()->logWithLevel(kLevelError, evaluation.saveCode, evaluation.saveMessage, evaluation.name, error);
        return false;
    }
    return true;
}

// MARK: - Filter bits

bool APMAudience::isFilterResult(const APMFilterResult* filterResult, std::int32_t filterID) {
    if (!filterResult || !filterResult->currentResults() || filterResult->currentResults()->empty()) return false;
    if (!isEvaluableFilterID(filterID)) return false;
    const auto data = APMAudienceResultData::decode(filterResult->currentResults());
    const auto status = APMAudienceResultData::words(data.get(), APMAudienceResultData::kStatusSlot);
    const auto results = APMAudienceResultData::words(data.get(), APMAudienceResultData::kResultsSlot);
    if (status.empty() || results.empty()) {
        monitor()->logWithLevel(kLevelErrorLow, 6023,
                                "Audience filter result is non-nil and is missing status or results array. Audience "
                                "result will not be bundled. Audience ID, result data",
                                filterResult->audienceID(),
                                APMLogContext::other(std::to_string(filterResult->currentResults()->size()) + " bytes"));
        return false;
    }
    const std::size_t word = APMFilterWordIndex(filterID);
    if (word >= status.size() || word >= results.size()) return false;
    const std::uint64_t bit = APMFilterBit(filterID);
    return (status[word] & bit) != 0 && (results[word] & bit) != 0;
}

std::shared_ptr<APMFilterResult> APMAudience::updatedFilterResultWithFilterID(
    std::int32_t filterID, std::int32_t audienceID, const APMFilterResult* currentFilterResult,
    std::optional<bool> newEvaluationResult, const APMAudienceTimestampsCache& audienceTimestampsCache) {
    const auto current = APMAudienceResultData::decode(currentFilterResult ? currentFilterResult->currentResults()
                                                                           : std::nullopt);
    auto status = APMAudienceResultData::words(current.get(), APMAudienceResultData::kStatusSlot);
    auto results = APMAudienceResultData::words(current.get(), APMAudienceResultData::kResultsSlot);
    if (isEvaluableFilterID(filterID)) {
        const std::size_t length = std::max({status.size(), results.size(), APMFilterWordIndex(filterID) + 1});
        status.resize(length, 0);
        results.resize(length, 0);
        const std::size_t word = APMFilterWordIndex(filterID);
        const std::uint64_t bit = APMFilterBit(filterID);
        if (newEvaluationResult) {
            status[word] |= bit;
        } else {
            status[word] &= ~bit;
        }
        if (newEvaluationResult == true) {
            results[word] |= bit;
        } else {
            results[word] &= ~bit;
        }
    }

    auto data = APMPBResultData::initWithBuffer({});
    APMAudienceResultData::setWords(*data, APMAudienceResultData::kStatusSlot, status);
    APMAudienceResultData::setWords(*data, APMAudienceResultData::kResultsSlot, results);
    std::vector<APMPBObject> dynamic;
    for (auto& entry : audienceTimestampsCache.dynamicTimestampsForAudienceID(audienceID)) {
        dynamic.emplace_back(std::shared_ptr<NANOMessageBase>(std::move(entry)));
    }
    APMPBSetRepeated(data.get(), APMAudienceResultData::kDynamicTimestampsSlot, &dynamic);
    if (auto sequence = audienceTimestampsCache.sequenceTimestampsForAudienceID(audienceID)) {
        std::vector<APMPBObject> items;
        for (auto& entry : *sequence) items.emplace_back(std::shared_ptr<NANOMessageBase>(std::move(entry)));
        APMPBSetRepeated(data.get(), APMAudienceResultData::kSequenceTimestampsSlot, &items);
    }
    return std::make_shared<APMFilterResult>(
        audienceID, APMAudienceResultData::encode(*data),
        currentFilterResult ? currentFilterResult->previousResults() : std::nullopt);
}

// MARK: - Sessions and bundles

bool APMAudience::clearEvaluationResultsForSessionScopedFilters() {
    if (!database_) return false;
    auto log = monitor();
    APMError error;
    auto sessionScoped = database_->allSessionScopedFilters(&error);
    if (!sessionScoped && errorGiven(error)) {
        log->logWithLevel(kLevelError, 6040,
                          "Unable to query all session scoped filters. Session scoped results will not be cleared. "
                          "Error",
                          error);
        return false;
    }
    error = {};
    auto results = database_->allFilterResults(&error);
    if (!results && errorGiven(error)) {
        log->logWithLevel(kLevelError, 6041,
                          "Unable to query all filter results. Session scoped results will not be cleared. Error",
                          error);
        return false;
    }
    if (!sessionScoped || !results) return true;

    for (const auto& [audienceID, filterIDs] : *sessionScoped) {
        auto stored = results->find(audienceID);
        if (stored == results->end()) continue;
        const APMFilterResult& result = stored->second;
        auto data = APMAudienceResultData::decode(result.currentResults());
        auto status = APMAudienceResultData::words(data.get(), APMAudienceResultData::kStatusSlot);
        auto words = APMAudienceResultData::words(data.get(), APMAudienceResultData::kResultsSlot);
        for (std::int64_t filterID : filterIDs) {
            if (filterID < 0 || filterID >= kFilterIDLimit) continue;
            const auto id = static_cast<std::int32_t>(filterID);
            const std::size_t word = APMFilterWordIndex(id);
            if (word < status.size()) status[word] &= ~APMFilterBit(id);
            if (word < words.size()) words[word] &= ~APMFilterBit(id);
        }

        std::vector<std::shared_ptr<const APMFilterResult>> single;
        error = {};
        if (data && APMAudienceResultData::anyWordSet(status)) {
            APMAudienceResultData::setWords(*data, APMAudienceResultData::kStatusSlot, status);
            APMAudienceResultData::setWords(*data, APMAudienceResultData::kResultsSlot, words);
            const std::set<std::int64_t> cleared(filterIDs.begin(), filterIDs.end());
            removeTimestamps<APMPBDynamicFilterResultTimestamp>(*data, APMAudienceResultData::kDynamicTimestampsSlot,
                                                               cleared);
            removeTimestamps<APMPBSequenceFilterResultTimestamp>(*data, APMAudienceResultData::kSequenceTimestampsSlot,
                                                                cleared);
            single.push_back(std::make_shared<APMFilterResult>(audienceID, APMAudienceResultData::encode(*data),
                                                               result.currentResults()));
            if (!database_->updateFilterResults(single, &error) && errorGiven(error)) {
                log->logWithLevel(kLevelErrorLow, 6043,
                                  "Unable to update filter results. Session scoped results will not be cleared. Error",
                                  error);
                return false;
            }
        } else {
            single.push_back(std::make_shared<APMFilterResult>(result));
            if (!database_->deleteFilterResults(single, &error) && errorGiven(error)) {
                log->logWithLevel(kLevelError, 6042,
                                  "Unable to delete filter results. Session scoped results will not be cleared. Error",
                                  error);
                return false;
            }
        }
    }
    return true;
}

bool APMAudience::resultsForBundling(std::vector<std::shared_ptr<APMPBAudienceLeafFilterResult>>* out) {
    if (out) out->clear();
    if (!database_) return false;
    auto log = monitor();
    APMError error;
    auto stored = database_->allFilterResults(&error);
    if (!stored && errorGiven(error)) {
        log->logWithLevel(kLevelError, 6019,
                          "Unable to query Audience filter results. Audience results will not be bundled. Error", error);
        return false;
    }
    std::vector<std::shared_ptr<APMPBAudienceLeafFilterResult>> bundled;
    std::vector<std::shared_ptr<const APMFilterResult>> noted;
    for (const auto& [audienceID, result] : stored.value_or(std::map<std::int64_t, APMFilterResult>{})) {
        auto current = APMAudienceResultData::decode(result.currentResults());
        if (!current) {
            log->logWithLevel(kLevelErrorLow, 6020,
                              "Current result data is nil. Audience result will not be bundled. Audience ID",
                              static_cast<long long>(audienceID));
            continue;
        }
        if (!APMAudienceResultData::anyWordSet(
                APMAudienceResultData::words(current.get(), APMAudienceResultData::kStatusSlot))) {
            log->logWithLevel(kLevelErrorLow, 6021,
                              "Current result status is 0. Audience result will not be bundled. Audience ID",
                              static_cast<long long>(audienceID));
            continue;
        }
        std::shared_ptr<APMPBAudienceLeafFilterResult> leaf = APMPBAudienceLeafFilterResult::initWithBuffer({});
        APMPBSetInt32Field(leaf.get(), kLeafAudienceIDSlot, static_cast<std::int32_t>(audienceID));
        APMPBSetMessage(leaf.get(), kLeafCurrentDataSlot, *current);

        const auto& previousBytes = result.previousResults();
        if (previousBytes && !previousBytes->empty()) {
            APMPBSetBoolField(leaf.get(), kLeafNewAudienceSlot, false);
            auto previous = APMAudienceResultData::decode(previousBytes);
            const auto currentEncoding = APMAudienceResultData::encode(*current);
            if (previous && APMAudienceResultData::encode(*previous) == currentEncoding) {
                // Nothing changed since the last bundle: the previous results
                // are not repeated, and a sequence filter keeps only its last
                // time from now on.
                auto sequences = APMPBGetRepeatedMessages(current.get(), APMAudienceResultData::kSequenceTimestampsSlot,
                                                          &APMPBSequenceFilterResultTimestamp::messageClass());
                if (!sequences.empty()) {
                    auto times = APMPBGetRepeated(sequences.front().get(), kSequenceTimesSlot).value_or(std::vector<APMPBObject>{});
                    if (times.size() >= 2) {
                        std::vector<APMPBObject> last{times.back()};
                        APMPBSetRepeated(sequences.front().get(), kSequenceTimesSlot, &last);
                        std::vector<APMPBObject> items(sequences.begin(), sequences.end());
                        APMPBSetRepeated(current.get(), APMAudienceResultData::kSequenceTimestampsSlot, &items);
                        APMPBSetMessage(leaf.get(), kLeafCurrentDataSlot, *current);
                    }
                }
            } else if (previous) {
                APMPBSetMessage(leaf.get(), kLeafPreviousDataSlot, *previous);
            }
        } else {
            APMPBSetBoolField(leaf.get(), kLeafNewAudienceSlot, true);
        }
        bundled.push_back(leaf);
        noted.push_back(std::make_shared<APMFilterResult>(static_cast<std::int32_t>(audienceID),
                                                          APMAudienceResultData::encode(*current),
                                                          result.currentResults()));
    }
    if (!noted.empty()) {
        error = {};
        if (!database_->updateFilterResults(noted, &error) && errorGiven(error)) {
            log->logWithLevel(kLevelError, 6022,
                              "Unable to save updated Audience filter results. Audience results will not be bundled. "
                              "Error",
                              error);
            return false;
        }
    }
    if (out) *out = std::move(bundled);
    return true;
}
