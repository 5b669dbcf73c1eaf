/*
 * Declares the null runtime value, which reads as "null", 0 and false and is equal to any value of
 * the null kind; its private constructor leaves sharedInstance as the only way to get one.
 */
#pragma once

#include "analytics/script/APMPRuntimeValue.h"

class APMPNullValue final : public APMPRuntimeValue {
public:
    static constexpr APMPValueKind kKind = APMPValueKind::Null;
    static APMPRuntimeValue* sharedInstance();

    std::u16string stringValueOrError(APMPErrorSlot&) const override { return u"null"; }
    double doubleValueOrError(APMPErrorSlot&) const override { return 0; }
    bool booleanValueOrError(APMPErrorSlot&) const override { return false; }
    APMPValueRef applyWithName(const std::u16string& name, APMPValueSpan arguments, APMPScope& scope,
                               APMPErrorSlot& error) override;
    bool isEqualTo(const APMPRuntimeValue& other, EqualityContext&) const override { return other.kind() == kKind; }

private:
    APMPNullValue() : APMPRuntimeValue(kKind) {}
};
