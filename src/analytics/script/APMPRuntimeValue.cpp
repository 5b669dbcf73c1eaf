/*
 * Base behaviour for every runtime value: each conversion sets its own error and returns a neutral
 * result (empty text, NaN, false), method calls understand only "toString", and equality is
 * identity unless a subclass overrides isEqualTo.
 */
#include "analytics/script/APMPRuntimeValue.h"

#include <cmath>

#include "analytics/script/APMPStringValue.h"
#include "analytics/script/APMPUndefinedValue.h"

std::u16string APMPRuntimeValue::stringValueOrError(APMPErrorSlot& error) const {
    APMPSetError(error, kAPMPErrorNoStringValue);
    return {};
}

double APMPRuntimeValue::doubleValueOrError(APMPErrorSlot& error) const {
    APMPSetError(error, kAPMPErrorNoNumberValue);
    return NAN;
}

bool APMPRuntimeValue::booleanValueOrError(APMPErrorSlot& error) const {
    APMPSetError(error, kAPMPErrorNoBooleanValue);
    return false;
}

APMPValueRef APMPRuntimeValue::applyWithName(const std::u16string& name, APMPValueSpan, APMPScope&,
                                             APMPErrorSlot& error) {
    return applyBaseRule(name, error);
}

APMPValueRef APMPRuntimeValue::applyBaseRule(const std::u16string& name, APMPErrorSlot& error) {
    if (name == u"toString") {
        // The conversion gets a slot of its own, so a value without text makes "toString" return
        // undefined without failing the caller.
        APMPErrorSlot conversionError;
        std::u16string text = stringValueOrError(conversionError);
        if (conversionError) return APMPUndefined();
        return APMPString(std::move(text));
    }
    APMPSetError(error, kAPMPErrorUnknownMethod);
    return APMPUndefined();
}

bool APMPRuntimeValue::isEqualToRuntimeValue(const APMPRuntimeValue& other) const {
    // A fresh context per top-level comparison keeps assumed-equal pairs from one comparison from
    // carrying into another.
    EqualityContext context;
    return isEqualTo(other, context);
}

// Base rule: a value equals only itself, with nothing else compared.
bool APMPRuntimeValue::isEqualTo(const APMPRuntimeValue& other, EqualityContext&) const { return this == &other; }
