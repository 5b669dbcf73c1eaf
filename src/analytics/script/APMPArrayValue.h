#pragma once

#include <cstdint>
#include <optional>

#include "analytics/script/APMPPropertyMap.h"
#include "analytics/script/APMPRuntimeValue.h"

class APMPFunctionValue;
class APMPStringValue;

// An array of slots (holes included) with named properties beside them.
// Slots never written, or deleted, hold the shared hole marker, which reads as
// undefined.
class APMPArrayValue final : public APMPRuntimeValue {
public:
    static constexpr APMPValueKind kKind = APMPValueKind::Array;
    APMPArrayValue() : APMPRuntimeValue(kKind) {}
    explicit APMPArrayValue(APMPValueList elements);

    // The hole marker: one shared plain runtime value.
    static APMPRuntimeValue* emptyValue();
    static bool isHole(const APMPRuntimeValue* value) { return value == emptyValue(); }

    std::size_t count() const { return _elements.size(); }
    // The slots with holes read as undefined.
    APMPValueList allElements() const;
    // The slots as stored.
    const APMPValueList& slots() const { return _elements; }

    APMPValueRef valueForProperty(const APMPRuntimeValue& key, APMPErrorSlot& error) const;
    void setValue(APMPValueRef value, const APMPRuntimeValue& key, APMPErrorSlot& error);
    void removeValueForProperty(const APMPRuntimeValue& key, APMPErrorSlot& error);
    bool hasProperty(const APMPRuntimeValue& key, APMPErrorSlot& error) const;
    // Named properties first, then the indices of the slots that are not holes.
    std::vector<std::u16string> allPropertyNames() const;
    const APMPPropertyMap& propertyMap() const { return _propertyMap; }

    // Grows with holes or cuts to n slots; error 20 past the length cap.
    void setLength(std::uint64_t n, APMPErrorSlot& error);
    std::u16string stringValueWithSeparator(std::u16string_view separator, APMPErrorSlot& error) const;

    Ref<APMPArrayValue> subarrayWithRange(double location, double length) const;
    APMPValueList spliceFrom(std::int64_t start, std::int64_t deleteCount, const APMPValueList& values,
                             APMPErrorSlot& error);
    void concat(const APMPValueRef& value, APMPErrorSlot& error);
    void reverse();
    APMPValueRef removeFirstElement();
    APMPValueRef removeLastElement();
    std::size_t appendElements(const APMPValueList& values, APMPErrorSlot& error);
    std::size_t prependElements(const APMPValueList& values, APMPErrorSlot& error);
    std::int64_t indexOfValue(const APMPRuntimeValue& value, std::uint64_t fromIndex, APMPErrorSlot& error) const;
    std::int64_t lastIndexOfValue(const APMPRuntimeValue& value, std::uint64_t fromIndex, APMPErrorSlot& error) const;
    void sortUsingFunctionValue(APMPFunctionValue* function, APMPScope& scope, APMPErrorSlot& error);

    std::u16string stringValueOrError(APMPErrorSlot& error) const override;
    double doubleValueOrError(APMPErrorSlot& error) const override;
    bool booleanValueOrError(APMPErrorSlot&) const override { return true; }
    APMPValueRef applyWithName(const std::u16string& name, APMPValueSpan arguments, APMPScope& scope,
                               APMPErrorSlot& error) override;
    bool isEqualTo(const APMPRuntimeValue& other, EqualityContext& context) const override;

    void mark(APMPMarkStack& stack) override;
    void sweep() override;
    bool isMarked() const { return _mark; }

    // Set while the value is being joined or copied out, to notice that it
    // contains itself.
    mutable bool visiting = false;

private:
    // The key as a slot index when it is one (see APMPIsNonNegativeInteger).
    static std::optional<double> indexOfKey(const APMPRuntimeValue& key);

    APMPPropertyMap _propertyMap;
    APMPValueList _elements;
    bool _mark = false;
};
