/*
 * Implements the interop protocol for other SDKs of the process. Each request is first checked
 * against the RIDConnectorUtils rules, then handed to the RIDAzeruredu front end or the
 * conditional user property controller. Asynchronous answers arrive on one serial connector queue
 * per runtime, and maxUserProperties turns such an answer into a blocking call with a semaphore
 * and a timeout. Listener registration keeps a per-origin map under mutex_ and holds a single
 * front-end log-event listener while that map exists. Logged events are filtered, copied,
 * simplified on the connector queue and delivered on the main queue. load must run before the
 * registry can make a connector, since it registers the creation block.
 */
#include "analytics/interface/RIDAzerureduConnector.h"

#include "analytics/engine/APMConditionalUserPropertyController.h"
#include "analytics/engine/APMEvent.h"
#include "analytics/engine/APMMeasurement.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMLogging.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/interface/APMClassRegistry.h"
#include "analytics/interface/RIDApp.h"
#include "analytics/interface/RIDAzeruredu.h"
#include "analytics/interface/RIDConnectorUtils.h"
#include "analytics/interface/RIDHostFramework.h"
#include "runtime/Runtime.h"
#include "runtime/Semaphore.h"

namespace {

// The connector queue, made once per runtime.
struct ConnectorQueue {
    // Built when the runtime first makes its ConnectorQueue, so every later connectorQueue call
    // returns this same serial queue.
    std::shared_ptr<rt::Queue> queue = rt::Runtime::current().makeSerialQueue(RIDAzerureduConnector::kQueueLabel);
};

// The "_cis" parameter a campaign event of these origins carries.
std::optional<std::string> campaignIntegration(const std::string& origin) {
    if (origin == "rcm") return "rcm_integration";
    if (origin == "rdl") return "rdl_integration";
    if (origin == "riam") return "riam_integration";
    if (origin == "rrc") return "rrc_integration";
    return std::nullopt;
}

void logIgnoredEntry(const std::string& key, const std::string& why) {
    APMMeasurement::monitor()->logWithLevel(kLevelWarning, RIDAzerureduConnector::kIgnoredConditionalUserPropertyEntryCode,
                                            "Ignoring conditional user property entry. Key, reason", {key, why});
}

bool isNumber(const rt::Value& value) {
    return value.type() == rt::Value::Type::Int || value.type() == rt::Value::Type::Double;
}

// Fills one property of the record from an entry of the request; false when
// the entry is not one of the record's properties or not of its type.
bool setRecordProperty(APMConditionalUserProperty& record, const std::string& key, const rt::Value& value,
                       std::string* why) {
    // Read once up front; only the string-typed keys use it, and for other values it is simply
    // empty.
    const auto text = value.asString();
    if (key == "name" || key == "origin" || key == "triggerEventName") {
        // The comma expression stores the reason and yields false, so the caller logs the entry as
        // ignored.
        if (!text) return (*why = "not a string", false);
        if (key == "name") record.name = *text;
        else if (key == "origin") record.origin = *text;
        else record.triggerEventName = *text;
        return true;
    }
    if (key == "value") {
        // Texts and numbers are the values a user property takes.
        if (!text && !isNumber(value)) return (*why = "not a string or a number", false);
        record.value = APMValue::valueFromObject(value);
        // valueFromObject can still give nothing; only then does the right side run, setting the
        // reason and returning false.
        return record.value.has_value() || (*why = "not a value", false);
    }
    if (key == "triggerTimeout" || key == "timeToLive" || key == "creationTimestamp" || key == "triggeredTimestamp") {
        // Int and Double both pass this check, and the value is stored as double seconds.
        if (!isNumber(value)) return (*why = "not a number", false);
        const double seconds = *value.asDouble();
        if (key == "triggerTimeout") record.triggerTimeout = seconds;
        else if (key == "timeToLive") record.timeToLive = seconds;
        else if (key == "creationTimestamp") record.creationTimestamp = seconds;
        else record.triggeredTimestamp = seconds;
        return true;
    }
    if (key == "active") {
        // A Bool is tried before an integer, so true stays true; an integer counts as on when
        // nonzero, e.g. 2 gives true and 0 gives false.
        if (auto flag = value.asBool()) return (record.active = *flag, true);
        if (auto number = value.asInt()) return (record.active = *number != 0, true);
        return (*why = "not a Boolean", false);
    }
    if (key == "triggeredEvent" || key == "timedOutEvent" || key == "expiredEvent") {
        const auto* dictionary = value.asDictionary();
        if (!dictionary) return (*why = "not a dictionary", false);
        // A nested event dictionary goes through the same parsing as eventFromDictionary; a null
        // result rejects the entry.
        auto event = RIDAzerureduConnector::eventFromDictionary(*dictionary);
        if (!event) return (*why = "not an event", false);
        if (key == "triggeredEvent") record.triggeredEvent = std::move(event);
        else if (key == "timedOutEvent") record.timedOutEvent = std::move(event);
        else record.expiredEvent = std::move(event);
        return true;
    }
    *why = "not a property of a conditional user property";
    return false;
}

}  // namespace

