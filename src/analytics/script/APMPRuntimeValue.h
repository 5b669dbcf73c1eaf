#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "analytics/script/APMPError.h"
#include "analytics/script/APMPObject.h"

class APMPScope;
class APMPRuntimeValue;

using APMPValueRef = Ref<APMPRuntimeValue>;
using APMPValueList = std::vector<APMPValueRef>;
using APMPValueSpan = std::span<const APMPValueRef>;

// Which class a value is, so that hot paths test a byte instead of casting.
enum class APMPValueKind : std::uint8_t {
    Plain,  // a plain APMPRuntimeValue: the array hole marker
    Undefined,
    Null,
    Boolean,
    Number,
    String,
    Array,
    Map,
    Function,
    Statement,
    Control,
};

// Every datum a program handles. A plain instance has no conversions (they
// fail with errors 5, 4 and 3), is equal only to itself and answers only
// "toString".
class APMPRuntimeValue : public APMPObject {
public:
    APMPRuntimeValue() : kind_(APMPValueKind::Plain) {}

    APMPValueKind kind() const { return kind_; }

    virtual std::u16string stringValueOrError(APMPErrorSlot& error) const;
    virtual double doubleValueOrError(APMPErrorSlot& error) const;
    virtual bool booleanValueOrError(APMPErrorSlot& error) const;
    // A method call on this value; the arguments are unevaluated statements
    // that the callee evaluates in the scope it is given.
    virtual APMPValueRef applyWithName(const std::u16string& name, APMPValueSpan arguments, APMPScope& scope,
                                       APMPErrorSlot& error);
    // Structural equality (not the script's equality operators).
    bool isEqualToRuntimeValue(const APMPRuntimeValue& other) const;

    // The structural comparison with its guard against values that contain
    // themselves or nest without end.
    struct EqualityContext;
    virtual bool isEqualTo(const APMPRuntimeValue& other, EqualityContext& context) const;

protected:
    explicit APMPRuntimeValue(APMPValueKind kind) : kind_(kind) {}
    // The base rule of method calls: "toString", else error 17.
    APMPValueRef applyBaseRule(const std::u16string& name, APMPErrorSlot& error);

private:
    APMPValueKind kind_;
};

// Structural comparison state: pairs already under comparison (or found
// equal) count as equal, which ends the walk through values that contain
// themselves and keeps shared sub-values from being compared twice; nesting
// past the depth cap counts as unequal.
struct APMPRuntimeValue::EqualityContext {
    int depth = 0;
    std::set<std::pair<const APMPRuntimeValue*, const APMPRuntimeValue*>> assumedEqual;
};

template <class T>
T* APMPAs(APMPRuntimeValue* value) {
    return value && value->kind() == T::kKind ? static_cast<T*>(value) : nullptr;
}
template <class T>
const T* APMPAs(const APMPRuntimeValue* value) {
    return value && value->kind() == T::kKind ? static_cast<const T*>(value) : nullptr;
}
