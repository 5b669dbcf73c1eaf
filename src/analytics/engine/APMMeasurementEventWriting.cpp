// The event writing road of the measurement controller.
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <set>
#include <string>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/engine/APMAnalyticsFrontEnd.h"
#include "analytics/engine/APMConditionalUserPropertyController.h"
#include "analytics/engine/APMEvent.h"
#include "analytics/engine/APMEventNames.h"
#include "analytics/engine/APMEventParameters.h"
#include "analytics/engine/APMIdentity.h"
#include "analytics/engine/APMLifetimeValueRecorder.h"
#include "analytics/engine/APMMeasurement.h"
#include "analytics/engine/APMMeasurementConditionalUserPropertyHost.h"
#include "analytics/engine/APMMeasurementStartReporting.h"
#include "analytics/engine/APMRawEventMetadata.h"
#include "analytics/engine/APMScreenViewReporter.h"
#include "analytics/engine/APMSessionReporter.h"
#include "analytics/foundation/APMDataMD5.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMLogging.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMReservedNames.h"
#include "analytics/foundation/APMScheduler.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/proto/APMPBSlots.h"
#include "analytics/script/APMPEventContext.h"
#include "analytics/script/APMPEventEditing.h"
#include "analytics/storage/APMDailyCounts.h"
#include "analytics/storage/APMDatabase.h"
#include "analytics/storage/APMEventAggregates.h"
#include "runtime/Runtime.h"

namespace {

// Turns clock seconds into the day index that the daily counts are kept against.
constexpr double kSecondsPerDay = 86400;
// Over-limit messages repeat once per this many dropped events.
constexpr std::int64_t kOverLimitLogPeriod = 1000;
// Block ID under which logFirstOpenConsentedEvent schedules its event write.
constexpr const char* kBlockIDFirstOpenConsented = "APMMeasurement:934";

// The error-event codes of the event-record error table.
constexpr std::int64_t kErrorEventLimitReached = 8;
// Logged for a blocklisted event only when neither whole-class blocklist flag is set.
constexpr std::int64_t kErrorEventIsBlocked = 11;
// Logged on every public event dropped over the public daily limit, not only at the over-limit log
// points.
constexpr std::int64_t kErrorPublicEventLimitReached = 16;

// Set to 1 on the copy of each event that matches a non-empty safelist.
constexpr const char* kSafelistedParameter = "ra_safelisted";
// Only the int64 value 1 starts or extends a background session. Any other value only draws a
// warning.
constexpr const char* kExtendSessionParameter = "extend_session";
// Read only as an int64. Any other type, or its absence, skips deduplication.
constexpr const char* kSubscriptionIDParameter = "_did";
// Compared with the persisted rollouts value to drop repeated "_ssr" events, and copied from that
// value onto "_ae" events and onto the "_ssr" event written after a session start.
constexpr const char* kFeatureRolloutsParameter = "_ffr";
// 1 when the stored first-open-time property is below 1, otherwise 0.
constexpr const char* kUnwantedFirstOpenParameter = "_uwa";
constexpr const char* kFirstOpenTimeProperty = "_fi";
constexpr const char* kSessionStartRolloutEventName = "_ssr";
constexpr const char* kAppExceptionEventName = "_ae";
constexpr const char* kFirstOpenConsentedEventName = "_fx";

// Session user properties removed, in this order, when a background event
// finds the session expired.
struct SessionProperty {
    // The user attribute deleted, followed by the log code and message used if its deletion fails.
    const char* name;
    std::int64_t code;
    const char* message;
};
// Deleted in this order inside one transaction. The first failure logs its message and returns
// false, so later entries are not attempted.
constexpr SessionProperty kSessionProperties[] = {
    {"_sid", 23177, "Failed to remove session ID user property on session expiration. Error"},
    {"_sno", 23178, "Failed to remove session number user property on session expiration. Error"},
    {"_se", 23192, "Failed to remove session user engagement user property on session expiration. Error"},
};

// Events with these names are flagged as conversions before their counts are taken, which lets
// isRealtimeEvent treat them as real-time within the daily real-time budget.
const std::set<std::string>& conversionEventNames() {
    static const std::set<std::string> names = {"ecommerce_purchase", "_f", "_iap", "purchase", "refund"};
    return names;
}

// Dereferences the controller's monitor on every call.
APMMonitor& log() { return *APMMeasurement::monitor(); }

// Seconds from the runtime clock; the day index and the "_ssr" events written here use this time.
double now() { return rt::Runtime::current().clock().now(); }

// An empty name is not public, and neither is any name starting with an underscore, such as "_f".
bool isPublicEventName(const std::string& name) { return !name.empty() && name[0] != '_'; }

// Points into the event's parameter map, so the pointer is valid only while those parameters stay
// unchanged.
const APMValue* parameter(const APMEvent& event, const std::string& name) {
    auto it = event.parameters().find(name);
    return it == event.parameters().end() ? nullptr : &it->second;
}

// A parameter value as a log context; null when absent.
APMLogContext contextOf(const APMValue* value) {
    // Types are tried in order: int64, double, string, then the logging description of anything
    // else. A string with no value logs as empty text.
    if (!value) return APMLogContext();
    if (value->isInt64()) return APMLogContext(static_cast<long long>(value->int64Value()));
    if (value->isDouble()) return APMLogContext(value->doubleValue());
    if (value->isString()) return APMLogContext(value->stringValue().value_or(""));
    return APMLogContext::other(APMDescriptionForLogging(value->value()));
}

// The parameters' description for a debug line, built only when the line
// is reported: most runs drop debug lines, and the text is costly.
std::string debugDescription(const APMParameters& parameters) {
    return log().isReportedLevel(kLevelDebug) ? APMDescriptionForLogging(parameters) : std::string();
}

// Set when either the code or the description is present. writeEvent uses this to tell a failed
// aggregates query apart from a name that has no aggregates yet.
bool hasError(const APMError& error) { return error.code != 0 || !error.description.empty(); }

// The count of first opens as the controller reads it; 0 when missing.
std::int64_t firstOpenCountOf(const std::optional<std::string>& count) {
    // strtoll reads leading digits: "12abc" gives 12, text with no leading digits gives 0, and
    // out-of-range text saturates at the int64 limits.
    return count ? std::strtoll(count->c_str(), nullptr, 10) : 0;
}

// A multiple of the log period, counting from 0.
bool isLogPoint(std::int64_t excess) { return excess % kOverLimitLogPeriod == 0; }

// The conditional user properties' host over one controller: its database,
// enabled flag and worker queue, and its event writer for their events.
class EventWritingHost final : public APMMeasurementConditionalUserPropertyHost {
public:
    // Holds the controller weakly, so the globally installed host does not keep it alive. Each
    // call locks the pointer, and a controller that is gone yields null, false or no action.
    explicit EventWritingHost(std::weak_ptr<APMMeasurement> measurement) : measurement_(std::move(measurement)) {}
    std::shared_ptr<APMDatabase> database() override {
        auto measurement = measurement_.lock();
        return measurement ? measurement->database() : nullptr;
    }
    bool isEnabled() override {
        auto measurement = measurement_.lock();
        return measurement && measurement->isEnabled();
    }
    void scheduleOnWorkerQueue(const std::string& blockID, std::function<void()> block) override {
        auto measurement = measurement_.lock();
        // Without a controller or a scheduler the block is dropped without running.
        if (measurement && measurement->scheduler()) {
            measurement->scheduler()->scheduleOnWorkerQueueBlockID(blockID, std::move(block));
        }
    }
    void writeEventOnWorkerQueue(std::shared_ptr<APMEvent> event) override {
        // Goes straight to writeEventOnWorkerQueue, so these events skip the safelist, session and
        // deduplication steps of handleEventOnWorkerQueue.
        if (auto measurement = measurement_.lock()) measurement->writeEventOnWorkerQueue(std::move(event));
    }

private:
    std::weak_ptr<APMMeasurement> measurement_;
};

}  // namespace

