/*
 * Holds the single immortal undefined value and defines its conversions: NaN as a number, and an
 * error on any method call.
 */
#include "analytics/script/APMPUndefinedValue.h"

#include <cmath>

// The function-local static makes only one instance, even when threads race. Marking it immortal
// keeps reference counting from freeing it, and publishing it in shared_ gives later calls the
// fast load.
APMPRuntimeValue* APMPUndefinedValue::makeShared() {
    static APMPUndefinedValue* instance = [] {
        auto* value = new APMPUndefinedValue;
        value->makeImmortal();
        return value;
    }();
    shared_.store(instance, std::memory_order_release);
    return instance;
}

double APMPUndefinedValue::doubleValueOrError(APMPErrorSlot&) const { return NAN; }

APMPValueRef APMPUndefinedValue::applyWithName(const std::u16string&, APMPValueSpan, APMPScope&,
                                               APMPErrorSlot& error) {
    // Calling a method on undefined is always an error; the result is undefined.
    APMPSetError(error, kAPMPErrorMethodCallOnNothing);
    return APMPUndefined();
}
