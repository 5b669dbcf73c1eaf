#pragma once

#include "analytics/script/APMPPropertyMap.h"
#include "analytics/script/APMPRuntimeValue.h"

// A string-keyed map. Script code makes them through the object manager's
// factories so that the collector knows them.
class APMPMapValue : public APMPRuntimeValue {
public:
    static constexpr APMPValueKind kKind = APMPValueKind::Map;
    APMPMapValue() : APMPRuntimeValue(kKind) {}

    bool hasProperty(APMPName name) const { return _propertyMap.hasName(name); }
    void setValue(APMPValueRef value, APMPName name) { _propertyMap.setValue(std::move(value), name); }
    APMPValueRef valueForProperty(APMPName name) const { return _propertyMap.valueForName(name); }
    void removeValueForProperty(APMPName name) { _propertyMap.removeValueForName(name); }
    std::vector<std::u16string> allPropertyNames() const { return _propertyMap.allNames(); }
    const APMPPropertyMap& propertyMap() const { return _propertyMap; }
    APMPPropertyMap& propertyMap() { return _propertyMap; }

    std::u16string stringValueOrError(APMPErrorSlot&) const override { return u"[object Object]"; }
    double doubleValueOrError(APMPErrorSlot&) const override;
    bool booleanValueOrError(APMPErrorSlot&) const override { return true; }
    APMPValueRef applyWithName(const std::u16string& name, APMPValueSpan arguments, APMPScope& scope,
                               APMPErrorSlot& error) override;
    bool isEqualTo(const APMPRuntimeValue& other, EqualityContext& context) const override;

    void mark(APMPMarkStack& stack) override;
    void sweep() override;
    bool isMarked() const { return _mark; }

    // Set while the value is being copied out, to notice that it contains
    // itself.
    bool visiting = false;

private:
    APMPPropertyMap _propertyMap;
    bool _mark = false;
};
