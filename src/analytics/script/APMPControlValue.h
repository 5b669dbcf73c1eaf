#pragma once

#include "analytics/script/APMPRuntimeValue.h"

// Control flow as a result: break, continue, or return with its data.
class APMPControlValue final : public APMPRuntimeValue {
public:
    static constexpr APMPValueKind kKind = APMPValueKind::Control;
    enum class Type : std::uint8_t { Break, Continue, Return };

    static APMPRuntimeValue* breakValue();
    static APMPRuntimeValue* continueValue();
    static Ref<APMPControlValue> returnValueWithData(APMPValueRef data);
    // A missing data value becomes undefined.
    APMPControlValue(Type type, APMPValueRef data);

    // Every return statement makes one; their memory is recycled.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size);

    Type type() const { return _type; }
    // "break", "continue" or "return".
    std::u16string typeText() const;
    const APMPValueRef& data() const { return _data; }

    bool isEqualTo(const APMPRuntimeValue& other, EqualityContext& context) const override;

private:
    Type _type;
    APMPValueRef _data;
};
