#include "analytics/script/APMPBooleanValue.h"

APMPRuntimeValue* APMPBooleanValue::booleanValueWithBool(bool value) {
    static APMPBooleanValue* const yes = [] {
        auto* made = new APMPBooleanValue(true);
        made->makeImmortal();
        return made;
    }();
    static APMPBooleanValue* const no = [] {
        auto* made = new APMPBooleanValue(false);
        made->makeImmortal();
        return made;
    }();
    return value ? yes : no;
}
