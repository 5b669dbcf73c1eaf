/*
 * Declares the undefined value, one shared instance published through an atomic pointer. The first
 * request builds it in makeShared; every later request is one acquire load. Its conversions give
 * "undefined", NaN and false, and it equals any value of its own kind. The constructor is private,
 * so sharedInstance is the only way to get it.
 */
#pragma once

#include <atomic>

#include "analytics/script/APMPRuntimeValue.h"

class APMPUndefinedValue final : public APMPRuntimeValue {
public:
    static constexpr APMPValueKind kKind = APMPValueKind::Undefined;
    // Asked for by nearly every statement: after the first time, one load.
    static APMPRuntimeValue* sharedInstance() {
        // Acquire pairs with the release store in makeShared, so a thread that sees the pointer
        // also sees a fully built object.
        APMPRuntimeValue* made = shared_.load(std::memory_order_acquire);
        return made ? made : makeShared();
    }

    std::u16string stringValueOrError(APMPErrorSlot&) const override { return u"undefined"; }
    double doubleValueOrError(APMPErrorSlot&) const override;
    bool booleanValueOrError(APMPErrorSlot&) const override { return false; }
    APMPValueRef applyWithName(const std::u16string& name, APMPValueSpan arguments, APMPScope& scope,
                               APMPErrorSlot& error) override;
    // Equal by kind, not by identity.
    bool isEqualTo(const APMPRuntimeValue& other, EqualityContext&) const override { return other.kind() == kKind; }

private:
    APMPUndefinedValue() : APMPRuntimeValue(kKind) {}
    static APMPRuntimeValue* makeShared();
    static inline std::atomic<APMPRuntimeValue*> shared_{nullptr};
};

// The undefined value, the result of most failed or empty operations.
inline APMPValueRef APMPUndefined() { return APMPUndefinedValue::sharedInstance(); }
