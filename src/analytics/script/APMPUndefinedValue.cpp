#include "analytics/script/APMPUndefinedValue.h"

#include <cmath>

APMPRuntimeValue* APMPUndefinedValue::sharedInstance() {
    static APMPUndefinedValue* instance = [] {
        auto* value = new APMPUndefinedValue;
        value->makeImmortal();
        return value;
    }();
    return instance;
}

double APMPUndefinedValue::doubleValueOrError(APMPErrorSlot&) const { return NAN; }

APMPValueRef APMPUndefinedValue::applyWithName(const std::u16string&, APMPValueSpan, APMPScope&,
                                               APMPErrorSlot& error) {
    APMPSetError(error, kAPMPErrorMethodCallOnNothing);
    return APMPUndefined();
}
