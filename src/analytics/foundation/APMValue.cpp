/*
 * Wraps runtime values as tagged values for event parameters and user properties. The factories
 * check an incoming object's runtime type: they build a value only for the types they accept and
 * log a fault with a fixed code for anything else. The readers check the tag first and return a
 * neutral result (0, nothing or null) when the tag does not match. `description`, `copy` and
 * `hash` look at the value object itself, so they can disagree with a tag that was set by hand
 * through the public constructor.
 */
#include "analytics/foundation/APMValue.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <functional>
#include <typeinfo>

#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"

namespace {

// Puts the object's JSON text into an "other" log context, so any object type can be logged.
APMLogContext contextOf(const rt::Value& object) { return APMLogContext::other(object.toJSON()); }

}  // namespace

// Arrays are refused on this path; use the two-argument form to allow them.
std::optional<APMValue> APMValue::valueFromObject(const rt::Value& object) { return valueFromObject(object, false); }

std::optional<APMValue> APMValue::valueFromObject(const std::optional<rt::Value>& object, bool allowArray) {
    // An absent object logs fault 35000 and gives nothing, before any type check.
    if (!object) {
        APMCurrentMonitor()->logWithLevel(kLevelFault, 35000, "Cannot create Value type with nil value");
        return std::nullopt;
    }
    return valueFromObject(*object, allowArray);
}

std::optional<APMValue> APMValue::valueFromObject(const rt::Value& object, bool allowArray) {
    switch (object.type()) {
        case rt::Value::Type::String:
            return APMValue(APMValueType::String, object);
        case rt::Value::Type::Double:
            return initWithDouble(*object.asDouble());
        case rt::Value::Type::Int:
            return initWithInt64(*object.asInt());
        case rt::Value::Type::Bool:
            // A bool becomes an Int64 value, 1 or 0, so it is never read back as a bool.
            return initWithInt64(*object.asBool() ? 1 : 0);
        case rt::Value::Type::Array:
            // An array is accepted only when the caller allows it; otherwise it falls through to
            // the fault below.
            if (allowArray) return APMValue(APMValueType::Array, object);
            break;
        default:
            break;
    }
    // Reached for every type the switch does not accept, and for arrays refused above.
    APMCurrentMonitor()->logWithLevel(kLevelFault, 35001,
                                      "Cannot create Value type with unsupported value. The Value has to be NSNumber, "
                                      "NSString or NSArray (if supported). Value",
                                      contextOf(object));
    return std::nullopt;
}

APMValue APMValue::initWithDouble(double value) { return APMValue(APMValueType::Double, rt::Value(value)); }

APMValue APMValue::initWithInt64(std::int64_t value) {
    return APMValue(APMValueType::Int64, rt::Value(static_cast<long long>(value)));
}

// Accepts only a present string object: an absent one logs 35002 and a non-string logs 35003.
std::optional<APMValue> APMValue::initWithString(const std::optional<rt::Value>& value) {
    if (!value) {
        APMCurrentMonitor()->logWithLevel(kLevelFault, 35002, "Cannot create String value with nil");
        return std::nullopt;
    }
    if (value->type() != rt::Value::Type::String) {
        APMCurrentMonitor()->logWithLevel(kLevelFault, 35003, "Cannot create String value with non-string value. Value",
                                          contextOf(*value));
        return std::nullopt;
    }
    return APMValue(APMValueType::String, *value);
}

// Same checks as `initWithString` for arrays, with codes 35004 and 35005.
std::optional<APMValue> APMValue::initWithArray(const std::optional<rt::Value>& value) {
    if (!value) {
        APMCurrentMonitor()->logWithLevel(kLevelFault, 35004, "Cannot create Array value with nil");
        return std::nullopt;
    }
    if (value->type() != rt::Value::Type::Array) {
        APMCurrentMonitor()->logWithLevel(kLevelFault, 35005, "Cannot create Array value with non-array value. Value",
                                          contextOf(*value));
        return std::nullopt;
    }
    return APMValue(APMValueType::Array, *value);
}

// Gives 0.0 when the tag is not Double or when the object holds no double.
double APMValue::doubleValue() const { return isDouble() ? value_.asDouble().value_or(0.0) : 0.0; }

// Only an Int64 tag answers. An integer object is returned as it is. A double object is clamped so
// that the conversion stays defined: 1e19 gives INT64_MAX, and NaN gives 0.
std::int64_t APMValue::int64Value() const {
    if (!isInt64()) return 0;
    if (auto i = value_.asInt()) return *i;
    if (auto d = value_.asDouble()) {
        // A mistagged double: converted within range, as C++ leaves an
        // out-of-range conversion undefined.
        if (std::isnan(*d)) return 0;
        // 9223372036854775807.0 rounds to 2^63 as a double, so every double at or above 2^63 maps
        // to the maximum.
        if (*d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
        if (*d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(*d);
    }
    return 0;
}

std::optional<std::string> APMValue::stringValue() const {
    if (!isString()) return std::nullopt;
    // May still be nothing when a String tag was given to a non-string object.
    return value_.asString();
}

// Null unless the tag is Array and the object really is an array.
const rt::Value::Array* APMValue::arrayValue() const { return isArray() ? value_.asArray() : nullptr; }

// Switches on the object's runtime type, not the tag.
std::string APMValue::description() const {
    switch (value_.type()) {
        case rt::Value::Type::String: return *value_.asString();
        case rt::Value::Type::Int: return std::to_string(*value_.asInt());
        case rt::Value::Type::Double: {
            char buffer[64];
            // "%.17g" prints enough digits to read the double back exactly: 0.1 prints as
            // "0.10000000000000001".
            std::snprintf(buffer, sizeof buffer, "%.17g", *value_.asDouble());
            return buffer;
        }
        default: return value_.toJSON();
    }
}

APMValue APMValue::copy() const {
    // Ints, bools, nulls and any other type the switch does not name all get the Int64 tag.
    APMValueType type = APMValueType::Int64;
    switch (value_.type()) {
        case rt::Value::Type::String: type = APMValueType::String; break;
        case rt::Value::Type::Double: type = APMValueType::Double; break;
        case rt::Value::Type::Array: type = APMValueType::Array; break;
        default: break;
    }
    return APMValue(type, value_);
}

bool APMValue::isEqual(const APMValue& other) const {
    // The typeid check makes a value of a derived class unequal even when its tag and object
    // match.
    return typeid(other) == typeid(APMValue) && valueType_ == other.valueType_ &&
           value_ == other.value_;
}

std::size_t APMValue::hash() const {
    const std::size_t objectHash = std::hash<std::string>{}(value_.toJSON());
    // Multiplying the tag by 31 before the XOR keeps equal JSON texts with different tags from
    // hashing alike.
    return objectHash ^ (static_cast<std::size_t>(valueType_) * 31);
}
