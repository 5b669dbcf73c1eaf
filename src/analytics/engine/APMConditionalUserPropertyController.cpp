/*
 * Sets, clears, queries and triggers conditional user properties: requests are checked on the
 * caller's thread and then run on the host's worker queue against the host's database. Each set,
 * removal or event runs in one database transaction that reads the stored rows, writes or deletes
 * the user property and the conditional row, and hands out any triggered, timed-out or expired
 * event only after the transaction commits. Events read from the database are rebuilt as engine
 * events on every read, and a property whose event cannot be rebuilt makes the whole read fail.
 */
#include "analytics/engine/APMConditionalUserPropertyController.h"

#include "analytics/engine/APMConditionalUserPropertyHost.h"
#include "analytics/engine/APMDataTypeValidator.h"
#include "analytics/engine/APMEngineSeam.h"
#include "analytics/engine/APMEvent.h"
#include "analytics/engine/APMMeasurementConditionalUserPropertyHost.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "analytics/foundation/APMScheduler.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/storage/APMDatabase.h"
#include "analytics/storage/APMUserAttribute.h"
#include "runtime/Runtime.h"
#include "runtime/Semaphore.h"

namespace {

// Labels handed to the host together with each scheduled block.
constexpr const char* kSetBlockID = "APMConditionalUserPropertyController:88";
constexpr const char* kClearBlockID = "APMConditionalUserPropertyController:113";
constexpr const char* kQueryBlockID = "APMConditionalUserPropertyController:161";

using Events = std::vector<std::shared_ptr<APMEvent>>;

std::shared_ptr<APMMonitor> monitor() { return APMCurrentMonitor(); }
// All timestamps here come from the runtime's clock, in seconds, so creation, trigger and event
// times share one source.
double now() { return rt::Runtime::current().clock().now(); }

void checkOnWorkerQueue(const char* methodName) { APMScheduler::checkOnBackgroundThreadWithMethodName(methodName); }

// Both bounds are inclusive: an interval exactly at the minimum or the maximum passes.
bool isValidInterval(double seconds) {
    return seconds >= APMConditionalUserPropertyController::kMinimumInterval &&
           seconds <= APMConditionalUserPropertyController::kMaximumInterval;
}

APMLogContext describe(const std::optional<APMValue>& value) {
    return value ? APMLogContext(value->description()) : APMLogContext();
}

APMLogContext describe(const std::shared_ptr<const APMEventRecord>& event) {
    return event ? APMLogContext(event->name()) : APMLogContext();
}

// The event a registration carries, logged now for the property: the
// property's origin, not public, the registered name and parameters.
std::shared_ptr<APMEvent> eventFor(const std::shared_ptr<const APMEventRecord>& registered, const std::string& origin,
                                   double time) {
    // A registration without an event yields no event, which appendEvent then drops.
    if (!registered) return nullptr;
    APMParameters parameters;
    // An engine event already carries its parameters; any other record is decoded from its
    // message, and a record with no message or one that fails to decode gives an event with no
    // parameters.
    if (auto* event = dynamic_cast<const APMEvent*>(registered.get())) {
        parameters = event->parameters();
    } else if (auto proto = registered->protoEvent()) {
        if (auto decoded = APMEvent::initWithEventProto(*proto)) parameters = decoded->parameters();
    }
    // Only the name and parameters come from the registration; the origin and time are the ones
    // passed in, not the registered event's own.
    return APMEvent::initWithOrigin(origin, false, registered->name(), time, 0, parameters);
}

// The database reads a property's events back as their stored messages; the
// engine's events are made of them here, in the order the columns are read.
// A message the engine refuses fails the reading as an unreadable one does.
bool makeEngineEvents(APMConditionalUserProperty& property, APMError* error) {
    // The slots are converted in place in this order; the first failure stops the loop and leaves
    // earlier slots already converted, so the caller has to discard the property.
    for (auto* slot : {&property.triggeredEvent, &property.timedOutEvent, &property.expiredEvent}) {
        if (!*slot) continue;
        auto proto = (*slot)->protoEvent();
        // A record with no stored message cannot be rebuilt and fails like one whose message is
        // refused.
        std::shared_ptr<const APMEventRecord> event = proto ? APMEvent::initWithEventProto(*proto) : nullptr;
        if (!event) {
            APMSetError(error, 2, "Failed to parse event from data");
            return false;
        }
        *slot = std::move(event);
    }
    return true;
}

// The property of a name is its table's only row of that name: a refused
// event leaves none, which the reading reports as no record made.
std::optional<APMConditionalUserProperty> withEngineEvents(std::optional<APMConditionalUserProperty> property,
                                                           APMError* error) {
    // A refused event turns the whole read into no record, so callers see a failed read rather
    // than a property still holding database records.
    if (property && !makeEngineEvents(*property, error)) {
        APMSetError(error, 2, "Failed to initialize data types from dictionaries");
        return std::nullopt;
    }
    return property;
}

std::optional<std::vector<APMConditionalUserProperty>> withEngineEvents(
    std::optional<std::vector<APMConditionalUserProperty>> properties, APMError* error) {
    // A failed read passes through with the database's own error in the slot.
    if (!properties) return properties;
    for (auto& property : *properties) {
        // One property that fails makes the whole list fail; none of the list is returned.
        if (!makeEngineEvents(property, error)) return std::nullopt;
    }
    return properties;
}

void appendEvent(Events& events, std::shared_ptr<APMEvent> event) {
    if (event) events.push_back(std::move(event));
}

// Writes the user property of a property; the error slot is filled when the
// property does not make a valid user property.
bool writeUserProperty(APMDatabase& database, const APMConditionalUserProperty& property, double setTime,
                       APMError* error) {
    // A property without a value cannot become a user property; every caller treats this as a
    // failed write and abandons its step.
    if (!property.value) {
        APMSetError(error, 1, "Conditional user property has no value");
        return false;
    }
    auto attribute = APMUserAttribute::initWithOrigin(property.origin, property.name, *property.value, setTime);
    if (!attribute) {
        APMSetError(error, 1, "Conditional user property does not make a valid user property");
        return false;
    }
    // The set time is chosen by the caller: the creation or stored trigger time when setting, the
    // moment of triggering when an event fires.
    return database.updateUserAttribute(&*attribute, error);
}

using HostSeam = APMEngineSeam<APMConditionalUserPropertyHost, APMMeasurementConditionalUserPropertyHost>;

// Per-runtime holder of the lazily created shared controller; the mutex makes concurrent first
// calls agree on one instance.
struct SharedController {
    std::mutex mutex;
    std::shared_ptr<APMConditionalUserPropertyController> instance;
};

}  // namespace