void RIDAzerureduConnector::load() {
    // Registering componentsToRegister here is what lets a later
    // instanceForProtocol(kProtocolName) make the connector; without it, callers get null.
    RIDApp::registerInternalLibrary(kLibraryName, kLibraryVersion);
    RIDComponentContainer::shared().registerComponents(componentsToRegister());
    APMClassRegistry::registerClassName(RIDHostFramework::kPublicInterfaceClass);
    APMHostFramework::install(std::make_shared<RIDHostFramework>());
}

std::vector<RIDComponent> RIDAzerureduConnector::componentsToRegister() {
    RIDComponent component;
    component.protocol = kProtocolName;
    component.instantiationTiming = RIDInstantiationTiming::Lazy;
    // Runs only on the first ask, because the container keeps the first instance it stores, so
    // every asker shares one connector.
    component.creationBlock = [] { return std::static_pointer_cast<void>(std::make_shared<RIDAzerureduConnector>()); };
    return {component};
}

RIDAzerureduConnector::RIDAzerureduConnector() : analytics_(RIDAzeruredu::sharedInstance()) {}

std::shared_ptr<rt::Queue> RIDAzerureduConnector::connectorQueue() {
    return rt::Runtime::current().shared<ConnectorQueue>()->queue;
}

void RIDAzerureduConnector::logEventWithOrigin(const std::string& origin, const std::string& name,
                                               const std::optional<rt::Value::Dictionary>& parameters) {
    // A local copy, so entries can be added without touching the caller's map; absent parameters
    // become an empty map.
    rt::Value::Dictionary copy = parameters.value_or(rt::Value::Dictionary{});
    // The checks run on the caller's parameters before "_r" is added below, because "_r" is a
    // blocklisted parameter and would otherwise make shouldLogEventWithName refuse the event.
    if (!RIDConnectorUtils::isOriginAllowed(origin) || !RIDConnectorUtils::shouldLogEventWithName(name, copy)) return;
    if (name == "_cmp") {
        // insert_or_assign overwrites any "_cis" the caller passed; "_cmp" events from origins
        // outside the four listed are left unchanged.
        if (auto integration = campaignIntegration(origin)) copy.insert_or_assign("_cis", rt::Value(*integration));
    } else if (name == "_ae" && origin == "crx") {
        copy.insert_or_assign("_r", rt::Value(1));
    }
    RIDAzeruredu::logInternalEventWithOrigin(origin, name, copy);
}

void RIDAzerureduConnector::setUserPropertyWithOrigin(const std::string& origin, const std::string& name,
                                                      const std::optional<rt::Value>& value) {
    // Refused requests are dropped silently; e.g. "_ln" from "rcm" passes, while "_ln" from "crx"
    // is dropped.
    if (!RIDConnectorUtils::isOriginAllowed(origin) || !RIDConnectorUtils::isUserPropertyAllowed(name, origin)) return;
    RIDAzeruredu::sharedInstance()->setInternalUserProperty(value, name, origin);
}

void RIDAzerureduConnector::getUserPropertiesWithCallback(UserPropertiesCallback callback) {
    // Without a callback there is nowhere to deliver, so nothing is asked.
    if (!callback) return;
    auto queue = connectorQueue();
    // The front end answers on the connector queue, where the filter keeps only names allowed for
    // query, such as "_fot" and names without a leading underscore.
    RIDAzeruredu::userPropertiesIncludingInternal(
        true, queue.get(), [callback = std::move(callback)](const rt::Value::Dictionary& properties) {
            rt::Value::Dictionary shown;
            for (const auto& [name, value] : properties)
                if (RIDConnectorUtils::isUserPropertyAllowedForQuery(name)) shown.emplace(name, value);
            callback(shown);
        });
}

