/*
 * Boolean runtime values come only as two shared, immortal instances. A lookup reads the cached
 * pointer with acquire ordering; on first use it falls back to makeShared, which publishes both
 * instances.
 */
#pragma once

#include <atomic>

#include "analytics/script/APMPRuntimeValue.h"

class APMPBooleanValue final : public APMPRuntimeValue {
public:
    static constexpr APMPValueKind kKind = APMPValueKind::Boolean;
    // One of the two shared instances.
    static APMPRuntimeValue* booleanValueWithBool(bool value) {
        // Slot 1 holds true and slot 0 holds false. A null slot means neither instance has been
        // published yet.
        APMPRuntimeValue* made = shared_[value ? 1 : 0].load(std::memory_order_acquire);
        return made ? made : makeShared(value);
    }
    explicit APMPBooleanValue(bool value) : APMPRuntimeValue(kKind), _value(value) {}

    bool value() const { return _value; }
    std::u16string stringValueOrError(APMPErrorSlot&) const override { return _value ? u"true" : u"false"; }
    double doubleValueOrError(APMPErrorSlot&) const override { return _value ? 1 : 0; }
    bool booleanValueOrError(APMPErrorSlot&) const override { return _value; }
    bool isEqualTo(const APMPRuntimeValue& other, EqualityContext&) const override {
        const auto* boolean = APMPAs<APMPBooleanValue>(&other);
        // Only another boolean with the same value is equal; a number 1 or the string "true" is
        // not.
        return boolean && boolean->_value == _value;
    }

private:
    static APMPRuntimeValue* makeShared(bool value);
    // Both instances once made: false, true.
    static inline std::atomic<APMPRuntimeValue*> shared_[2] = {nullptr, nullptr};

    bool _value;
};