void APMConditionalUserPropertyHost::install(std::shared_ptr<APMConditionalUserPropertyHost> host) {
    HostSeam::install(std::move(host));
}

std::shared_ptr<APMConditionalUserPropertyHost> APMConditionalUserPropertyHost::current() {
    return HostSeam::current();
}

std::shared_ptr<APMConditionalUserPropertyController> APMConditionalUserPropertyController::sharedInstance() {
    auto slot = rt::Runtime::current().shared<SharedController>();
    std::lock_guard lock(slot->mutex);
    // The shared controller has no host of its own, so each call follows whichever host is
    // installed at that moment.
    if (!slot->instance) slot->instance = std::make_shared<APMConditionalUserPropertyController>(nullptr);
    return slot->instance;
}

APMConditionalUserPropertyController::APMConditionalUserPropertyController(
    std::shared_ptr<APMConditionalUserPropertyHost> host)
    : host_(std::move(host)) {}

std::shared_ptr<APMConditionalUserPropertyHost> APMConditionalUserPropertyController::host() const {
    // An injected host wins; otherwise the installed host is looked up on every call, so
    // installing another takes effect at once.
    return host_ ? host_ : APMConditionalUserPropertyHost::current();
}

bool APMConditionalUserPropertyController::APMIsValidConditionalUserProperty(
    const APMConditionalUserProperty& property) {
    // Origin, name and value are checked with no error slot; the two intervals are checked here
    // against the inclusive bounds and logged with their values on failure.
    if (!APMDataTypeValidator::isValidConditionalUserPropertyOrigin(rt::Value(property.origin), nullptr)) return false;
    if (!APMDataTypeValidator::isValidConditionalUserPropertyName(rt::Value(property.name), nullptr)) return false;
    // A missing value passes here because it turns a set request into a removal.
    if (property.value && !APMDataTypeValidator::isValidConditionalUserPropertyValue(property.value, nullptr)) {
        return false;
    }
    if (!isValidInterval(property.triggerTimeout)) {
        monitor()->logWithLevel(kLevelError, 11000, "Invalid conditional user property trigger timeout",
                                APMLogContext(property.triggerTimeout));
        return false;
    }
    if (!isValidInterval(property.timeToLive)) {
        monitor()->logWithLevel(kLevelError, 11001, "Invalid conditional user property time to live",
                                APMLogContext(property.timeToLive));
        return false;
    }
    return true;
}