void APMMeasurement::installConditionalUserPropertyEventWriter() {
    // weak_from_this is empty unless the controller is owned by a shared_ptr, and an empty pointer
    // makes every host call do nothing.
    APMConditionalUserPropertyHost::install(std::make_shared<EventWritingHost>(weak_from_this()));
}

std::int32_t APMMeasurement::currentDayIndex() const {
    // Without persisted settings the offset is 0, so days begin at the clock's own midnight.
    const double offset = persistedConfig_ ? persistedConfig_->midnightOffset() : 0;
    // Subtracting the offset moves the day boundary. For example, with now = 90000 and offset =
    // 7200, (90000 − 7200) / 86400 = 0.958, which floors to day 0. Without the offset the result
    // would be day 1.
    return static_cast<std::int32_t>(std::floor((now() - offset) / kSecondsPerDay));
}

void APMMeasurement::handleInternalEventOnWorkerQueue(std::shared_ptr<APMEvent> event) {
    if (!event) return;
    // Default parameters are applied to the event object itself, for every event except the error
    // event.
    if (event->name() != kErrorEventName && persistedConfig_) {
        if (auto defaults = persistedConfig_->defaultEventParameters()) {
            event->applyParameters(APMParameterObjectsFromDictionary(*defaults));
        }
    }
    handleEventOnWorkerQueue(event);
    // Listeners are called with this event, carrying its defaults, whatever
    // handleEventOnWorkerQueue decided: also when analytics is disabled or the event was dropped.
    // They never see the copies made inside it, such as the safelist flag or the rollouts
    // parameter.
    APMAnalyticsFrontEnd::current()->notifyEventListeners(*event);
}

