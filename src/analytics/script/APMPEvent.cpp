/*
 * Stores an event's name, timestamp and parameters, and compares events. isEqualValue compares
 * booleans, integers and doubles by numeric value. isEqualToEvent also requires both sides to
 * agree on whether a number is floating-point. setParameter treats a null value as a removal.
 */
#include "analytics/script/APMPEvent.h"

#include <cfloat>
#include <cmath>

namespace {

bool isNumber(const rt::Value& value) {
    const rt::Value::Type type = value.type();
    // Booleans count as numbers here, so true equals 1.
    return type == rt::Value::Type::Bool || type == rt::Value::Type::Int || type == rt::Value::Type::Double;
}

std::int64_t integerOf(const rt::Value& value) {
    // true and false become 1 and 0. Any other value without an integer gives 0.
    if (auto boolean = value.asBool()) return *boolean ? 1 : 0;
    return value.asInt().value_or(0);
}

// Numbers compare by value whatever their storage (2 equals 2.0); texts by
// text; anything else structurally.
bool isEqualValue(const rt::Value& a, const rt::Value& b) {
    if (isNumber(a) && isNumber(b)) {
        // When neither side is a double, the values are compared exactly as 64-bit integers, with
        // no rounding through double.
        if (a.type() != rt::Value::Type::Double && b.type() != rt::Value::Type::Double) {
            return integerOf(a) == integerOf(b);
        }
        // Example: Int 2 against Double 2.0 becomes 2.0 == 2.0, which is true.
        const double x = a.type() == rt::Value::Type::Double ? *a.asDouble() : static_cast<double>(integerOf(a));
        const double y = b.type() == rt::Value::Type::Double ? *b.asDouble() : static_cast<double>(integerOf(b));
        return x == y;
    }
    return a == b;
}

}  // namespace

APMPEvent::APMPEvent(std::string name, double timestamp, Parameters parameters)
    : _name(std::move(name)), _timestamp(timestamp), _parameters(std::move(parameters)) {}

const rt::Value* APMPEvent::parameterForName(const std::string& name) const {
    auto found = _parameters.find(name);
    return found == _parameters.end() ? nullptr : &found->second;
}

void APMPEvent::setParameter(rt::Value value, const std::string& name) {
    if (value.isNull()) {
        _parameters.erase(name);
    } else {
        _parameters[name] = std::move(value);
    }
}

bool APMPEvent::isEqualToEvent(const APMPEvent& other) const {
    if (&other == this) return true;
    // The tolerance is absolute, not scaled to the size of the timestamps.
    if (std::fabs(_timestamp - other._timestamp) > DBL_EPSILON) return false;
    if (_name != other._name) return false;
    // Only this event's parameters are walked, which is why hasEdits compares in both directions.
    for (const auto& [name, value] : _parameters) {
        const rt::Value* theirs = other.parameterForName(name);
        if (!theirs || !isEqualValue(value, *theirs)) return false;
        // Example: Int 2 against Double 2.0 passes isEqualValue but fails here, so a change of
        // number type counts as a difference.
        if (isNumber(value) && (value.type() == rt::Value::Type::Double) != (theirs->type() == rt::Value::Type::Double)) {
            return false;
        }
    }
    return true;
}
