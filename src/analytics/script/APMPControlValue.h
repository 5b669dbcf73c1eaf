#pragma once

#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPRuntimeValue.h"

// Control flow as a result: break, continue, or return with its data.
class APMPControlValue final : public APMPRuntimeValue {
public:
    static constexpr APMPValueKind kKind = APMPValueKind::Control;
    enum class Type : std::uint8_t { Break, Continue, Return };

    static APMPRuntimeValue* breakValue();
    static APMPRuntimeValue* continueValue();
    static Ref<APMPControlValue> returnValueWithData(APMPValueRef data);
    // A return of `data`, or of the number `number` when `data` is null (made
    // into a value only if data() is asked for). `spare` is where a run keeps
    // the return value its last call gave back (see unwrapReturn): it is
    // taken instead of a new one.
    static Ref<APMPControlValue> returnValue(APMPValueRef data, double number, Ref<APMPObject>& spare);
    // Replaces `holder`, a return control value, with its data: null with the
    // number in `number` when it holds one unboxed. A control value nothing
    // else references is kept in `spare`, emptied, when that is free.
    static void unwrapReturn(APMPValueRef& holder, double& number, Ref<APMPObject>& spare);
    // A missing data value becomes undefined.
    APMPControlValue(Type type, APMPValueRef data);

    // Every return statement makes one; their memory is recycled.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size);

    Type type() const { return _type; }
    // "break", "continue" or "return".
    std::u16string typeText() const;
    const APMPValueRef& data() const {
        if (!_data) _data = APMPNumber(_number);
        return _data;
    }

    bool isEqualTo(const APMPRuntimeValue& other, EqualityContext& context) const override;

private:
    Type _type;
    // Null while the data is the number `_number`, not yet boxed.
    mutable APMPValueRef _data;
    double _number = 0;
};
