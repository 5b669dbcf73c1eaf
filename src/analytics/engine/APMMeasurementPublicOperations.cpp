// The public operations of the measurement controller and their work on the
// worker queue: events, default event parameters, user properties, the
// queries, the session ID, user data, the duplicate purchase filter and the
// reset of analytics data.
#include <cstdlib>
#include <utility>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/engine/APMAnalyticsFrontEnd.h"
#include "analytics/engine/APMConsentSettingsUtil.h"
#include "analytics/engine/APMDataTypeValidator.h"
#include "analytics/engine/APMEvent.h"
#include "analytics/engine/APMEventParameters.h"
#include "analytics/engine/APMIdentity.h"
#include "analytics/engine/APMMeasurement.h"
#include "analytics/engine/APMMeasurementOnDeviceConversion.h"
#include "analytics/engine/APMMeasurementStartReporting.h"
#include "analytics/engine/APMPurchaseTransactionFingerprint.h"
#include "analytics/engine/APMSessionReporter.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMLogging.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMReservedNames.h"
#include "analytics/foundation/APMScheduler.h"
#include "analytics/storage/APMDatabase.h"
#include "runtime/Queue.h"
#include "runtime/Runtime.h"

namespace {

// Block IDs of the worker-queue blocks, one per call site.
constexpr const char* kBlockIDLogEvent = "APMMeasurement:2414";
constexpr const char* kBlockIDLogReadyEvent = "APMMeasurement:2520";
constexpr const char* kBlockIDDefaultParameters = "APMMeasurement:2529";
constexpr const char* kBlockIDRemoveProperty = "APMMeasurement:2711";
constexpr const char* kBlockIDSetProperty = "APMMeasurement:2756";
constexpr const char* kBlockIDReadProperty = "APMMeasurement:2898";
constexpr const char* kBlockIDReadProperties = "APMMeasurement:2953";
constexpr const char* kBlockIDSessionID = "APMMeasurement:3109";
constexpr const char* kBlockIDUserData = "APMMeasurement:3116";
constexpr const char* kBlockIDSessionTimeout = "APMMeasurement:1593";
constexpr const char* kBlockIDPurchaseFilter = "APMMeasurement:4085";
constexpr const char* kBlockIDReset = "APMMeasurement:3664";

// Every non-public origin may set this many user properties.
constexpr std::int64_t kMaxUserPropertiesPerOrigin = 25;

// The error-event codes of this part of the engine.
constexpr std::int64_t kErrorEventUserPropertyLimit = 9;
// Passed to APMLogErrorEvent by handleSetDefaultEventParametersOnWorkerQueue: 26 when the list is
// trimmed to the limit, 27 for each array value dropped.
constexpr std::int64_t kErrorEventTooManyDefaultParameters = 26;
constexpr std::int64_t kErrorEventArrayDefaultParameter = 27;

// Events of the interop connector that its own listeners must not hear again.
constexpr const char* kConnectorEventNames[] = {"_xa", "_xu"};

// The stored user property whose numeric value sessionIDWithCompletion returns.
constexpr const char* kSessionIDProperty = "_sid";

// The four descriptions sessionIDWithCompletion can send under kAPMSessionIDErrorCode, in the
// order it checks for them.
constexpr const char* kSessionIDDeallocated = "Analytics deallocated";
constexpr const char* kSessionIDDisabled = "Analytics disabled";
constexpr const char* kSessionIDExpired = "Session expired";
constexpr const char* kSessionIDNotFound = "Session ID not found";

// Every log in this file goes through the controller-wide monitor returned here.
APMMonitor& log() { return *APMMeasurement::monitor(); }

double now() { return rt::Runtime::current().clock().now(); }

// Answers to callers are delivered on a runtime global queue, not on the worker queue that
// produced them.
rt::Queue& globalQueue(rt::QoS qos) { return rt::Runtime::current().global(qos); }

// A nonzero code or a non-empty description counts as an error. Callers use this to tell a failed
// read from a plain missing value.
bool hasError(const APMError& error) { return error.code != 0 || !error.description.empty(); }

APMLogContext contextOf(const APMValue& value) { return APMLogContext::other(APMDescriptionForLogging(value.value())); }

APMLogContext contextOf(const rt::Value::Dictionary& dictionary) {
    return APMLogContext::other(APMDescriptionForLogging(rt::Value(dictionary)));
}

// Compares against the two connector event names; such events are still logged but not passed to
// listeners.
bool isConnectorEvent(const std::string& name) {
    for (const char* connectorName : kConnectorEventNames) {
        if (name == connectorName) return true;
    }
    return false;
}

// A boolean number of the store counts as YES when it is a true number.
bool isTrue(const std::optional<rt::Value>& number) {
    // A stored boolean is taken as it is. Otherwise an integer counts as true when nonzero, and
    // any other kind as false.
    if (!number) return false;
    if (auto flag = number->asBool()) return *flag;
    return number->asInt().value_or(0) != 0;
}

// A user property value read as an integer, as the platform's number would
// give it; 0 for a value that is not a number.
std::int64_t integerOf(const APMValue& value) {
    // Doubles are truncated toward zero, so 3.9 gives 3.
    if (value.isInt64()) return value.int64Value();
    if (value.isDouble()) return static_cast<std::int64_t>(value.doubleValue());
    return 0;
}

// A text read as a decimal integer the platform's way: leading blanks and a
// sign, then digits; 0 when none, the nearest bound on overflow.
std::int64_t integerValueOfText(const std::string& text) {
    // "  -12abc" gives -12 and "abc" gives 0. No end pointer is requested, so trailing text is
    // ignored.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<std::int64_t>(value);
}

APMError sessionIDError(const char* description) {
    return APMError::apm_errorWithCode(kAPMSessionIDErrorCode, description);
}

}  // namespace

