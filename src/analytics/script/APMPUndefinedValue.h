#pragma once

#include "analytics/script/APMPRuntimeValue.h"

class APMPUndefinedValue final : public APMPRuntimeValue {
public:
    static constexpr APMPValueKind kKind = APMPValueKind::Undefined;
    static APMPRuntimeValue* sharedInstance();

    std::u16string stringValueOrError(APMPErrorSlot&) const override { return u"undefined"; }
    double doubleValueOrError(APMPErrorSlot&) const override;
    bool booleanValueOrError(APMPErrorSlot&) const override { return false; }
    APMPValueRef applyWithName(const std::u16string& name, APMPValueSpan arguments, APMPScope& scope,
                               APMPErrorSlot& error) override;
    bool isEqualTo(const APMPRuntimeValue& other, EqualityContext&) const override { return other.kind() == kKind; }

private:
    APMPUndefinedValue() : APMPRuntimeValue(kKind) {}
};

// The undefined value, the result of most failed or empty operations.
inline APMPValueRef APMPUndefined() { return APMPUndefinedValue::sharedInstance(); }