// MARK: - Requests

void APMConditionalUserPropertyController::setConditionalUserProperty(
    const std::optional<APMConditionalUserProperty>& property, const std::string& name) {
    if (!property) {
        monitor()->logWithLevel(kLevelError, 11002, "Cannot set nil conditional user property");
        return;
    }
    // The name argument replaces any name in the property before validation, so the validated name
    // is the one stored.
    APMConditionalUserProperty request = *property;
    request.name = name;
    if (!APMIsValidConditionalUserProperty(request)) return;
    // Creation time is read on the caller's thread, before the queue delay; it later becomes the
    // trigger time of a property that has no trigger event.
    request.creationTimestamp = now();
    // The block holds the controller weakly: if the controller is gone by the time the block runs,
    // the request is dropped.
    std::weak_ptr<APMConditionalUserPropertyController> weak = weak_from_this();
    host()->scheduleOnWorkerQueue(kSetBlockID, [weak, request] {
        auto self = weak.lock();
        if (!self) return;
        // A request without a value removes the named property instead of setting it.
        if (request.value) {
            self->setConditionalUserPropertyOnWorkerQueue(request);
        } else {
            self->removeConditionalUserPropertyOnWorkerQueue(request);
        }
    });
}

void APMConditionalUserPropertyController::clearConditionalUserPropertyWithClearEvent(
    std::shared_ptr<const APMEventRecord> clearEvent, const std::string& name) {
    // An invalid name returns before anything is scheduled.
    if (!APMDataTypeValidator::isValidConditionalUserPropertyName(rt::Value(name), nullptr)) return;
    APMConditionalUserProperty request;
    request.name = name;
    // The clear event travels in the expired-event slot, which removal turns into an event once
    // the row is deleted.
    request.expiredEvent = std::move(clearEvent);
    std::weak_ptr<APMConditionalUserPropertyController> weak = weak_from_this();
    host()->scheduleOnWorkerQueue(kClearBlockID, [weak, request] {
        if (auto self = weak.lock()) self->removeConditionalUserPropertyOnWorkerQueue(request);
    });
}

