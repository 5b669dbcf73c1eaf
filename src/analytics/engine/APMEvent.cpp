/*
 * Represents an analytics event: an origin, a name, timestamps in seconds and a map of typed
 * parameters. Every construction path goes through initWithOrigin. That method validates the
 * origin and name, sanitizes the parameters, writes the origin parameter and drops the conversion
 * flag when the value/currency check fails. Events convert to and from the stored protobuf
 * message, which uses millisecond timestamps and nested parameter messages for item arrays. They
 * also convert to and from the editable script event, which uses public names. Flags are stored as
 * parameters that are on only when they hold the integer 1.
 */
#include "analytics/engine/APMEvent.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "analytics/engine/APMDataTypeValidator.h"
#include "analytics/engine/APMEventNames.h"
#include "analytics/engine/APMUTF32String.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "analytics/foundation/APMReservedNames.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/proto/APMPBSlots.h"
#include "analytics/script/APMPEvent.h"

namespace {

// These are the internal parameter names of the conversion, realtime and debug flags.
constexpr const char* kConversionParameter = "_c";
constexpr const char* kRealtimeParameter = "_r";
constexpr const char* kDebugParameter = "_dbg";
constexpr const char* kSubscriptionParameter = "subscription";
// This origin is used for an edited event that carries no string origin parameter.
constexpr const char* kDefaultEditedOrigin = "app";
constexpr const char* kAdImpressionPublicName = "ad_impression";
constexpr const char* kAdImpressionInternalName = "_ai";
constexpr const char* kSubscriptionConvertName = "_assc";
constexpr const char* kSubscriptionRenewName = "_assr";
constexpr const char* kInAppPurchaseName = "_iap";

constexpr double kMillisecondsPerSecond = 1000.0;

std::shared_ptr<APMMonitor> monitor() { return APMCurrentMonitor(); }

// Seconds to whole milliseconds, kept inside the 64-bit range (a time far
// outside it is no time the SDK can have stamped).
std::int64_t milliseconds(double seconds) {
    // For example, 1.5 s gives 1500.0, which becomes 1500; the cast truncates toward zero, so
    // 0.0019 s gives 1.9 and then 1.
    const double value = seconds * kMillisecondsPerSecond;
    if (std::isnan(value)) return 0;
    // As a double this bound rounds up to 2^63, so the >= test catches every value whose cast to
    // int64 would overflow.
    if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

std::vector<std::shared_ptr<NANOMessageBase>> paramMessages(const NANOMessageBase* message, std::int32_t slot) {
    return APMPBGetRepeatedMessages(message, slot, &APMPBEventParam::messageClass());
}

// A plain scalar as the event message carries it: a text, an integer or a
// double; nothing for other values.
std::shared_ptr<NANOMessageBase> scalarParam(const std::string& name, const rt::Value& value) {
    // A Bool is written as the integer 1 or 0, so it reads back as an integer. Arrays,
    // dictionaries and other types yield nullptr, and the callers log that case.
    std::shared_ptr<NANOMessageBase> param = APMPBEventParam::initWithBuffer({});
    APMPBSetStringField(param.get(), APMEventParamSlot::kName, name);
    switch (value.type()) {
        case rt::Value::Type::Double:
            APMPBSetDoubleField(param.get(), APMEventParamSlot::kDoubleValue, *value.asDouble());
            return param;
        case rt::Value::Type::Int:
            APMPBSetInt64Field(param.get(), APMEventParamSlot::kIntValue, *value.asInt());
            return param;
        case rt::Value::Type::Bool:
            APMPBSetInt64Field(param.get(), APMEventParamSlot::kIntValue, *value.asBool() ? 1 : 0);
            return param;
        case rt::Value::Type::String:
            APMPBSetStringField(param.get(), APMEventParamSlot::kStringValue, *value.asString());
            return param;
        default:
            return nullptr;
    }
}

// The scalar value of a parameter message: its text, integer or double.
std::optional<rt::Value> scalarOfParam(const NANOMessageBase* param) {
    // The fields are checked in the order text, integer, double, so a message that has several of
    // them reads as the first one found.
    if (APMPBHasField(param, APMEventParamSlot::kStringValue)) {
        return rt::Value(APMPBGetString(param, APMEventParamSlot::kStringValue).value_or(""));
    }
    if (APMPBHasField(param, APMEventParamSlot::kIntValue)) {
        return rt::Value(static_cast<long long>(APMPBGetInt64(param, APMEventParamSlot::kIntValue)));
    }
    if (APMPBHasField(param, APMEventParamSlot::kDoubleValue)) {
        return rt::Value(APMPBGetDouble(param, APMEventParamSlot::kDoubleValue));
    }
    return std::nullopt;
}

// An array of items as the event message carries it: one parameter message
// per item, whose nested parameters are the item's.
std::optional<rt::Value> itemsOfParam(const NANOMessageBase* param) {
    // No nested messages means nothing, so a parameter that has neither a scalar nor items counts
    // as unknown. A child that lacks a name or a scalar is dropped, a later child overwrites an
    // earlier one with the same name, and an item with no usable children still adds an empty
    // dictionary.
    const auto itemMessages = paramMessages(param, APMEventParamSlot::kNestedParams);
    if (itemMessages.empty()) return std::nullopt;
    rt::Value::Array items;
    for (const auto& itemMessage : itemMessages) {
        rt::Value::Dictionary item;
        for (const auto& child : paramMessages(itemMessage.get(), APMEventParamSlot::kNestedParams)) {
            auto name = APMPBHasField(child.get(), APMEventParamSlot::kName)
                            ? APMPBGetString(child.get(), APMEventParamSlot::kName)
                            : std::nullopt;
            auto value = scalarOfParam(child.get());
            if (name && value) item.insert_or_assign(*name, std::move(*value));
        }
        items.emplace_back(std::move(item));
    }
    return rt::Value(std::move(items));
}

// Only an int64 equal to 1 counts, so a double 1.0 does not.
bool isIntegerOne(const APMValue& value) { return value.isInt64() && value.int64Value() == 1; }

APMParameterObjects objectsOf(const APMParameters& parameters) { return APMParameterObjectsFromParameters(parameters); }

}  // namespace

APMEvent::APMEvent(std::string origin, std::string name, double timestamp, double previousTimestamp,
                   APMParameters parameters)
    : origin_(std::move(origin)), name_(std::move(name)), timestamp_(timestamp),
      previousTimestamp_(previousTimestamp), parameters_(std::move(parameters)) {}

std::shared_ptr<APMEvent> APMEvent::initWithOrigin(const std::string& origin, bool isPublic, const std::string& name,
                                                   double timestamp, double previousTimestamp,
                                                   const APMParameters& parameters) {
    // The typed parameters are turned into parameter objects so that this overload shares the
    // single validation path below.
    return initWithOrigin(origin, isPublic, name, timestamp, previousTimestamp, objectsOf(parameters));
}

std::shared_ptr<APMEvent> APMEvent::initWithOrigin(const std::string& origin, bool isPublic, const std::string& name,
                                                   double timestamp, double previousTimestamp,
                                                   const APMParameterObjects& parameters) {
    // A tag manager forwards events under its own origin with the "+rtm"
    // suffix; everything else must be a plain internal origin.
    int failure = 0;
    if (!APMDataTypeValidator::isValidForwardedEventOrigin(origin, &failure)) {
        // A failure other than "not a forwarded origin" rejects the event outright; an origin that
        // simply is not forwarded must then pass the internal-origin check.
        if (failure != APMDataTypeValidator::kNotForwardedOrigin) return nullptr;
        if (!APMDataTypeValidator::isValidInternalEventOrigin(origin, nullptr)) return nullptr;
    }
    // Public names must also pass the public rule, and every name must pass the internal rule.
    if (isPublic && !APMDataTypeValidator::isValidPublicEventName(name, nullptr)) return nullptr;
    if (!APMDataTypeValidator::isValidInternalEventName(name, nullptr)) return nullptr;
    // Reversed timestamps are only logged; the event is still built.
    if (previousTimestamp > timestamp) {
        monitor()->logWithLevel(kLevelWarningLow, 16002, "Event created with previous timestamp after current timestamp");
    }
    // If sanitizing fails, the event keeps no caller parameters instead of being rejected. The
    // origin parameter is written afterwards, so it overrides any caller value and always matches
    // origin_.
    APMParameters sanitized = APMSanitizedEventParameters(parameters, name, isPublic, false).value_or(APMParameters{});
    sanitized.insert_or_assign(kOriginParameter, APMValue(APMValueType::String, rt::Value(origin)));
    std::shared_ptr<APMEvent> event(new APMEvent(origin, name, timestamp, previousTimestamp, std::move(sanitized)));
    // A conversion or ad impression event that fails the value/currency check loses only its
    // conversion flag. An ad impression without the flag is kept unchanged.
    if (event->shouldValidateParams() && !APMCheckValueAndCurrency(event->parameters_)) {
        event->parameters_.erase(kConversionParameter);
    }
    return event;
}

std::shared_ptr<APMEvent> APMEvent::initWithEventProto(const APMPBEvent& proto) {
    const std::string name = APMPBGetString(&proto, APMEventSlot::kName).value_or("");
    // Stored milliseconds become seconds, so 1500 becomes 1.5.
    const double timestamp =
        static_cast<double>(APMPBGetInt64(&proto, APMEventSlot::kTimestamp)) / kMillisecondsPerSecond;
    const double previousTimestamp =
        static_cast<double>(APMPBGetInt64(&proto, APMEventSlot::kPreviousTimestamp)) / kMillisecondsPerSecond;
    std::optional<std::string> origin;
    APMParameters parameters;
    for (const auto& param : paramMessages(&proto, APMEventSlot::kParams)) {
        const auto paramName = APMPBHasField(param.get(), APMEventParamSlot::kName)
                                   ? APMPBGetString(param.get(), APMEventParamSlot::kName)
                                   : std::nullopt;
        // A parameter without a name is logged and skipped, and the rest of the event is still
        // read.
        if (!paramName) {
            monitor()->logWithLevel(kLevelError, 15000, "Ignoring parameter. Parameter name is nil. Event name",
                                    APMRepairedUTF8(name));
            continue;
        }
        // An origin that is not a string rejects the whole event. The origin is not put into
        // parameters, because initWithOrigin writes it again.
        if (*paramName == kOriginParameter) {
            if (!APMPBHasField(param.get(), APMEventParamSlot::kStringValue)) {
                monitor()->logWithLevel(
                    kLevelError, 15001, "Cannot create an event from event proto. Origin parameter is not a string. Event name",
                    APMRepairedUTF8(name));
                return nullptr;
            }
            origin = APMPBGetString(param.get(), APMEventParamSlot::kStringValue).value_or("");
            continue;
        }
        if (auto scalar = scalarOfParam(param.get())) {
            // A scalar that valueFromObject cannot convert is dropped without a log.
            if (auto value = APMValue::valueFromObject(*scalar)) parameters.insert_or_assign(*paramName, *value);
            continue;
        }
        // The item arrays the event was stored with come back as they were
        // written, so that an event read back for upload keeps its items.
        if (auto items = itemsOfParam(param.get())) {
            parameters.insert_or_assign(*paramName, APMValue(APMValueType::Array, std::move(*items)));
            continue;
        }
        monitor()->logWithLevel(
            kLevelWarningLow, 15002,
            "Unknown event parameter type from converting an event proto into APMEvent instance. Event param name",
            APMRepairedUTF8(*paramName));
    }
    // A stored event with no origin parameter cannot be rebuilt. Stored names are internal, so
    // isPublic is false, and the name and parameters are validated again.
    if (!origin) return nullptr;
    return initWithOrigin(*origin, false, name, timestamp, previousTimestamp, parameters);
}

std::shared_ptr<APMEvent> APMEvent::eventFromEditEvent(const APMPEvent& editEvent) {
    std::string name = editEvent.name();
    // A public name found in the table is replaced by its internal name; any other name is kept as
    // it is.
    if (auto it = APMPublicToInternalEventNames().find(name); it != APMPublicToInternalEventNames().end()) {
        name = it->second;
    }
    std::string origin = kDefaultEditedOrigin;
    if (const rt::Value* value = editEvent.parameterForName(kOriginParameter)) {
        if (auto text = value->asString()) origin = *text;
    }
    // Edited events carry no previous timestamp, so 0 is passed, and protoEvent then leaves that
    // field out.
    return initWithOrigin(origin, false, name, editEvent.timestamp(), 0,
                          APMParameterObjectsFromDictionary(editEvent.parameters()));
}

// Copies are rebuilt through initWithOrigin, so they are validated and sanitized again and can
// come back null.
std::shared_ptr<APMEvent> APMEvent::copyWithPreviousTimestamp(double previousTimestamp) const {
    return initWithOrigin(origin_, false, name_, timestamp_, previousTimestamp, parameters_);
}

std::shared_ptr<APMEvent> APMEvent::copyWithParameters(const APMParameterObjects& parameters) const {
    return initWithOrigin(origin_, false, name_, timestamp_, previousTimestamp_, parameters);
}

std::shared_ptr<APMEvent> APMEvent::copy() const {
    return initWithOrigin(origin_, false, name_, timestamp_, previousTimestamp_, parameters_);
}

bool APMEvent::hasIntegerOne(const char* flag) const {
    auto it = parameters_.find(flag);
    return it != parameters_.end() && isIntegerOne(it->second);
}

// Turning a flag off removes the parameter rather than storing 0.
void APMEvent::setFlag(const char* flag, bool on) {
    if (on) {
        parameters_.insert_or_assign(flag, APMValue::initWithInt64(1));
    } else {
        parameters_.erase(flag);
    }
}

bool APMEvent::isConversion() const { return hasIntegerOne(kConversionParameter); }

// Turning conversion on does nothing when the value/currency check fails. Otherwise it sets the
// flag and removes a conversion-limit error code, if one is present.
void APMEvent::setConversion(bool conversion) {
    if (conversion) {
        if (!APMCheckValueAndCurrency(parameters_)) return;
        setFlag(kConversionParameter, true);
        auto error = parameters_.find(kAPMErrorCodeParameter);
        if (error != parameters_.end() && error->second.isInt64() &&
            error->second.int64Value() == APMCode(APMEventErrorCode::ConversionEventLimitReached)) {
            parameters_.erase(error);
        }
        return;
    }
    // The error code is added only when a flag that was present is removed. An event that never
    // had the flag gains no error code.
    if (parameters_.erase(kConversionParameter) != 0) {
        APMAddErrorCodeIfAbsent(parameters_, APMCode(APMEventErrorCode::ConversionEventLimitReached));
    }
}

bool APMEvent::isRealtime() const {
    auto it = parameters_.find(kRealtimeParameter);
    if (it == parameters_.end()) return false;
    // Unlike the other flags, a realtime value that is not an int64 is logged before the method
    // answers false.
    if (!it->second.isInt64()) {
        monitor()->logWithLevel(kLevelError, 16006, "Realtime parameter must be an int64. Event name", name_);
        return false;
    }
    return it->second.int64Value() == 1;
}

void APMEvent::setRealtime(bool realtime) { setFlag(kRealtimeParameter, realtime); }

bool APMEvent::isDebug() const { return hasIntegerOne(kDebugParameter); }

void APMEvent::setDebug(bool debug) { setFlag(kDebugParameter, debug); }

bool APMEvent::shouldValidateParams() const {
    // Both the public and the internal ad impression names need the value/currency check.
    return isConversion() || name_ == kAdImpressionPublicName || name_ == kAdImpressionInternalName;
}

void APMEvent::applyParameters(const APMParameterObjects& parameters) {
    // The new parameters are sanitized as public ones with no event name.
    auto sanitized = APMSanitizedEventParameters(parameters, std::string(), true, false);
    if (!sanitized || sanitized->empty()) return;
    // Existing parameters overwrite the new ones, so only new names are added. For example, with
    // existing a=1 and new a=2, b=3, the result is a=1, b=3.
    for (auto& [name, value] : parameters_) sanitized->insert_or_assign(name, value);
    parameters_ = std::move(*sanitized);
}

bool APMEvent::addScreenParameters(const APMParameterObjects& screen) {
    // Screen parameters are added only once. Every check runs before anything is written, so the
    // call either adds all the values or changes nothing.
    if (APMHasScreenParameters(parameters_)) return false;
    auto instance = screen.find(kScreenInstanceParameter);
    if (instance == screen.end()) return false;
    const rt::Value& instanceObject = APMParameterPlainObject(instance->second);
    const APMValue* typedInstance = std::get_if<APMValue>(&instance->second);
    // A typed value must be an int64 that reads back as an integer, and a plain value must be of
    // Int type.
    const bool isInteger = typedInstance ? typedInstance->isInt64() && instanceObject.asInt().has_value()
                                         : instanceObject.type() == rt::Value::Type::Int;
    if (!isInteger) return false;

    std::optional<rt::Value> screenClass;
    if (auto it = screen.find(kScreenClassParameter); it != screen.end()) {
        const rt::Value& object = APMParameterPlainObject(it->second);
        // A class or name is optional, but one that is present must be a valid string, or the
        // whole call fails.
        if (!object.asString() || !APMDataTypeValidator::isValidScreenParameterValue(object, nullptr)) {
            monitor()->logWithLevel(kLevelWarning, 16003, "Received invalid screen class");
            return false;
        }
        screenClass = object;
    }
    std::optional<rt::Value> screenName;
    if (auto it = screen.find(kScreenNameParameter); it != screen.end()) {
        const rt::Value& object = APMParameterPlainObject(it->second);
        if (!object.asString() || !APMDataTypeValidator::isValidScreenParameterValue(object, nullptr)) {
            monitor()->logWithLevel(kLevelWarning, 16004, "Received invalid screen name");
            return false;
        }
        screenName = object;
    }
    parameters_.insert_or_assign(kScreenInstanceParameter, APMValue::initWithInt64(*instanceObject.asInt()));
    if (screenClass) parameters_.insert_or_assign(kScreenClassParameter, APMValue(APMValueType::String, *screenClass));
    if (screenName) parameters_.insert_or_assign(kScreenNameParameter, APMValue(APMValueType::String, *screenName));
    return true;
}

// Builds the editable event with the public name where the table has one. Integers, doubles and
// strings are kept. Arrays are reduced to their dictionary elements, each holding only scalar
// entries, and every other value is dropped.
APMPEvent APMEvent::editEvent() const {
    std::string name = name_;
    if (auto it = APMInternalToPublicEventNames().find(name); it != APMInternalToPublicEventNames().end()) {
        name = it->second;
    }
    auto isScalar = [](const rt::Value& value) {
        const auto type = value.type();
        return type == rt::Value::Type::Int || type == rt::Value::Type::Double || type == rt::Value::Type::String;
    };
    APMPEvent::Parameters plain;
    for (const auto& [paramName, value] : parameters_) {
        const rt::Value& object = value.value();
        if (isScalar(object)) {
            plain.insert_or_assign(paramName, object);
            continue;
        }
        const auto* array = object.asArray();
        if (!array) continue;
        rt::Value::Array items;
        for (const auto& element : *array) {
            const auto* item = element.asDictionary();
            if (!item) continue;
            rt::Value::Dictionary plainItem;
            for (const auto& [childName, childValue] : *item) {
                if (isScalar(childValue)) plainItem.insert_or_assign(childName, childValue);
            }
            items.emplace_back(std::move(plainItem));
        }
        plain.insert_or_assign(paramName, rt::Value(std::move(items)));
    }
    return APMPEvent(name, timestamp_, std::move(plain));
}

// Timestamps become milliseconds. An array parameter becomes one parameter message whose nested
// messages are the items, and each item's nested messages are its scalar children.
std::unique_ptr<APMPBEvent> APMEvent::protoEvent() const {
    auto event = APMPBEvent::initWithBuffer({});
    if (!event) return nullptr;
    APMPBSetStringField(event.get(), APMEventSlot::kName, name_);
    APMPBSetInt64Field(event.get(), APMEventSlot::kTimestamp, milliseconds(timestamp_));
    // A previous timestamp of zero, or one not above DBL_EPSILON, is left out of the message.
    if (previousTimestamp_ > DBL_EPSILON) {
        APMPBSetInt64Field(event.get(), APMEventSlot::kPreviousTimestamp, milliseconds(previousTimestamp_));
    }
    std::vector<APMPBObject> params;
    for (const auto& [paramName, value] : parameters_) {
        const rt::Value& object = value.value();
        if (value.isArray() && object.asArray()) {
            std::vector<APMPBObject> items;
            for (const auto& element : *object.asArray()) {
                const auto* item = element.asDictionary();
                if (!item) continue;
                std::vector<APMPBObject> children;
                for (const auto& [childName, childValue] : *item) {
                    // Arrays inside an item are logged and dropped, so items stay one level deep.
                    if (childValue.asArray()) {
                        monitor()->logWithLevel(kLevelError, 16007,
                                                "Nested params cannot have more than 1 level. Event name, param name",
                                                name_, childName);
                        continue;
                    }
                    if (auto child = scalarParam(childName, childValue)) {
                        children.emplace_back(std::move(child));
                    } else {
                        monitor()->logWithLevel(kLevelError, 16005, "Invalid event param value. Event name, param name", name_,
                                                childName);
                    }
                }
                std::shared_ptr<NANOMessageBase> itemMessage = APMPBEventParam::initWithBuffer({});
                APMPBSetRepeated(itemMessage.get(), APMEventParamSlot::kNestedParams, &children);
                items.emplace_back(std::move(itemMessage));
            }
            std::shared_ptr<NANOMessageBase> param = APMPBEventParam::initWithBuffer({});
            APMPBSetStringField(param.get(), APMEventParamSlot::kName, paramName);
            APMPBSetRepeated(param.get(), APMEventParamSlot::kNestedParams, &items);
            params.emplace_back(std::move(param));
            continue;
        }
        // This also rejects a value typed as an array whose object is not an array, which is then
        // logged.
        if (auto param = scalarParam(paramName, object); param && !value.isArray()) {
            params.emplace_back(std::move(param));
        } else {
            monitor()->logWithLevel(kLevelError, 16005, "Invalid event param value. Event name, param name", name_, paramName);
        }
    }
    APMPBSetRepeated(event.get(), APMEventSlot::kParams, &params);
    return event;
}

bool APMIsErrorEvent(const APMEvent& event) {
    // An empty name is logged and answers false.
    if (event.name().empty()) {
        APMCurrentMonitor()->logWithLevel(kLevelError, 18004, "Cannot check the event name. Name is empty");
        return false;
    }
    return event.name() == kErrorEventName;
}

bool APMIsSubscriptionEvent(const APMEvent& event) {
    const std::string& name = event.name();
    // The two subscription event names always count, and a purchase counts only when its
    // subscription parameter is the integer 1.
    if (name == kSubscriptionConvertName || name == kSubscriptionRenewName) return true;
    if (name != kInAppPurchaseName) return false;
    auto it = event.parameters().find(kSubscriptionParameter);
    return it != event.parameters().end() && isIntegerOne(it->second);
}

std::int64_t APMEventItemCount(const APMEvent& event) {
    // Sums the sizes of every array-valued parameter; for example, arrays of 3 and 2 items give 5,
    // and scalars add nothing.
    std::int64_t count = 0;
    for (const auto& [name, value] : event.parameters()) {
        if (const auto* array = value.arrayValue()) count += static_cast<std::int64_t>(array->size());
    }
    return count;
}