std::int64_t RIDAzerureduConnector::maxUserProperties(const std::string& origin) {
    // The answer may come after the wait has given up; it then lands in a
    // state nobody reads any more.
    struct Answer {
        std::mutex mutex;
        std::int64_t value = 0;
        rt::Semaphore done{rt::Runtime::current()};
    };
    auto answer = std::make_shared<Answer>();
    auto queue = connectorQueue();
    // The callback runs on the connector queue, so the value is written under the mutex before the
    // waiting thread is released.
    RIDAzeruredu::sharedInstance()->maxUserPropertiesForOrigin(origin, queue.get(), [answer](std::int64_t value) {
        {
            std::lock_guard lock(answer->mutex);
            answer->value = value;
        }
        answer->done.signal();
    });
    // A timeout returns 0, which the caller cannot tell apart from a real limit of 0.
    if (!answer->done.wait(kMaxUserPropertiesTimeoutSeconds)) return 0;
    std::lock_guard lock(answer->mutex);
    return answer->value;
}

void RIDAzerureduConnector::setConditionalUserProperty(const rt::Value::Dictionary& conditionalUserProperty) {
    // An empty request does nothing at all; no record is built or sent.
    if (conditionalUserProperty.empty()) return;
    // Only the record's own properties, each of its own type, are taken; the
    // caller cannot reach anything else of the record, nor give a property a
    // value the record cannot hold.
    APMConditionalUserProperty record;
    for (const auto& [key, value] : conditionalUserProperty) {
        std::string why;
        if (setRecordProperty(record, key, value, &why)) continue;
        logIgnoredEntry(key, why);
        // A request without a value removes the property: a value that
        // cannot be taken must not turn the request into a removal.
        if (key == "value") return;
    }
    // The name is copied first because the record is moved in the same call, and the order in
    // which arguments are evaluated is unspecified.
    const std::string name = record.name;
    APMConditionalUserPropertyController::sharedInstance()->setConditionalUserProperty(std::move(record), name);
}

void RIDAzerureduConnector::clearConditionalUserProperty(const std::string& userPropertyName,
                                                         const std::string& origin, const std::string& clearEventName,
                                                         const rt::Value::Dictionary& clearEventParameters) {
    // The property named by the caller is cleared. A clear event is logged
    // when a name and parameters for it are given; it carries the first
    // parameter.
    std::shared_ptr<const APMEventRecord> clearEvent;
    if (!clearEventName.empty() && !clearEventParameters.empty()) {
        // Only the first entry in the dictionary's iteration order is kept; e.g. with two
        // parameters, the second is dropped from the clear event.
        const auto& [key, value] = *clearEventParameters.begin();
        clearEvent = eventWithOrigin(origin, clearEventName, rt::Value::Dictionary{{key, value}});
    }
    APMConditionalUserPropertyController::sharedInstance()->clearConditionalUserPropertyWithClearEvent(
        std::move(clearEvent), userPropertyName);
}

rt::Value::Array RIDAzerureduConnector::conditionalUserProperties(const std::string& origin,
                                                                  const std::string& propertyNamePrefix) {
    auto properties = APMConditionalUserPropertyController::sharedInstance()->conditionalUserPropertiesWithNamePrefix(
        rt::Value(propertyNamePrefix), rt::Value(origin));
    rt::Value::Array result;
    // When the controller gives no result, the answer is an empty array.
    if (!properties) return result;
    for (const auto& property : *properties) {
        if (property.name.empty() || !property.value) continue;
        auto text = property.value->stringValue();
        // Properties with numeric values are left out, along with unnamed or valueless ones, so
        // only text values are returned.
        if (!property.value->isString() || !text) continue;
        result.push_back(rt::Value::Dictionary{{"name", rt::Value(property.name)}, {"value", rt::Value(*text)}});
    }
    return result;
}

void RIDAzerureduConnector::registerAnalyticsListener(std::shared_ptr<RIDAzerureduInteropListener> listener,
                                                      const std::string& origin) {
    // Only "riam", "crash" and "crx" may register; any other origin, or a null listener, is
    // ignored.
    if (!listener || !RIDConnectorUtils::isListenerOriginAllowed(origin)) return;
    // Held across the front end's calls, which only store or remove the
    // listener and never call it, so two threads registering or leaving at
    // once never leave a second listener or a lost token behind.
    std::lock_guard lock(mutex_);
    if (logEventListener_) {
        (*listeners_)[origin] = std::move(listener);
        return;
    }
    listeners_.emplace();
    (*listeners_)[origin] = std::move(listener);
    // The front end's block holds only a weak pointer, so it does not keep the connector alive;
    // once the connector is gone, events are dropped.
    std::weak_ptr<RIDAzerureduConnector> weak = weak_from_this();
    logEventListener_ = RIDAzeruredu::addLogEventListener([weak](const APMEvent& event) {
        if (auto self = weak.lock()) self->eventWasLogged(event);
    });
}