std::optional<std::vector<APMConditionalUserProperty>>
APMConditionalUserPropertyController::conditionalUserPropertiesWithNamePrefix(const std::optional<rt::Value>& prefix,
                                                                              const std::optional<rt::Value>& origin) {
    // A prefix or origin that is present but not a string refuses the query; an absent one is
    // passed to the database as nothing.
    if (prefix && !prefix->asString()) {
        monitor()->logWithLevel(kLevelError, 11003,
                                "Cannot query for conditional user properties. Name prefix is not a string. Class",
                                APMPBValueClassName(*prefix));
        return std::nullopt;
    }
    if (origin && !origin->asString()) {
        monitor()->logWithLevel(kLevelError, 11004,
                                "Cannot query for conditional user properties. Origin is not a string. Class",
                                APMPBValueClassName(*origin));
        return std::nullopt;
    }
    // Shared by this thread and the worker block, which may still run after a timed-out wait has
    // returned; shared pointers keep it alive and the mutex guards its fields.
    struct Answer {
        std::mutex mutex;
        std::optional<std::vector<APMConditionalUserProperty>> result;
        APMError error;
        bool failed = false;
    };
    auto answer = std::make_shared<Answer>();
    auto done = std::make_shared<rt::Semaphore>(rt::Runtime::current());
    std::optional<std::string> prefixText = prefix ? prefix->asString() : std::nullopt;
    std::optional<std::string> originText = origin ? origin->asString() : std::nullopt;
    auto queryHost = host();
    // The block captures the host it was scheduled on, so the query reads that host's database
    // even if another host is installed meanwhile.
    queryHost->scheduleOnWorkerQueue(kQueryBlockID, [queryHost, answer, done, prefixText, originText] {
        // When analytics is disabled or there is no database the answer stays unset with failed
        // false, so the caller returns nothing without logging a query failure.
        if (!queryHost->isEnabled()) {
            monitor()->logWithLevel(kLevelWarning, 11005, "Cannot query for conditional user properties. Analytics is disabled");
        } else if (auto database = queryHost->database()) {
            APMError error;
            auto result = withEngineEvents(
                database->conditionalUserPropertiesWithPrefix(prefixText, originText, &error), &error);
            std::lock_guard lock(answer->mutex);
            answer->failed = !result;
            answer->result = std::move(result);
            answer->error = error;
        }
        // Signalled on every path, so the waiting caller wakes as soon as the block ends.
        done->signal();
    });
    // The caller blocks for at most kQueryTimeoutSeconds; on timeout it returns nothing and an
    // answer written later is never read.
    if (!done->wait(kQueryTimeoutSeconds)) return std::nullopt;
    std::lock_guard lock(answer->mutex);
    if (answer->failed) {
        monitor()->logWithLevel(kLevelError, 11006, "Cannot query for conditional user properties. Name prefix, origin, error",
                                prefixText ? APMLogContext(*prefixText) : APMLogContext(),
                                originText ? APMLogContext(*originText) : APMLogContext(), answer->error);
        return std::nullopt;
    }
    return answer->result;
}

// MARK: - Worker queue

