#include "analytics/script/APMPNormalizeParameterValue.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "analytics/script/APMPText.h"

namespace {

bool isNumber(const rt::Value& value) {
    const rt::Value::Type type = value.type();
    return type == rt::Value::Type::Bool || type == rt::Value::Type::Int || type == rt::Value::Type::Double;
}

// The number truncated to a 64-bit integer. NaN gives 0 and out-of-range
// values saturate, where a plain conversion would be undefined.
std::int64_t longLongValue(const rt::Value& value) {
    if (auto boolean = value.asBool()) return *boolean ? 1 : 0;
    if (auto integer = value.asInt()) return *integer;
    const double number = value.asDouble().value_or(0);
    if (std::isnan(number)) return 0;
    if (number >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (number <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(number);
}

// The number's own text: whole numbers without a fraction, doubles as the
// script runtime prints them.
std::string stringValue(const rt::Value& value) {
    if (value.type() == rt::Value::Type::Double) return APMPUTF8FromUTF16(APMPNumberToString(*value.asDouble()));
    return std::to_string(longLongValue(value));
}

}  // namespace

rt::Value APMPNormalizeParameterValue(const std::string& name, const rt::Value* currentValue,
                                      const rt::Value& newValue) {
    if (!isNumber(newValue)) return newValue;
    if (name == "_syn" || name == "_err" || name == "_el") return rt::Value(static_cast<long long>(longLongValue(newValue)));
    if (!currentValue) return newValue;
    if (isNumber(*currentValue)) {
        if (currentValue->type() == rt::Value::Type::Double) return newValue;
        if (!name.empty() && name[0] == '_') return newValue;
        return rt::Value(static_cast<long long>(longLongValue(newValue)));
    }
    if (currentValue->type() == rt::Value::Type::String) return rt::Value(stringValue(newValue));
    return newValue;
}