void APMMeasurement::handleEventOnWorkerQueue(std::shared_ptr<APMEvent> event) {
    APMScheduler::checkOnBackgroundThreadWithMethodName("handleEventOnWorkerQueue:");
    if (!event) return;
    if (!isEnabled()) {
        log().logWithLevel(kLevelDebug, 23049, "Analytics is disabled. Event not logged");
        return;
    }
    // Order matters: safelisting, session handling, subscription deduplication, the rollout
    // duplicate check, conditional user properties, the "_ae" rollouts, the write, the rollout
    // event after a session start, the triggered events and finally the schedule update.
    event = eventAfterSafelistingEvent(std::move(event));
    if (!event) return;
    // Runs before deduplication, so a duplicate subscription event still extends or starts a
    // background session.
    processSessionFromEvent(*event);
    // False means the subscription is a duplicate or the trim of old subscription records failed.
    if (!dedupeSubscriptionEvent(*event)) return;
    // The rollout duplicate is decided before the conditional user
    // properties run, so that a dropped "_ssr" triggers nothing that its
    // events would have to report.
    if (event->name() == kSessionStartRolloutEventName && shouldDropDuplicatedSessionStartWithRolloutEvent(*event)) {
        return;
    }
    std::vector<std::shared_ptr<APMEvent>> triggered;
    // An empty result logs a warning, and the event is still written, with no triggered events.
    auto processed = APMConditionalUserPropertyController::sharedInstance()->processEventOnWorkerQueue(event);
    if (processed) {
        triggered = std::move(*processed);
    } else {
        log().logWithLevel(kLevelWarningHigh, 23050, "Unable to process conditional user property. Event name, origin",
                           APMEventNameForLogging(event->name()), event->origin());
    }
    // Applied after the conditional user properties have run, so they see the event without the
    // rollouts parameter.
    event = appExceptionEventWithRozivideFeatureRollouts(std::move(event));
    writeEventOnWorkerQueue(event);
    // Written after the event itself, so for a session-start event the "_ssr" event follows it.
    writeSessionStartEventOnWorkerQueue(*event);
    // Triggered events go straight to writing and skip the safelist, session and deduplication
    // steps.
    for (auto& derived : triggered) writeEventOnWorkerQueue(derived);
    updateSchedule();
}

std::shared_ptr<APMEvent> APMMeasurement::eventAfterSafelistingEvent(std::shared_ptr<APMEvent> event) {
    // An empty safelist lets every event through unchanged, without the safelist flag.
    if (safelistedEvents_.empty()) return event;
    for (const auto& name : safelistedEvents_) {
        if (name == event->name()) {
            APMParameterObjects parameters = APMParameterObjectsFromParameters(event->parameters());
            parameters.insert_or_assign(kSafelistedParameter, APMValue::initWithInt64(1));
            // Only the copy carries the flag; the caller's event is left unchanged.
            return event->copyWithParameters(parameters);
        }
    }
    log().logWithLevel(kLevelWarning, 23174, "Event dropped. Reason: not in allowlist. Event name, origin",
                       APMEventNameForLogging(event->name()), event->origin());
    // Returning null stops handleEventOnWorkerQueue before any session work.
    return nullptr;
}

void APMMeasurement::processSessionFromEvent(const APMEvent& event) {
    auto screens = APMScreenViewReporter::sharedInstance();
    // Works only while the app is in the background; a missing screen view reporter also skips
    // everything.
    if (!screens || screens->isAppActive()) return;
    auto sessions = sessionReporter_;
    const bool expired = sessions && sessions->isSessionExpired();
    if (const APMValue* extend = parameter(event, kExtendSessionParameter)) {
        if (extend->isInt64() && extend->int64Value() == 1) {
            if (expired) {
                // An expired session is restarted at the event's own timestamp rather than the
                // current time.
                APMMeasurementStartReporting::current()->reportSessionStartOnWorkerQueueWithTimestamp(
                    *this, event.timestamp(), true);
            } else if (sessions) {
                // With no session reporter, neither a start nor an extension happens.
                sessions->extendSession();
            }
        } else {
            log().logWithLevel(kLevelWarning, 23179,
                               "extend_session is a reserved parameter. To extend or start a session in the "
                               "background, set an event parameter {@'extend_session': @1}");
        }
    }
    // Asked again instead of reusing expired, so the deletion sees the state after any session
    // start above. A missing database skips it.
    if (!sessions || !sessions->isSessionExpired() || !database_) return;
    database_->performTransaction([this] {
        for (const auto& property : kSessionProperties) {
            APMError error;
            if (!database_->deleteUserAttributeWithName(property.name, &error)) {
                log().logWithLevel(kLevelError, property.code, property.message, error);
                return false;
            }
        }
        return true;
    });
}