void APMConditionalUserPropertyController::setConditionalUserPropertyOnWorkerQueue(
    const std::optional<APMConditionalUserProperty>& request) {
    // Both worker-queue steps check their thread first, since they read and write the database
    // directly.
    checkOnWorkerQueue("setConditionalUserPropertyOnWorkerQueue:");
    auto currentHost = host();
    if (!currentHost->isEnabled()) {
        monitor()->logWithLevel(kLevelWarning, 11007, "Cannot set conditional user property. Analytics is disabled");
        return;
    }
    if (!request) {
        monitor()->logWithLevel(kLevelError, 11008, "Cannot set nil conditional user property on worker queue");
        return;
    }
    auto database = currentHost->database();
    if (!database) return;

    std::shared_ptr<APMEvent> triggeredEvent;
    // The block clears its output and works on a fresh copy of the request, so no run of it
    // depends on an earlier one.
    const bool committed = database->performTransaction([&] {
        triggeredEvent.reset();
        APMConditionalUserProperty property = *request;
        APMError error;
        auto stored = withEngineEvents(database->conditionalUserPropertyWithName(property.name, &error), &error);
        // No row with no error means the property is new; no row with an error code or text is a
        // failed read and fails the transaction.
        if (!stored && (error.code != 0 || !error.description.empty())) {
            monitor()->logWithLevel(kLevelCritical, 11009, "Cannot query conditional user property. Name, origin, error",
                                    property.name, property.origin, error);
            return false;
        }
        if (stored && stored->origin != property.origin) {
            monitor()->logWithLevel(kLevelWarningLow, 11010,
                                    "Updating a conditional user property with different origin. Name, origin, "
                                    "saved origin",
                                    property.name, property.origin, stored->origin);
        }
        bool newlyActivated = false;
        const bool storedActive = stored && stored->active;
        // An active stored property keeps its origin, creation time, trigger event, triggered
        // event and timeout; the request's other fields replace the stored ones.
        if (storedActive) {
            property.origin = stored->origin;
            property.creationTimestamp = stored->creationTimestamp;
            property.triggerEventName = stored->triggerEventName;
            property.triggeredEvent = stored->triggeredEvent;
            property.triggerTimeout = stored->triggerTimeout;
        } else if (!property.triggerEventName || property.triggerEventName->empty()) {
            property.active = true;
            property.triggeredTimestamp = property.creationTimestamp;
            newlyActivated = true;
        }
        if (property.active || storedActive) {
            // An already active property rewrites its user property with the stored trigger time,
            // so changing the value does not move the set time.
            const double setTime = storedActive ? stored->triggeredTimestamp : property.triggeredTimestamp;
            APMError writeError;
            if (!writeUserProperty(*database, property, setTime, &writeError)) {
                // A property that claims to be active must have its user
                // property: the whole step fails.
                monitor()->logWithLevel(kLevelCritical, 11011,
                                        "Cannot update user property from conditional user property. Name, origin, "
                                        "error",
                                        property.name, property.origin, writeError);
                return false;
            }
            monitor()->logWithLevel(kLevelDebug, 11012, "User property updated. Name, origin", property.name, property.origin);
            // Only a property activated by this request produces its triggered event; updating an
            // already active one produces none.
            if (newlyActivated) triggeredEvent = eventFor(property.triggeredEvent, property.origin, setTime);
        }
        // Restores the stored activation after the write, so a request carrying active false
        // cannot deactivate a stored active property.
        if (storedActive) {
            property.active = true;
            property.triggeredTimestamp = stored->triggeredTimestamp;
        }
        APMError rowError;
        // The row is written after the user property inside the same transaction, so a failure of
        // either fails both.
        if (!database->updateConditionalUserProperty(&property, &rowError)) {
            monitor()->logWithLevel(kLevelCritical, 11014,
                                    "Cannot insert user property from conditional user property. Name, origin, error",
                                    property.name, property.origin, rowError);
            return false;
        }
        monitor()->logWithLevel(kLevelDebug, 11013, "Conditional user property added. Name, origin", property.name,
                                property.origin);
        return true;
    });
    // The event is written only after a commit, so a failed transaction leaves no event behind.
    if (committed && triggeredEvent) currentHost->writeEventOnWorkerQueue(triggeredEvent);
}

