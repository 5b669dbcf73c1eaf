#include "analytics/script/APMPStringValue.h"

#include "analytics/script/APMPScope.h"
#include "analytics/script/APMPStringCommandEvaluator.h"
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

APMPValueRef APMPStringValue::applyWithName(const std::u16string& name, APMPValueSpan arguments, APMPScope& scope,
                                            APMPErrorSlot& error) {
    // The methods read the text while argument evaluation and callbacks run.
    Ref<APMPStringValue> keepAlive(this);
    return APMPStringCommandEvaluator::sharedInstance().evaluateCommand(name, _value, arguments, scope, error);
}