bool APMMeasurement::dedupeSubscriptionEvent(const APMEvent& event) {
    if (!APMIsSubscriptionEvent(event)) return true;
    const APMValue* subscriptionID = parameter(event, kSubscriptionIDParameter);
    if (!subscriptionID || !subscriptionID->isInt64() || !database_) return true;
    APMError error;
    // The ID is stored as decimal text. The optional result is empty when the save fails, false
    // for a duplicate and true for a new ID.
    auto inserted = database_->insertIfNotDuplicateSubscriptionID(std::to_string(subscriptionID->int64Value()), &error);
    const APMValue* productID = parameter(event, "product_id");
    const APMLogContext productText = contextOf(productID);
    // A failed save only logs: the event is kept.
    if (!inserted) {
        log().logWithLevel(kLevelError, 23181, "Failed to save subscription ID. Product ID, error", productText,
                           error);
    } else if (!*inserted) {
        log().logWithLevel(kLevelWarningHigh, 23182, "Event dropped. Reason: Subscription purchase is a duplicate. Product ID",
                           productText);
        return false;
    }
    APMError trimError;
    // The trim runs after every check that found no duplicate. If it fails, the event is dropped
    // even though its ID may already be saved.
    auto deleted = database_->deleteSubscriptionsOverLimit(&trimError);
    if (!deleted) {
        log().logWithLevel(kLevelWarningLow, 23183, "Failed to delete older subscription records. Error",
                           trimError);
        return false;
    }
    if (*deleted != 0) {
        log().logWithLevel(kLevelWarningLow, 23184, "Deleted older subscription records beyond limit", *deleted);
    }
    return true;
}

bool APMMeasurement::shouldDropDuplicatedSessionStartWithRolloutEvent(const APMEvent& event) {
    // Repeats the caller's name check, so other callers get false for any other event.
    if (event.name() != kSessionStartRolloutEventName || !persistedConfig_) return false;
    const APMValue* value = parameter(event, kFeatureRolloutsParameter);
    const bool isString = value && value->isString();
    const std::string text = isString ? value->stringValue().value_or("") : std::string();
    const auto stored = persistedConfig_->rozivideFeatureRollouts();
    // With a stored value, only an equal string is a duplicate. Without one, a missing parameter
    // or an empty string is a duplicate. For example, stored "abc" with parameter "abc" is
    // dropped, while stored "abc" with no parameter is kept and stores nothing.
    const bool duplicate = stored ? (isString && text == *stored) : (!value || (isString && text.empty()));
    if (duplicate) {
        log().logWithLevel(kLevelVerbose, 23191, "Feature rollouts value is a duplicate, dropping event");
        return true;
    }
    // A new non-empty string becomes the stored value, so the next "_ssr" event carrying the same
    // text is dropped. An empty string leaves the stored value as it was.
    if (isString && !text.empty()) {
        persistedConfig_->setRozivideFeatureRollouts(text);
    } else if (value && !isString) {
        // A value that is not a string is never a duplicate here: it is logged and the event is
        // kept.
        log().logWithLevel(kLevelError, 23190, "Unable to process rozivide feature rollouts, value is not a string.");
    }
    return false;
}

std::shared_ptr<APMEvent> APMMeasurement::appExceptionEventWithRozivideFeatureRollouts(std::shared_ptr<APMEvent> event) {
    // Only "_ae" events get the stored rollouts, and only when a value is stored.
    if (event->name() != kAppExceptionEventName || !persistedConfig_) return event;
    auto stored = persistedConfig_->rozivideFeatureRollouts();
    if (!stored) return event;
    APMParameterObjects parameters = APMParameterObjectsFromParameters(event->parameters());
    // Replaces any "_ffr" value the event already carried.
    parameters.insert_or_assign(kFeatureRolloutsParameter, rt::Value(*stored));
    return event->copyWithParameters(parameters);
}

void APMMeasurement::writeSessionStartEventOnWorkerQueue(const APMEvent& event) {
    APMScheduler::checkOnBackgroundThreadWithMethodName("writeSessionStartEventOnWorkerQueue:");
    if (event.name() != kSessionStartEventName || !persistedConfig_) return;
    auto stored = persistedConfig_->rozivideFeatureRollouts();
    if (!stored) return;
    // Carries the current time, not the session start event's timestamp, and only the stored
    // rollouts parameter.
    auto rollout = APMEvent::initWithOrigin(kOriginAuto, false, kSessionStartRolloutEventName, now(), 0,
                                            APMParameterObjects{{kFeatureRolloutsParameter, rt::Value(*stored)}});
    if (rollout) writeEventOnWorkerQueue(rollout);
}