void APMConditionalUserPropertyController::removeConditionalUserPropertyOnWorkerQueue(
    const std::optional<APMConditionalUserProperty>& request) {
    checkOnWorkerQueue("removeConditionalUserPropertyOnWorkerQueue:");
    auto currentHost = host();
    if (!currentHost->isEnabled()) {
        monitor()->logWithLevel(kLevelWarning, 11015, "Cannot remove conditional user property. Analytics is disabled");
        return;
    }
    if (!request) {
        // Unlike the set path, a missing request here is logged at fault level.
        monitor()->logWithLevel(kLevelFault, 11016, "Cannot remove nil conditional user property on worker queue");
        return;
    }
    auto database = currentHost->database();
    if (!database) return;

    std::shared_ptr<APMEvent> expiredEvent;
    const bool committed = database->performTransaction([&] {
        expiredEvent.reset();
        APMError error;
        auto stored = withEngineEvents(database->conditionalUserPropertyWithName(request->name, &error), &error);
        if (!stored && (error.code != 0 || !error.description.empty())) {
            monitor()->logWithLevel(kLevelCritical, 11017, "Cannot query conditional user property to remove. Name, origin, error",
                                    request->name, request->origin, error);
            return false;
        }
        // A property that does not exist is logged but the transaction still commits, with no
        // event.
        if (!stored) {
            monitor()->logWithLevel(kLevelWarningHigh, 11018, "Cannot remove nonexistent conditional user property. Name, origin",
                                    request->name, request->origin);
            return true;
        }
        APMError deleteError;
        // The conditional row is deleted before the user property, and the user property only when
        // the stored row was active.
        if (!database->deleteConditionalUserPropertyWithName(request->name, &deleteError)) {
            monitor()->logWithLevel(kLevelCritical, 11019, "Cannot delete conditional user property. Name, origin, error",
                                    request->name, request->origin, deleteError);
            return false;
        }
        if (stored->active && !database->deleteUserAttributeWithName(request->name, &deleteError)) {
            monitor()->logWithLevel(kLevelCritical, 11020,
                                    "Cannot remove conditional user property. Failed to delete the user property. "
                                    "Name, origin, error",
                                    request->name, request->origin, deleteError);
            return false;
        }
        // The expired event takes the stored origin, not the request's, since a clear request
        // never sets one.
        expiredEvent = eventFor(request->expiredEvent, stored->origin, now());
        return true;
    });
    if (committed && expiredEvent) currentHost->writeEventOnWorkerQueue(expiredEvent);
}

std::optional<std::vector<std::shared_ptr<APMEvent>>> APMConditionalUserPropertyController::processEventOnWorkerQueue(
    const std::shared_ptr<const APMEvent>& event) {
    checkOnWorkerQueue("processEventOnWorkerQueue:");
    if (!event) {
        monitor()->logWithLevel(kLevelError, 10000, "Cannot process nil event for conditional user property");
        return std::nullopt;
    }
    auto currentHost = host();
    auto database = currentHost->database();
    if (!database) return std::nullopt;

    Events timedOut, expired;
    std::optional<Events> triggered;
    // Timed-out properties are removed before expired ones and both before triggering, all in one
    // transaction; any step failing makes the whole call return nothing and write no event.
    const bool committed = database->performTransaction([&] {
        timedOut.clear();
        expired.clear();
        triggered.reset();
        if (!removeTimedOutCUPWithTimedOutEvents(&timedOut)) return false;
        if (!removeExpiredCUPWithExpiredEvents(&expired)) return false;
        triggered = updateConditionalUserPropertiesWithEventNameOnWorkerQueue(event->name());
        // An empty list of triggered events still commits; only a failed update returns false.
        return triggered.has_value();
    });
    if (!committed) return std::nullopt;
    // Timed-out and expired events are written here after the commit, while triggered events are
    // returned for the caller to write.
    for (auto& e : timedOut) currentHost->writeEventOnWorkerQueue(e);
    for (auto& e : expired) currentHost->writeEventOnWorkerQueue(e);
    return triggered;
}

bool APMConditionalUserPropertyController::removeTimedOutCUPWithTimedOutEvents(Events* timedOutEvents) {
    checkOnWorkerQueue("removeTimedOutCUPWithTimedOutEvents:");
    auto database = host()->database();
    if (!database) return false;
    APMError error;
    auto properties = withEngineEvents(database->timedOutConditionalUserPropertiesWithError(&error), &error);
    if (!properties) {
        monitor()->logWithLevel(kLevelCritical, 10001, "Cannot fetch timed out conditional user properties. Error", error);
        return false;
    }
    for (const auto& property : *properties) {
        monitor()->logWithLevel(kLevelDebug, 10002, "Conditional user property has timed out. Name", property.name);
        // The error slot is reused from the fetch; after a failed delete it holds the delete's
        // error.
        if (!database->deleteConditionalUserPropertyWithName(property.name, &error)) {
            monitor()->logWithLevel(kLevelCritical, 10003, "Cannot delete timed out condition user property. Name, error",
                                    property.name, error);
            return false;
        }
        // Timed-out events are stamped with the time of removal, not the moment the timeout
        // passed.
        if (timedOutEvents) appendEvent(*timedOutEvents, eventFor(property.timedOutEvent, property.origin, now()));
    }
    return true;
}