// The public operations.

void APMMeasurement::logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                        const rt::Value::Dictionary& parameters, double timestamp, bool enabled,
                                        bool ignoreEnabled, bool ignoreInterceptor,
                                        APMLogEventInterceptor interceptor,
                                        const rt::Value::Dictionary& addedScreenParameters) {
    // Everything is captured by value because the block runs later on the worker queue.
    scheduleEventOnWorkerQueue(kBlockIDLogEvent, [=, interceptor = std::move(interceptor)](APMMeasurement& self) {
        self.logEventOnWorkerQueueWithOrigin(origin, isPublicEvent, name, parameters, timestamp, enabled,
                                             ignoreEnabled, ignoreInterceptor, interceptor, addedScreenParameters);
    });
}

void APMMeasurement::logEvent(std::shared_ptr<APMEvent> event) {
    // A null event is logged and dropped; nothing is queued.
    if (!event) {
        log().logWithLevel(kLevelWarningHigh, 23048, "Attempted to log nil event");
        return;
    }
    // The caller keeps its event; the queue works on a copy of its own.
    std::shared_ptr<APMEvent> copy = std::make_shared<APMEvent>(*event);
    scheduleEventOnWorkerQueue(kBlockIDLogReadyEvent,
                               [copy](APMMeasurement& self) { self.handleEventOnWorkerQueue(copy); });
}

void APMMeasurement::setDefaultEventParameters(std::optional<rt::Value::Dictionary> parameters) {
    // An empty optional is passed on as it is; on the worker queue it clears every default
    // parameter.
    scheduleOnWorkerQueue(kBlockIDDefaultParameters, [parameters = std::move(parameters)](APMMeasurement& self) {
        self.handleSetDefaultEventParametersOnWorkerQueue(parameters);
    });
}

void APMMeasurement::setUserAttribute(std::optional<APMUserAttribute> attribute) {
    if (!attribute) {
        log().logWithLevel(kLevelWarning, 23079, "Attempted to set nil user property");
        return;
    }
    // The attribute is moved out of the optional and into the block.
    scheduleOnWorkerQueue(kBlockIDSetProperty, [attribute = std::move(*attribute)](APMMeasurement& self) {
        self.setUserAttributeOnWorkerQueue(attribute);
    });
}

void APMMeasurement::removeUserAttribute(std::optional<APMUserAttribute> attribute) {
    if (!attribute) {
        log().logWithLevel(kLevelWarning, 23074, "Attempted to remove nil user property");
        return;
    }
    scheduleOnWorkerQueue(kBlockIDRemoveProperty, [attribute = std::move(*attribute)](APMMeasurement& self) {
        self.removeUserAttributeOnWorkerQueue(attribute);
    });
}