void APMMeasurement::writeEventOnWorkerQueue(std::shared_ptr<APMEvent> event) {
    APMScheduler::checkOnBackgroundThreadWithMethodName("writeEventOnWorkerQueue:");
    if (!event) return;
    // debugDescription builds the parameter text only when debug lines are reported.
    log().logWithLevel(kLevelDebug, 23051, "Logging event: origin, name, params", event->origin(),
                       APMEventNameForLogging(event->name()), debugDescription(event->parameters()));
    auto config = remoteConfigOrDefault();
    // Blocklisted events are dropped before any event editing program runs.
    if (config->isEventBlocklisted(event->name())) {
        log().logWithLevel(kLevelWarningLow, 23052, "Rejected event. Event name", APMEventNameForLogging(event->name()));
        // The error event goes out only when no whole-class blocklist is set, and never for the
        // error event itself, so rejecting one does not log another.
        if (!config->blocklistInternal() && !config->blocklistPublic() && event->name() != kErrorEventName) {
            APMLogErrorEventWithNameAndValue(kErrorEventIsBlocked, rt::Value(event->name()), kAPMErrorNameLimit,
                                             nullptr);
        }
        return;
    }
    auto editing = config->eventEditing();
    // Without an editing program the event goes straight to the filtered write.
    if (!editing) {
        writeFilteredEventOnWorkerQueue(event);
        return;
    }
    APMPErrorSlot error;
    editing->handleEvent(event->editEvent(), error);
    // When editing fails, the unedited event is still written, and the failure is logged
    // afterwards.
    if (error) {
        writeFilteredEventOnWorkerQueue(event);
        log().logWithLevel(kLevelCritical, 23223, "Event editing failed. Event name",
                           APMEventNameForLogging(event->name()));
        return;
    }
    if (editing->hasEdits()) {
        // The edited output replaces the event only when there are edits and it converts back;
        // otherwise the original is written.
        if (auto edited = APMEvent::eventFromEditEvent(editing->eventContext().outputEvent())) event = edited;
    }
    writeFilteredEventOnWorkerQueue(event);
    // Created events are written only after the main event.
    if (!editing->hasCreatedEvents()) return;
    // Copied: writing may run the program again and replace the context.
    const std::vector<APMPEvent> created = editing->eventContext().eventsToLog();
    for (const auto& made : created) {
        auto madeEvent = APMEvent::eventFromEditEvent(made);
        if (!madeEvent) continue;
        const APMValue* origin = parameter(*madeEvent, kOriginParameter);
        // The origin comes from the made event's origin parameter when it is a string; otherwise,
        // or when that string has no value, it is kOriginApp.
        const std::string originText = origin && origin->isString() ? origin->stringValue().value_or(kOriginApp) : kOriginApp;
        // Rebuilt with the same name, timestamp and parameters. It goes to the filtered write, so
        // neither the blocklist nor the editing program is applied to created events.
        auto event3 = APMEvent::initWithOrigin(originText, false, madeEvent->name(), madeEvent->timestamp(), 0,
                                               madeEvent->parameters());
        if (event3) writeFilteredEventOnWorkerQueue(event3);
    }
}

void APMMeasurement::writeFilteredEventOnWorkerQueue(std::shared_ptr<APMEvent> event) {
    // With no database the event is dropped without a log line.
    if (!event || !database_) return;
    // Identifiers are refreshed before the transaction, so the metadata built in writeEvent sees
    // them.
    if (auto identity = this->identity()) identity->updateIdentifiers();
    if (conversionEventNames().count(event->name())) event->setConversion(true);
    // Any false returned from this block ends the write. Its order is fixed: lifetime value, daily
    // counts read, limit check, real-time decision, counts update, then the write.
    database_->performTransaction([&] {
        if (!updateLifetimeValueWithEvent(*event)) {
            const APMValue* currency = parameter(*event, "currency");
            const APMValue* value = parameter(*event, "value");
            log().logWithLevel(kLevelCritical, 23053,
                               "Cannot record lifetime value of event. Name, currency code, transaction value",
                               event->name(), contextOf(currency), contextOf(value));
            return false;
        }
        const bool isPublic = isPublicEventName(event->name());
        APMError error;
        auto counts = database_->dailyCounts(&error);
        if (!counts) {
            log().logWithLevel(kLevelCritical, 23054, "Data loss. Unable to query daily event counts. Error",
                               error);
            return false;
        }
        // shouldProcessEvent changes the counts, including for events it drops, and they are saved
        // just below.
        const bool shouldProcess = shouldProcessEvent(*event, *counts, isPublic);
        // Decided before the counts update, and it may clear the event's own real-time flag.
        const bool isRealtime = isRealtimeEvent(*event, *counts);
        APMError updateError;
        if (!database_->updateDailyCounts(&*counts, &updateError)) {
            log().logWithLevel(kLevelCritical, 23061, "Data loss. Unable to update daily event counts. Name, error",
                               event->name(), updateError);
            return false;
        }
        // A dropped event returns true, so the updated counts are kept; only a failed write fails
        // the block.
        return !shouldProcess || writeEvent(*event, isPublic, isRealtime);
    });
}

