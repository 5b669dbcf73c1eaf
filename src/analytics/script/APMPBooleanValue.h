#pragma once

#include "analytics/script/APMPRuntimeValue.h"

class APMPBooleanValue final : public APMPRuntimeValue {
public:
    static constexpr APMPValueKind kKind = APMPValueKind::Boolean;
    // One of the two shared instances.
    static APMPRuntimeValue* booleanValueWithBool(bool value);
    explicit APMPBooleanValue(bool value) : APMPRuntimeValue(kKind), _value(value) {}

    bool value() const { return _value; }
    std::u16string stringValueOrError(APMPErrorSlot&) const override { return _value ? u"true" : u"false"; }
    double doubleValueOrError(APMPErrorSlot&) const override { return _value ? 1 : 0; }
    bool booleanValueOrError(APMPErrorSlot&) const override { return _value; }
    bool isEqualTo(const APMPRuntimeValue& other, EqualityContext&) const override {
        const auto* boolean = APMPAs<APMPBooleanValue>(&other);
        return boolean && boolean->_value == _value;
    }

private:
    bool _value;
};