void APMMeasurement::userAttributeWithName(const std::string& name, APMUserAttributeCallback callback) {
    // Without a callback nothing is queued.
    if (!callback) {
        log().logWithLevel(kLevelFault, 23088, "userAttributeWithName callback is nil");
        return;
    }
    scheduleOnWorkerQueue(kBlockIDReadProperty, [name, callback = std::move(callback)](APMMeasurement& self) {
        APMError error;
        std::optional<APMUserAttribute> attribute;
        // Without a database the attribute stays empty and is logged the same way as a read error.
        if (self.database_) attribute = self.database_->userAttributeWithName(name, &error);
        if (!self.database_ || hasError(error)) {
            log().logWithLevel(kLevelCritical, 23089, "Unable to get user attribute by name. Name",
                               APMUserPropertyNameForLogging(name));
        }
        // The callback always runs on a background global queue. It gets the attribute, or an
        // empty optional when there is no database, the name is unknown or the read failed.
        globalQueue(rt::QoS::Background).async([callback, attribute] { callback(attribute); });
    });
}

void APMMeasurement::userPropertiesIncludingInternal(bool includingInternal, APMUserPropertiesCallback callback) {
    if (!callback) {
        log().logWithLevel(kLevelFault, 23090, "Unable to retrieve user properties. Callback is nil");
        return;
    }
    scheduleOnWorkerQueue(kBlockIDReadProperties, [includingInternal,
                                                   callback = std::move(callback)](APMMeasurement& self) {
        APMError error;
        std::optional<std::vector<APMUserAttribute>> attributes;
        // A missing list, from having no database or a failed read, is logged and answered with an
        // empty dictionary.
        if (self.database_) attributes = self.database_->userAttributesIncludingInternal(includingInternal, &error);
        rt::Value::Dictionary answer;
        if (!attributes) {
            log().logWithLevel(kLevelCritical, 23091, "Unable to retrieve user properties. Error", error);
        } else {
            for (const APMUserAttribute& attribute : *attributes) {
                // Entries without a name are skipped with a warning.
                if (attribute.name().empty()) {
                    log().logWithLevel(kLevelWarning, 23092, "Cannot add invalid public user property name or value.");
                    continue;
                }
                const APMValue& value = attribute.value();
                // Only string, double and 64-bit integer values are copied; any other kind is left
                // out without a log.
                if (value.isString()) {
                    answer[attribute.name()] = rt::Value(value.stringValue().value_or(""));
                } else if (value.isDouble()) {
                    answer[attribute.name()] = rt::Value(value.doubleValue());
                } else if (value.isInt64()) {
                    answer[attribute.name()] = rt::Value(static_cast<long long>(value.int64Value()));
                }
            }
        }
        // The dictionary is moved into the block and delivered on a background global queue.
        globalQueue(rt::QoS::Background).async([callback, answer = std::move(answer)] { callback(answer); });
    });
}

void APMMeasurement::maxUserPropertiesForOrigin(const std::string& origin, APMMaxUserPropertiesCallback callback) {
    // With an empty origin or a missing callback, nothing is called back.
    if (origin.empty()) {
        log().logWithLevel(kLevelFault, 23093, "Origin for querying MaxUserProperties cannot be nil");
        return;
    }
    if (!callback) {
        log().logWithLevel(kLevelFault, 23094, "MaxUserProperties callback cannot be nil. Origin", origin);
        return;
    }
    // Any origin gets the fixed per-origin limit; no configuration or database is read.
    globalQueue(rt::QoS::Background).async([callback = std::move(callback)] { callback(kMaxUserPropertiesPerOrigin); });
}