bool APMMeasurement::updateLifetimeValueWithEvent(const APMEvent& event) {
    // Events that are not purchases need no lifetime value and pass.
    if (!APMLifetimeValueRecorder::isPurchaseEvent(event)) return true;
    return APMLifetimeValueRecorder::recordLifetimeValueToDatabase(*database_, event);
}

bool APMMeasurement::shouldProcessEvent(const APMEvent& event, APMDailyCounts& counts, bool isPublicEvent) {
    auto config = remoteConfigOrDefault();
    const std::int32_t day = currentDayIndex();
    // A new day resets the counts before any limit is compared.
    if (counts.day() != day) counts.resetWithNewDay(day);
    const bool isError = event.name() == kErrorEventName;
    bool drop = false;
    // Widened to int64 before subtracting. For example, 100000 events against a limit of 100000
    // gives an excess of 0, so the message is logged then and again at excess 1000, 2000 and so
    // on.
    const std::int64_t excess = std::int64_t{counts.allEventsCount()} - config->maxEventsPerDay();
    const bool underAllEventsLimit = excess < 0;
    // The all-events limit is checked first; once it is reached, the error and public limits are
    // not looked at.
    if (!underAllEventsLimit) {
        if (isLogPoint(excess)) {
            log().logWithLevel(kLevelCritical, 23055, "Data loss. Too many events logged. Name, limit",
                               APMEventNameForLogging(event.name()), config->maxEventsPerDay());
        }
        drop = true;
    } else if (isError) {
        // Error events have their own daily limit, checked only while under the all-events limit.
        const std::int64_t errExcess = std::int64_t{counts.errorEventsCount()} - config->maxErrorEventsPerDay();
        if (errExcess >= 0) {
            if (isLogPoint(errExcess)) {
                const APMValue* code = parameter(event, kErrorEventName);
                log().logWithLevel(kLevelCritical, 23056, "Too many error events logged. Error code, limit",
                                   contextOf(code), config->maxErrorEventsPerDay());
            }
            drop = true;
        }
    } else if (isPublicEvent) {
        const std::int64_t pubExcess = std::int64_t{counts.publicEventsCount()} - config->maxPublicEventsPerDay();
        if (pubExcess >= 0) {
            if (isLogPoint(pubExcess)) {
                log().logWithLevel(kLevelCritical, 23057, "Data loss. Too many public events logged. Name, limit",
                                   APMEventNameForLogging(event.name()), config->maxPublicEventsPerDay());
            }
            APMLogErrorEvent(kErrorPublicEventLimitReached);
            drop = true;
        }
    }
    // Counts grow even for dropped events. An error event only increments the error count; any
    // other event adds 1 plus its item count, so an event with 3 items adds 4.
    if (isError) {
        counts.incrementErrorEventsCountForCurrentDay(day);
    } else {
        const std::int64_t n = 1 + APMEventItemCount(event);
        counts.incrementCountsForCurrentDay(day, isPublicEvent, false, n);
    }
    // When the drop came from the error or public limit, one decrement of the all-events count
    // follows the increments. Over the all-events limit, dropped events keep counting, which moves
    // the excess toward the next log point.
    if (drop && underAllEventsLimit) counts.decrementAllEventsCount();
    return !drop;
}

bool APMMeasurement::isRealtimeEvent(APMEvent& event, APMDailyCounts& counts) {
    auto config = remoteConfigOrDefault();
    const bool debug = log().isDebugModeEnabled();
    // In debug mode, and for exempt names, the daily real-time limit does not apply.
    const bool subjectToLimit = !debug && !APMIsRealtimeLimitExemptEventName(event.name());
    const bool isDCU = !debug && event.name() == kDCUEventName;
    bool base = false;
    // Conversions, and names the remote settings mark as custom conversions, count as real-time
    // while under the daily real-time limit. This holds even when the event's own flag is off.
    if (event.isConversion() || config->isEventCustomConversion(event.name())) {
        base = !subjectToLimit || counts.realtimeCount() < config->maxRealtimeEventCountPerDay();
    }
    // An event over the limit loses its own real-time flag, which is stored with it.
    if (event.isRealtime() && subjectToLimit && counts.realtimeCount() >= config->maxRealtimeEventCountPerDay()) {
        event.setRealtime(false);
        log().logWithLevel(kLevelWarningHigh, 23060,
                           "Too many real-time events. Event is no longer real-time. Event name, parameters",
                           APMEventNameForLogging(event.name()), APMDescriptionForLogging(event.parameters()));
    }
    // The event named by kDCUEventName has a separate real-time cap, checked outside debug mode.
    if (event.isRealtime() && isDCU && counts.dcuRealtimeCount() >= config->maxRealtimeDCUEventCountPerDay()) {
        event.setRealtime(false);
    }
    // In debug mode this sets the flag again after the demotions above, so the result is always
    // true.
    maybeAddDebugAndRealtimeParameters(event);
    return base || event.isRealtime();
}

