#include "analytics/script/APMPStringValue.h"

#include "analytics/script/APMPScope.h"
#include "analytics/script/APMPText.h"

APMPStringValue::APMPStringValue(std::u16string value) : APMPRuntimeValue(kKind), _value(std::move(value)) {
    APMPChargeAllocation(_value.size() * sizeof(char16_t));
}

APMPName APMPStringValue::name() const {
    if (!hashed_) {
        hash_ = APMPName::hashOf(_value);
        hashed_ = true;
    }
    return APMPName(_value, hash_);
}

double APMPStringValue::doubleValueOrError(APMPErrorSlot&) const { return APMPStringToNumber(_value); }

// The string methods are a table of their own that this runtime does not
// carry; a string answers the base rule.
APMPValueRef APMPStringValue::applyWithName(const std::u16string& name, APMPValueSpan, APMPScope&,
                                            APMPErrorSlot& error) {
    return applyBaseRule(name, error);
}