void APMMeasurement::sessionIDWithCompletion(APMSessionIDCompletion completion) {
    if (!completion) return;
    // Unlike the other blocks, this one answers also when the controller is
    // gone, so that the caller is never left waiting.
    std::weak_ptr<APMMeasurement> weakSelf = weak_from_this();
    scheduler_->scheduleOnWorkerQueueBlockID(kBlockIDSessionID, [weakSelf, completion = std::move(completion)] {
        auto self = weakSelf.lock();
        // The checks run in this order, and the first failure answers with 0 and its description.
        if (!self) {
            completion(0, sessionIDError(kSessionIDDeallocated));
            return;
        }
        if (!self->isEnabled()) {
            completion(0, sessionIDError(kSessionIDDisabled));
            return;
        }
        if (self->sessionReporter_ && self->sessionReporter_->isSessionExpired()) {
            completion(0, sessionIDError(kSessionIDExpired));
            return;
        }
        std::optional<APMUserAttribute> property;
        if (self->database_) {
            APMError error;
            property = self->database_->userAttributeWithName(kSessionIDProperty, &error);
        }
        // A missing property, or one stored as text, counts as not found.
        if (!property || !(property->value().isInt64() || property->value().isDouble())) {
            completion(0, sessionIDError(kSessionIDNotFound));
            return;
        }
        // A session ID stored as a double is truncated to an integer.
        completion(integerOf(property->value()), std::nullopt);
    });
}

void APMMeasurement::setSessionTimeoutInterval(double interval) {
    scheduleOnWorkerQueue(kBlockIDSessionTimeout, [interval](APMMeasurement& self) {
        // Without a session reporter the new interval is dropped.
        if (self.sessionReporter_) self.sessionReporter_->setTimeoutSessionInterval(interval);
    });
}

void APMMeasurement::setUserData(const rt::Value::Dictionary& userData) {
    scheduleOnWorkerQueue(kBlockIDUserData, [userData](APMMeasurement& self) {
        // Handed to the installed on-device conversion implementation, on the worker queue.
        APMMeasurementOnDeviceConversion::current()->setUserDataOnWorkerQueue(self, userData);
    });
}

void APMMeasurement::filterPurchaseTransactions(std::vector<APMPaymentTransaction> transactions,
                                                APMPurchaseTransactionsCallback callback) {
    scheduleOnWorkerQueue(kBlockIDPurchaseFilter, [transactions = std::move(transactions),
                                                   callback = std::move(callback)](APMMeasurement& self) {
        std::vector<APMPaymentTransaction> kept;
        for (const APMPaymentTransaction& transaction : transactions) {
            // Only purchased transactions are considered; any other state is dropped silently and
            // never reaches the callback.
            if (transaction.transactionState != APMPaymentTransaction::kStatePurchased) continue;
            const std::string fingerprint =
                APMPurchaseTransactionFingerprint::transactionFingerprint(transaction).value_or("");
            // A transaction without a fingerprint cannot be checked, so it is kept.
            if (fingerprint.empty()) {
                log().logWithLevel(kLevelError, 23139,
                                   "Purchase has nil or empty fingerprint. Purchase will not be checked for "
                                   "duplicates. Product ID",
                                   transaction.productIdentifier);
                kept.push_back(transaction);
                continue;
            }
            APMError error;
            std::optional<bool> isNew;
            // The insert returns true for a new fingerprint and false for one already stored, and
            // it records the fingerprint for later calls.
            if (self.database_) isNew = self.database_->insertIfNotDuplicatePurchaseFingerprint(fingerprint, &error);
            // Without a database, or when the insert fails, the transaction is kept. The error log
            // appears only when an error was reported.
            if (!isNew) {
                if (hasError(error)) {
                    log().logWithLevel(kLevelCritical, 23140,
                                       "Failed to save purchase fingerprint. Purchase will not be checked for "
                                       "duplicates. Product ID, error",
                                       transaction.productIdentifier, error);
                }
                kept.push_back(transaction);
            } else if (*isNew) {
                kept.push_back(transaction);
            } else {
                // Only a fingerprint that is already stored drops the transaction.
                log().logWithLevel(kLevelWarningHigh, 23141,
                                   "Purchase is a duplicate and will not be reported. Product ID",
                                   transaction.productIdentifier);
            }
        }
        // Filtering and recording happen even without a callback. Kept transactions keep their
        // input order and are delivered on the default global queue.
        if (callback) {
            globalQueue(rt::QoS::Default).async([callback, kept = std::move(kept)] { callback(kept); });
        }
    });
}

std::optional<std::string> APMMeasurement::previousFirstOpenCount() const {
    // Stored numbers come back as decimal text; a stored 3.0 gives "3".
    auto stored = persistedConfig_->previousFirstOpenCount();
    if (!stored) return std::nullopt;
    if (auto number = stored->asInt()) return std::to_string(*number);
    if (auto number = stored->asDouble()) return std::to_string(static_cast<std::int64_t>(*number));
    // Older versions kept the count as text.
    if (auto text = stored->asString()) return std::to_string(integerValueOfText(*text));
    // Any other stored kind reads as missing.
    return std::nullopt;
}