void APMMeasurement::maybeAddDebugAndRealtimeParameters(APMEvent& event) {
    if (!log().isDebugModeEnabled()) return;
    event.setRealtime(true);
    event.setDebug(true);
    log().logWithLevel(kLevelDebug, 23073, "Debug mode is enabled. Marking event as debug and real-time. Event name, parameters",
                       APMEventNameForLogging(event.name()), debugDescription(event.parameters()));
}

bool APMMeasurement::writeEvent(const APMEvent& event, bool isPublicEvent, bool isRealtime) {
    auto config = remoteConfigOrDefault();
    APMError error;
    auto aggregates = database_->eventAggregatesWithName(event.name(), &error);
    // An empty result with an error is a failure; an empty result without one means the name is
    // new.
    if (!aggregates && hasError(error)) {
        log().logWithLevel(kLevelCritical, 23063, "Cannot query event aggregates. Name, error", event.name(),
                           error);
        return false;
    }
    // A new public name is counted against the name cardinality limit. For example, with a limit
    // of 500 and 500 public names stored, the 501st name is rejected with error event 8. Internal
    // names skip this check.
    if (!aggregates) {
        if (isPublicEvent) {
            APMError countError;
            auto count = database_->publicEventCount(&countError);
            if (!count) {
                log().logWithLevel(kLevelCritical, 23064, "Cannot query event count. Error", countError);
                return false;
            }
            if (count->asInt().value_or(0) >= config->maxEventNameCardinality()) {
                log().logWithLevel(kLevelCritical, 23065, "Cannot set event. Reached limit on set events. Name",
                                   APMEventNameForLogging(event.name()));
                APMLogErrorEventWithNameAndValue(kErrorEventLimitReached, rt::Value(event.name()),
                                                 kAPMErrorNameLimit, nullptr);
                return false;
            }
        }
        // A new name gets an aggregates row with all four values at zero before the event is
        // stored.
        auto fresh = APMEventAggregates::initWithName(event.name(), 0, 0, 0, 0);
        APMError updateError;
        if (!fresh || !database_->updateEventAggregates(&*fresh, &updateError)) {
            log().logWithLevel(kLevelCritical, 23066, "Data loss. Cannot record event aggregates. Error",
                               updateError);
            return false;
        }
    }
    auto identity = this->identity();
    if (identity && identity->shouldSetLastAdvertisingIDResetUserProperty()) {
        setLastAdvertisingIDResetUserPropertyOnWorkerQueue();
    }
    auto sessions = sessionReporter_;
    // The expiry check captures its own copy of the session reporter pointer and reads it each
    // time it is called.
    APMRawEventMetadata builder({identity, config, persistedConfig_, database_,
                                 [sessions] { return sessions && sessions->isSessionExpired(); }});
    auto metadata = builder.createRawEventMetadataHeader();
    if (!metadata) {
        log().logWithLevel(kLevelCritical, 23068, "Data loss. Cannot record event metadata. Error",
                           std::string("no metadata"));
        return false;
    }
    // Read from the header before user properties are added.
    const bool hasAdvertisingID =
        APMPBGetString(metadata.get(), APMBundleSlot::kResettableDeviceID).has_value();
    // The metadata of consecutive events is nearly always the same: it is
    // encoded and fingerprinted again only when its fields other than the
    // user properties differ from the last event's, or the user properties
    // may have changed since (the generation moves with every write to
    // their table, a rolled-back transaction and another connection's write).
    const auto header = metadata->protoBuffer();
    rt::Value::Bytes headerBytes = header ? header->toVector() : rt::Value::Bytes();
    // The remembered key ends with one byte more: whether the DMA consent
    // rules apply, which add the stored "_npa" property to the others and
    // need not show in the header's bytes.
    headerBytes.push_back(config->DMAConsentEnabled() ? 1 : 0);
    const auto generation = database_->userAttributesGeneration();
    // Without a generation the cached metadata is never reused.
    const bool reuse = generation && lastMetadata_ && lastMetadata_->generation == *generation &&
                       lastMetadata_->header == headerBytes;
    if (!reuse) {
        // Cleared before the query, so a failure leaves no stale cache for the next event.
        lastMetadata_.reset();
        APMError propertiesError;
        auto properties = database_->userAttributesIncludingInternal(true, &propertiesError);
        if (!properties) {
            log().logWithLevel(kLevelCritical, 23067, "Data loss. Cannot query user properties. Error",
                               propertiesError);
            return false;
        }
        builder.addUserAttributes(*metadata, *properties);
        // Encoded once: the same bytes are stored and fingerprinted.
        const auto encoded = metadata->protoBuffer();
        rt::Value::Bytes bytes = encoded ? encoded->toVector() : rt::Value::Bytes();
        // Empty bytes get fingerprint 0.
        const std::int64_t fingerprint = bytes.empty() ? 0 : apm_64LSBMD5(bytes);
        lastMetadata_ = EncodedMetadata{generation, std::move(headerBytes), std::move(bytes), fingerprint};
    }
    const rt::Value::Bytes& metadataBytes = lastMetadata_->bytes;
    const std::int64_t fingerprint = lastMetadata_->fingerprint;
    // An unmatched first open without an advertising ID followed by any event with one logs "_fx"
    // once. logFirstOpenConsentedEvent clears the flag.
    if (hasAdvertisingID && persistedConfig_->unmatchedFirstOpenWithoutIDFA()) {
        logFirstOpenConsentedEvent(event.timestamp());
    } else if (!hasAdvertisingID && event.name() == kFirstOpenEventName) {
        persistedConfig_->setUnmatchedFirstOpenWithoutIDFA(true);
    }
    APMError metadataError;
    // Called for every event, including when the cached bytes are reused.
    if (!database_->insertIfNotExistsRawEventMetadata(metadataBytes, fingerprint, &metadataError)) {
        log().logWithLevel(kLevelCritical, 23068, "Data loss. Cannot record event metadata. Error",
                           metadataError);
        return false;
    }
    APMError limitError;
    auto deleted = database_->deleteRawEventsOverAbsoluteLimit(*remoteConfig(), &limitError);
    if (!deleted) {
        log().logWithLevel(kLevelCritical, 23069, "Data loss. Unable to check raw event storage limit. Error",
                           limitError);
        return false;
    }
    if (*deleted != 0) {
        log().logWithLevel(kLevelWarningHigh, 23070, "Data loss. Too many events stored on disk. Deleted count", *deleted);
    }
    APMError insertError;
    // The raw event is tied to its metadata by the same fingerprint.
    if (!database_->insertRawEvent(&event, fingerprint, isRealtime, &insertError)) {
        log().logWithLevel(kLevelCritical, 23071, "Data loss. Cannot record raw event. Error", insertError);
        return false;
    }
    if (event.name() == kFirstOpenEventName) {
        // A missing, unparsable or negative stored count counts as 0. For example, "3" becomes 4,
        // and no value becomes 1.
        const std::int64_t previous = std::max<std::int64_t>(0, firstOpenCountOf(previousFirstOpenCount()));
        // Stops at the int64 maximum instead of overflowing.
        const std::int64_t next = previous == std::numeric_limits<std::int64_t>::max() ? previous : previous + 1;
        persistedConfig_->setPreviousFirstOpenCount(rt::Value(next));
    }
    log().logWithLevel(kLevelDebug, 23072, "Event logged. Event name, event params",
                       APMEventNameForLogging(event.name()), debugDescription(event.parameters()));
    return true;
}

