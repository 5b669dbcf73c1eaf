#pragma once

#include "analytics/script/APMPRuntimeValue.h"

class APMPNumberValue final : public APMPRuntimeValue {
public:
    static constexpr APMPValueKind kKind = APMPValueKind::Number;
    explicit APMPNumberValue(double value) : APMPRuntimeValue(kKind), _value(value) {}

    double value() const { return _value; }
    // Reuses this value for another number. Only for a value that nothing
    // else references (isUniquelyReferenced), where no one can tell.
    void replaceValue(double value) { _value = value; }
    std::u16string stringValueOrError(APMPErrorSlot&) const override;
    double doubleValueOrError(APMPErrorSlot&) const override { return _value; }
    bool booleanValueOrError(APMPErrorSlot&) const override { return _value > 0 || _value < 0; }
    bool isEqualTo(const APMPRuntimeValue& other, EqualityContext&) const override;

    // Every arithmetic result is a new number; their memory is recycled
    // through a small per-thread free list.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size);

private:
    double _value;
};

inline APMPValueRef APMPNumber(double value) { return makeRef<APMPNumberValue>(value); }
