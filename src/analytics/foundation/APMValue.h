#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "runtime/Value.h"

enum class APMValueType : std::int64_t { Double = 0, Int64 = 1, String = 2, Array = 3 };

// The typed value of event parameters and user properties: a double, a
// 64-bit integer, a string or an array (inside events an array holds
// dictionaries of parameter name to value). It keeps its tag and its value
// object side by side; the readers answer only for the matching tag.
class APMValue {
public:
    // Unsupported objects and refused arrays give nothing (logged).
    static std::optional<APMValue> valueFromObject(const rt::Value& object);
    static std::optional<APMValue> valueFromObject(const rt::Value& object, bool allowArray);
    static std::optional<APMValue> valueFromObject(const std::optional<rt::Value>& object, bool allowArray = false);
    static APMValue valueFromObject(const APMValue& value) { return value; }

    static APMValue initWithDouble(double value);
    static APMValue initWithInt64(std::int64_t value);
    static std::optional<APMValue> initWithString(const std::optional<rt::Value>& value);
    static std::optional<APMValue> initWithArray(const std::optional<rt::Value>& value);
    // Keeps the tag and the object as given.
    APMValue(APMValueType valueType, rt::Value value) : valueType_(valueType), value_(std::move(value)) {}
    static APMValue initWithValueType(APMValueType valueType, rt::Value value) { return APMValue(valueType, std::move(value)); }
    virtual ~APMValue() = default;

    APMValueType valueType() const { return valueType_; }
    const rt::Value& value() const { return value_; }

    bool isDouble() const { return valueType_ == APMValueType::Double; }
    bool isInt64() const { return valueType_ == APMValueType::Int64; }
    bool isString() const { return valueType_ == APMValueType::String; }
    bool isArray() const { return valueType_ == APMValueType::Array; }

    double doubleValue() const;
    std::int64_t int64Value() const;
    std::optional<std::string> stringValue() const;
    const rt::Value::Array* arrayValue() const;

    std::string description() const;
    // A plain APMValue of the same value object, tagged by what that object is.
    APMValue copy() const;
    // Equal only to an object of exactly this class with the same tag and an
    // equal value object.
    bool isEqual(const APMValue& other) const;
    bool operator==(const APMValue& other) const { return isEqual(other); }
    std::size_t hash() const;

private:
    APMValueType valueType_;
    rt::Value value_;
};

// The parameters of an event: name to value.
using APMParameters = std::map<std::string, APMValue>;