void APMMeasurement::setPreviousFirstOpenCount(const std::optional<std::string>& count) {
    // An empty optional removes the stored count.
    if (!count) {
        persistedConfig_->setPreviousFirstOpenCount(std::nullopt);
        return;
    }
    // The text is stored as a number parsed by integerValueOfText, so "7" becomes 7 and
    // non-numeric text becomes 0.
    persistedConfig_->setPreviousFirstOpenCount(rt::Value(static_cast<long long>(integerValueOfText(*count))));
}

// Events on the worker queue.

void APMMeasurement::logEventOnWorkerQueueWithOrigin(const std::string& origin, bool isPublicEvent,
                                                     const std::string& name, const rt::Value::Dictionary& parameters,
                                                     double timestamp, bool enabled, bool ignoreEnabled,
                                                     bool ignoreInterceptor, const APMLogEventInterceptor& interceptor,
                                                     const rt::Value::Dictionary& addedScreenParameters) {
    rt::Value::Dictionary eventParameters = parameters;
    // Defaults are merged in unless the caller skips the interceptor or the event is the error
    // event. Skipping the interceptor therefore also skips the defaults.
    if (!ignoreInterceptor && name != kErrorEventName) {
        eventParameters = parametersWithAddedDefaultEventParameters(parameters);
    }
    auto event = APMEvent::initWithOrigin(origin, isPublicEvent, name, timestamp, 0,
                                          APMParameterObjectsFromDictionary(eventParameters));
    // An event that fails to build is logged and dropped.
    if (!event) {
        log().logWithLevel(kLevelCritical, 23219, "Attempted to log nil event. Origin, name, parameters", origin,
                           APMEventNameForLogging(name), contextOf(eventParameters));
        return;
    }
    if (!addedScreenParameters.empty()) {
        event->addScreenParameters(APMParameterObjectsFromDictionary(addedScreenParameters));
    }
    // There are three outcomes. The event is logged without listeners when collection is off and
    // not overridden, or for the ad-library origin and connector events. A public event with an
    // interceptor goes to the interceptor instead of being logged. Otherwise it is logged and
    // heard.
    bool notify = true;
    if (!enabled && !ignoreEnabled) {
        notify = false;
    } else if (origin == kOriginAdLibrary || isConnectorEvent(name)) {
        notify = false;
    } else if (isPublicEvent && !ignoreInterceptor && interceptor) {
        rt::Value::Dictionary intercepted = eventParameters;
        // Screen parameters override event parameters with the same name in what the interceptor
        // sees.
        for (const auto& [key, value] : addedScreenParameters) intercepted[key] = value;
        interceptor(origin, name, intercepted, timestamp);
        // The interceptor takes over the event, so it is not logged here.
        return;
    }
    logEventOnWorkerQueue(std::move(event), notify);
}

void APMMeasurement::logEventOnWorkerQueue(std::shared_ptr<APMEvent> event, bool notifyEventListeners) {
    if (!event) return;
    // The listeners hear the event as it was handed over, before the road
    // changes it.
    std::shared_ptr<APMEvent> heard = notifyEventListeners ? std::make_shared<APMEvent>(*event) : nullptr;
    handleEventOnWorkerQueue(std::move(event));
    // Listeners are told only after the event has been handled.
    if (heard) APMAnalyticsFrontEnd::current()->notifyEventListeners(*heard);
}

rt::Value::Dictionary APMMeasurement::parametersWithAddedDefaultEventParameters(
    const rt::Value::Dictionary& parameters) {
    auto defaults = persistedConfig_->defaultEventParameters();
    // With no stored defaults, the parameters come back unchanged.
    if (!defaults) return parameters;
    rt::Value::Dictionary merged = std::move(*defaults);
    // Event parameters overwrite defaults with the same name; defaults {a:1, b:2} and parameters
    // {b:3} give {a:1, b:3}.
    for (const auto& [key, value] : parameters) merged[key] = value;
    return merged;
}