void RIDAzerureduConnector::unregisterAnalyticsListenerWithOrigin(const std::string& origin) {
    std::lock_guard lock(mutex_);
    if (!listeners_) return;
    listeners_->erase(origin);
    // Removing an unknown origin changes nothing. Removing the last one drops the front-end
    // listener and resets both optionals, so isListening turns false and the next register adds a
    // listener again.
    if (!listeners_->empty()) return;
    RIDAzeruredu::removeLogEventListener(logEventListener_);
    logEventListener_.reset();
    listeners_.reset();
}

bool RIDAzerureduConnector::isListening() const {
    std::lock_guard lock(mutex_);
    return logEventListener_.has_value();
}

void RIDAzerureduConnector::eventWasLogged(const APMEvent& event) {
    // Hidden event names never reach any listener.
    if (!RIDConnectorUtils::isEventNameAllowedForListeners(event.name())) return;
    std::shared_ptr<RIDAzerureduInteropListener> originListener;
    std::vector<std::shared_ptr<RIDAzerureduInteropListener>> everyListener;
    {
        std::lock_guard lock(mutex_);
        if (!listeners_) return;
        if (auto it = listeners_->find(event.origin()); it != listeners_->end()) originListener = it->second;
        // An event whose origin has its own listener goes to that listener alone. Otherwise, only
        // app-origin events go to every registered listener, and all other events are dropped.
        if (!originListener) {
            if (!RIDConnectorUtils::isAppOrigin(event.origin())) return;
            for (const auto& [origin, listener] : *listeners_) everyListener.push_back(listener);
        }
    }
    // The closures run after this call returns, so they capture a copy rather than the referenced
    // event; the listeners were gathered under the lock but are called outside it.
    auto copy = event.copy();
    connectorQueue()->async([copy, originListener, everyListener] {
        auto parameters = simplifiedParametersFromEventParameters(copy->parameters());
        // Simplification runs on the connector queue, and delivery happens on the main queue, as
        // the listener interface states.
        rt::Runtime::current().main().async([copy, parameters, originListener, everyListener] {
            if (originListener) {
                originListener->messageTriggered(copy->name(), parameters);
                return;
            }
            for (const auto& listener : everyListener) listener->messageTriggered(copy->name(), parameters);
        });
    });
}

std::shared_ptr<const APMEventRecord> RIDAzerureduConnector::eventFromDictionary(const rt::Value::Dictionary& dictionary) {
    const auto text = [&](const char* key) -> std::string {
        auto it = dictionary.find(key);
        // A missing key, or a value that is not text, yields an empty string.
        return it == dictionary.end() ? std::string() : it->second.asString().value_or("");
    };
    double timestamp = rt::Runtime::current().clock().now();
    if (auto it = dictionary.find("timestamp"); it != dictionary.end() && isNumber(it->second))
        timestamp = *it->second.asDouble();
    APMParameterObjects parameters;
    if (auto it = dictionary.find("parameters"); it != dictionary.end()) {
        // A "parameters" entry that is not a dictionary is ignored, and the event is made with no
        // parameters.
        if (const auto* plain = it->second.asDictionary()) parameters = APMParameterObjectsFromDictionary(*plain);
    }
    return APMEvent::initWithOrigin(text("origin"), false, text("name"), timestamp, 0, parameters);
}

std::shared_ptr<const APMEventRecord> RIDAzerureduConnector::eventWithOrigin(const std::string& origin,
                                                                            const std::string& eventName,
                                                                            const rt::Value::Dictionary& params) {
    return APMEvent::initWithOrigin(origin, false, eventName, rt::Runtime::current().clock().now(), 0,
                                    APMParameterObjectsFromDictionary(params));
}

rt::Value::Dictionary RIDAzerureduConnector::simplifiedParametersFromEventParameters(const APMParameters& parameters) {
    rt::Value::Dictionary simplified;
    for (const auto& [name, value] : parameters) {
        // Doubles are checked before int64s. Text is kept only when stringValue yields it, so e.g.
        // a number, a text and an item array give a dictionary with just the first two.
        if (value.isDouble()) {
            simplified.emplace(name, rt::Value(value.doubleValue()));
        } else if (value.isInt64()) {
            simplified.emplace(name, rt::Value(static_cast<long long>(value.int64Value())));
        } else if (auto text = value.stringValue(); value.isString() && text) {
            simplified.emplace(name, rt::Value(*text));
        }
    }
    return simplified;
}