bool APMConditionalUserPropertyController::removeExpiredCUPWithExpiredEvents(Events* expiredEvents) {
    checkOnWorkerQueue("removeExpiredCUPWithExpiredEvents:");
    auto database = host()->database();
    if (!database) return false;
    APMError error;
    auto properties = withEngineEvents(database->expiredConditionalUserPropertiesWithError(&error), &error);
    if (!properties) {
        monitor()->logWithLevel(kLevelCritical, 10004, "Cannot fetch expired conditional user properties. Error", error);
        return false;
    }
    for (const auto& property : *properties) {
        monitor()->logWithLevel(kLevelDebug, 10005, "Conditional user property has expired. Name, expired event", property.name,
                                describe(property.expiredEvent));
        // Here the user property is deleted before the row and for every expired property, whether
        // or not it is marked active.
        if (!database->deleteUserAttributeWithName(property.name, &error)) {
            monitor()->logWithLevel(kLevelCritical, 10006,
                                    "Cannot remove conditional user property. Failed to delete the user property. "
                                    "Name, origin, error",
                                    property.name, property.origin, error);
            return false;
        }
        if (!database->deleteConditionalUserPropertyWithName(property.name, &error)) {
            monitor()->logWithLevel(kLevelCritical, 10007, "Cannot delete expired condition user property. Name, error",
                                    property.name, error);
            return false;
        }
        if (expiredEvents) appendEvent(*expiredEvents, eventFor(property.expiredEvent, property.origin, now()));
    }
    return true;
}

std::optional<std::vector<std::shared_ptr<APMEvent>>>
APMConditionalUserPropertyController::updateConditionalUserPropertiesWithEventNameOnWorkerQueue(
    const std::string& eventName) {
    checkOnWorkerQueue("updateConditionalUserPropertiesWithEventNameOnWorkerQueue:");
    auto database = host()->database();
    if (!database) return std::nullopt;
    APMError error;
    auto properties = withEngineEvents(
        database->triggeredConditionalUserPropertiesWithEventName(eventName, &error), &error);
    if (!properties) {
        monitor()->logWithLevel(kLevelCritical, 10008, "Cannot fetch triggering conditional user properties. Event name, error",
                                eventName, error);
        return std::nullopt;
    }
    Events events;
    for (auto property : *properties) {
        // Each property gets its own clock reading, used alike for the user property's set time,
        // the triggered event and the stored trigger time.
        const double time = now();
        APMError writeError;
        if (!writeUserProperty(*database, property, time, &writeError)) {
            // Stopping here rolls the step back: a property marked active
            // without its user property would claim a state never stored.
            monitor()->logWithLevel(kLevelCritical, 10009,
                                    "Cannot update user property from conditional user property. Name, origin, error",
                                    property.name, property.origin, writeError);
            return std::nullopt;
        }
        monitor()->logWithLevel(kLevelDebug, 10010, "User property updated. Name, origin, value", property.name,
                                property.origin, describe(property.value));
        appendEvent(events, eventFor(property.triggeredEvent, property.origin, time));
        // The property is marked active only after its user property is written, and the row is
        // saved in the same transaction.
        property.active = true;
        property.triggeredTimestamp = time;
        if (!database->updateConditionalUserProperty(&property, &writeError)) {
            monitor()->logWithLevel(kLevelCritical, 10011, "Cannot update conditional user property. Name, origin, error",
                                    property.name, property.origin, writeError);
            return std::nullopt;
        }
    }
    // An empty list means no property waited on this event name.
    return events;
}
