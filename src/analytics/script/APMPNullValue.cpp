/*
 * Keeps one null value for the whole program, built on first use, and makes calling any method on
 * it an error that yields undefined.
 */
#include "analytics/script/APMPNullValue.h"

#include "analytics/script/APMPUndefinedValue.h"

APMPRuntimeValue* APMPNullValue::sharedInstance() {
    static APMPNullValue* instance = [] {
        auto* value = new APMPNullValue;
        value->makeImmortal();
        return value;
    }();
    return instance;
}

APMPValueRef APMPNullValue::applyWithName(const std::u16string&, APMPValueSpan, APMPScope&, APMPErrorSlot& error) {
    APMPSetError(error, kAPMPErrorMethodCallOnNothing);
    return APMPUndefined();
}