void APMMeasurement::handleSetDefaultEventParametersOnWorkerQueue(
    const std::optional<rt::Value::Dictionary>& parameters) {
    APMScheduler::checkOnBackgroundThreadWithMethodName("handleSetDefaultEventParametersOnWorkerQueue:");
    // While analytics is disabled, both setting and clearing are ignored.
    if (!isEnabled()) {
        log().logWithLevel(kLevelDebug, 23211, "Analytics is disabled. Default event parameters not updated");
        return;
    }
    rt::Value::Dictionary result;
    // Starts from the stored defaults only when new parameters arrive. An empty optional leaves
    // the result empty, which is then stored and clears all defaults.
    if (parameters) result = persistedConfig_->defaultEventParameters().value_or(rt::Value::Dictionary{});
    if (parameters) {
        for (const auto& [key, value] : *parameters) {
            const rt::Value::Type type = value.type();
            // Only null, bool, integer, double and string are accepted; an array also raises an
            // error event.
            const bool acceptedType = type == rt::Value::Type::Null || type == rt::Value::Type::Bool ||
                                      type == rt::Value::Type::Int || type == rt::Value::Type::Double ||
                                      type == rt::Value::Type::String;
            if (!acceptedType) {
                log().logWithLevel(kLevelWarningHigh, 23213,
                                   "Invalid key in default event parameters. Parameter ignored.");
                if (type == rt::Value::Type::Array) APMLogErrorEvent(kErrorEventArrayDefaultParameter);
                continue;
            }
            // Names are checked after types, so an entry with both a bad name and a bad type is
            // reported for its type.
            if (!APMDataTypeValidator::isValidPublicEventParameterName(rt::Value(key), nullptr)) {
                log().logWithLevel(kLevelWarningHigh, 23214, "Invalid default event parameter name. Name", key);
                continue;
            }
            // A null value removes just that key from the defaults.
            if (value.isNull()) {
                result.erase(key);
                continue;
            }
            auto typed = APMValue::valueFromObject(value);
            // A value that fails conversion or validation is skipped without a log.
            if (typed && APMDataTypeValidator::isValidPublicEventParameterValue(typed, nullptr)) {
                result[key] = value;
            }
        }
    }
    const std::int64_t limit = remoteConfigOrDefault()->maxPublicEventParams();
    // A negative limit turns trimming off.
    if (limit >= 0 && static_cast<std::int64_t>(result.size()) > limit) {
        APMParameters typed;
        for (const auto& [key, value] : result) {
            if (auto converted = APMValue::valueFromObject(value)) typed.emplace(key, *converted);
        }
        // Trimming works on a typed copy. Keys it drops, and keys whose conversion failed, are
        // then erased from the result.
        APMTrimCustomParametersToLimit(typed, static_cast<std::size_t>(limit));
        for (auto it = result.begin(); it != result.end();) {
            // erase returns the next iterator, so the loop stays valid while it removes entries.
            it = typed.count(it->first) ? std::next(it) : result.erase(it);
        }
        APMLogErrorEvent(kErrorEventTooManyDefaultParameters);
        log().logWithLevel(kLevelWarningHigh, 23215,
                           "Too many default event parameters set. Discarding beyond event parameter limit");
    }
    log().logWithLevel(kLevelDebug, 23216, "Updating default event parameters. Parameters", contextOf(result));
    // The result replaces the stored defaults as a whole.
    persistedConfig_->setDefaultEventParameters(result);
}

// User properties on the worker queue.

void APMMeasurement::setUserAttributeOnWorkerQueue(const APMUserAttribute& attribute) {
    // While analytics is disabled the write is dropped with a debug log; this includes internal
    // writes such as the attempt counters.
    if (!isEnabled()) {
        log().logWithLevel(kLevelDebug, 23081, "Analytics is disabled. User property not set");
        return;
    }
    setUserPropertyInDatabaseOnWorkerQueue(attribute);
}

