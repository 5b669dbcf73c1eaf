#include "analytics/script/APMPNumberValue.h"

#include <cmath>

#include "analytics/script/APMPText.h"

std::u16string APMPNumberValue::stringValueOrError(APMPErrorSlot&) const { return APMPNumberToString(_value); }

bool APMPNumberValue::isEqualTo(const APMPRuntimeValue& other, EqualityContext&) const {
    const auto* number = APMPAs<APMPNumberValue>(&other);
    if (!number) return false;
    return number->_value == _value || (std::isnan(number->_value) && std::isnan(_value));
}