void APMMeasurement::logFirstOpenConsentedEvent(double timestamp) {
    // Cleared first, so one unmatched first open yields at most one "_fx".
    persistedConfig_->setUnmatchedFirstOpenWithoutIDFA(false);
    const std::int64_t previous = firstOpenCountOf(previousFirstOpenCount());
    APMError error;
    auto firstOpenTime = database_->userAttributeWithName(kFirstOpenTimeProperty, &error);
    bool unwanted = false;
    // A missing property leaves unwanted false. A value that is neither int64 nor double counts as
    // 1, so it is not unwanted; 0 is unwanted.
    if (firstOpenTime) {
        const APMValue& value = firstOpenTime->value();
        const double number = value.isInt64() ? static_cast<double>(value.int64Value())
                              : value.isDouble() ? value.doubleValue()
                                                 : 1;
        unwanted = number < 1;
    }
    // The count parameter is the previous count minus one, floored at 0: 3 gives 2, while 1 or 0
    // gives 0.
    APMParameterObjects parameters{
        {kPreviousFirstOpenCountParameter, APMValue::initWithInt64(previous >= 2 ? previous - 1 : 0)},
        {kUnwantedFirstOpenParameter, APMValue::initWithInt64(unwanted ? 1 : 0)}};
    // Scheduled rather than written here, because writeEvent is still inside the filtered write's
    // transaction; the "_fx" event later goes through its own writeEventOnWorkerQueue.
    scheduleOnWorkerQueue(kBlockIDFirstOpenConsented, [timestamp, parameters](APMMeasurement& self) {
        auto event = APMEvent::initWithOrigin(kOriginAuto, false, kFirstOpenConsentedEventName, timestamp, 0, parameters);
        if (!event) return;
        // Marked real-time before the write, but isRealtimeEvent can still demote it over the
        // daily limits.
        event->setRealtime(true);
        self.writeEventOnWorkerQueue(event);
    });
}