bool APMMeasurement::setUserPropertyInDatabaseOnWorkerQueue(const APMUserAttribute& attribute) {
    APMScheduler::checkOnBackgroundThreadWithMethodName("setUserPropertyInDatabaseOnWorkerQueue:");
    const std::string& name = attribute.name();
    const std::string loggedName = APMUserPropertyNameForLogging(name);
    APMError existsError;
    std::optional<rt::Value> exists;
    // Without a database the existence query returns nothing, and the write fails at the log
    // below.
    if (database_) exists = database_->containsUserAttributeWithName(name, &existsError);
    if (!exists) {
        log().logWithLevel(kLevelCritical, 23082, "Unable to query existence of user property. Name, error",
                           loggedName, existsError);
        return false;
    }
    // The answer may be a boolean or an integer; isTrue accepts either.
    const bool isStored = isTrue(exists);

    // A changed user ID resets the session stitching token and deletes the last advertising ID
    // reset property. Setting the same ID again changes neither.
    if (name == kUserIDProperty && isStored) {
        APMError readError;
        auto stored = database_->userAttributeWithName(name, &readError);
        if (stored && stored->value().stringValue() != attribute.value().stringValue()) {
            if (auto identity = this->identity()) identity->resetSessionStitchingToken();
            APMError deleteError;
            database_->deleteUserAttributeWithName(kLastAdvertisingIDResetProperty, &deleteError);
        }
    }

    auto config = remoteConfigOrDefault();
    // With DMA consent enabled, the non-personalized ads value updates ad personalization consent.
    // This runs before the limit check and the write below.
    if (name == kNonPersonalizedAdsProperty && config->DMAConsentEnabled()) {
        APMMeasurementStartReporting::current()->updateAdPersonalizationConsentFromNPAValue(
            *this, integerOf(attribute.value()));
    }

    // The limit applies only to names not yet stored; overwriting an existing property always
    // passes.
    if (!isStored) {
        APMError countError;
        std::optional<rt::Value> count;
        std::int64_t limit = kMaxUserPropertiesPerOrigin;
        // Public properties count against the remote config limit over all public properties; each
        // other origin has its own limit of 25.
        if (attribute.isPublic()) {
            count = database_->publicUserAttributeCount(&countError);
            limit = config->maxPublicUserProperties();
        } else {
            count = database_->userAttributeCountForOrigin(attribute.origin(), &countError);
        }
        // A missing count with an error fails here. A missing count without an error falls through
        // to the check below and is treated as the limit reached.
        if (!count && hasError(countError)) {
            log().logWithLevel(kLevelCritical, 23083, "Unable to query user property count. Origin, error",
                               attribute.origin(), countError);
            return false;
        }
        const std::optional<std::int64_t> stored = count ? count->asInt() : std::nullopt;
        // For example, with 25 properties stored for an origin, a 26th new name is refused and an
        // error event is raised.
        if (!stored || *stored >= limit) {
            log().logWithLevel(kLevelWarning, 23084,
                               "Unable to set user property. Reached limit on set user properties for origin. "
                               "Origin, name, value",
                               attribute.origin(), loggedName, contextOf(attribute.value()));
            APMLogErrorEvent(kErrorEventUserPropertyLimit);
            return false;
        }
    }

    APMError updateError;
    if (!database_->updateUserAttribute(&attribute, &updateError)) {
        log().logWithLevel(kLevelCritical, 23085, "Unable to set user property. Name, value, error", loggedName,
                           contextOf(attribute.value()), updateError);
        return false;
    }
    log().logWithLevel(kLevelDebug, 23087, "User property set. Name, value", loggedName, contextOf(attribute.value()));
    return true;
}

void APMMeasurement::removeUserAttributeOnWorkerQueue(const APMUserAttribute& attribute) {
    APMScheduler::checkOnBackgroundThreadWithMethodName("removeUserAttributeOnWorkerQueue:");
    // While analytics is disabled, nothing is removed.
    if (!isEnabled()) {
        log().logWithLevel(kLevelDebug, 23076, "Analytics is disabled. User property not removed");
        return;
    }
    const std::string loggedName = APMUserPropertyNameForLogging(attribute.name());
    // Removing the user ID resets the session stitching token even if the delete below fails.
    if (attribute.name() == kUserIDProperty) {
        if (auto identity = this->identity()) identity->resetSessionStitchingToken();
    }
    APMError error;
    // Having no database counts as a failed delete.
    if (database_ && database_->deleteUserAttributeWithName(attribute.name(), &error)) {
        log().logWithLevel(kLevelDebug, 23078, "User property removed. Name", loggedName);
    } else {
        log().logWithLevel(kLevelCritical, 23077, "Unable to remove user property. Name, error", loggedName, error);
    }
}

void APMMeasurement::setLastAdvertisingIDResetUserPropertyOnWorkerQueue() {
    APMScheduler::checkOnBackgroundThreadWithMethodName("setLastAdvertisingIDResetUserPropertyOnWorkerQueue");
    if (!database_) return;
    APMError error;
    auto hasUserID = database_->containsUserAttributeWithName(kUserIDProperty, &error);
    // Runs only when a user ID is stored and the reset property is not; a failed query returns
    // with no change.
    if (!hasUserID || !isTrue(hasUserID)) return;
    auto hasReset = database_->containsUserAttributeWithName(kLastAdvertisingIDResetProperty, &error);
    if (!hasReset || isTrue(hasReset)) return;
    auto attribute = APMUserAttribute::initWithOrigin(kOriginAuto, kLastAdvertisingIDResetProperty,
                                                      APMValue::initWithInt64(1), now());
    // Written directly through the database path, so the enabled check in
    // setUserAttributeOnWorkerQueue is not applied.
    if (attribute) setUserPropertyInDatabaseOnWorkerQueue(*attribute);
    // The identity flag is cleared even when the attribute could not be built or written.
    if (auto identity = this->identity()) identity->setShouldSetLastAdvertisingIDResetUserProperty(false);
}

bool APMMeasurement::hasUserPropertyUserIDOnWorkerQueue() {
    if (!database_) return false;
    APMError error;
    // A failed query reads as false.
    return isTrue(database_->containsUserAttributeWithName(kUserIDProperty, &error));
}

// The reset.

bool APMMeasurement::resetAnalyticsDataWithAppInstanceID(const std::string& appInstanceID) {
    APMScheduler::checkOnBackgroundThreadWithMethodName("resetAnalyticsData");
    if (scheduler_->workerQueue().isCurrent()) {
        // Waiting for the worker queue from the worker queue would never end.
        log().logWithLevel(kLevelCritical, 23240, "Cannot reset Analytics data from the worker queue");
        return false;
    }
    const bool storageDenied = APMConsentSettingsUtil::isAnalyticsStorageDenied();
    // An empty ID is allowed only while analytics storage is denied; the stored app instance ID is
    // then cleared instead of set.
    if (appInstanceID.empty()) {
        if (!storageDenied) {
            log().logWithLevel(kLevelCritical, 23167, "Cannot reset with an empty app instance ID");
            return false;
        }
        log().logWithLevel(kLevelDebug, 23218, "Resetting with an empty app instance ID");
    }
    auto frontEnd = APMAnalyticsFrontEnd::current();
    // Read before the block so the reset init time matches the front end's load time.
    const double loadTime = frontEnd->loadTimestamp();
    bool ok = false;
    // The caller holds the controller, so the block may use it directly.
    scheduler_->dispatchSyncOnWorkerQueueBlockID(kBlockIDReset, [&] {
        ok = wipeoutAnalyticsDataAndResetComponents();
        // If wiping fails, nothing else is reset and false is returned.
        if (!ok) return;
        persistedConfig_->setAppInstanceID(appInstanceID.empty() ? std::nullopt
                                                                 : std::optional<std::string>(appInstanceID));
        updatePersistedAppIDFromVUVAndViZoz();
        log().logWithLevel(kLevelNotice, 23168, "Analytics data has been reset");
        // Deferred collection is set, to 0 when enabled and 1 otherwise, only when collection is
        // not deactivated and the front end reports no deferral yet.
        if (!isAnalyticsCollectionDeactivated_ && !frontEnd->deferredAnalyticsCollection()) {
            frontEnd->setDeferredAnalyticsCollection(isEnabled() ? 0 : 1);
        }
        // The init time becomes the front end's load time. shouldRetrievePSMResponse uses it for
        // the first-open window when no first-open timestamp is stored.
        initTimestamp_ = loadTime;
        persistedConfig_->setLoadTimestampValue(rt::Value(loadTime));
        // The personalized ads property is set and first open reported again only when analytics
        // is enabled.
        if (isEnabled()) {
            setPersonalizedAdsUserPropertyOnWorkerQueue();
            reportFirstOpenOnWorkerQueue();
        }
    });
    return ok;
}
