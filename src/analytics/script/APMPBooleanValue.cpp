/*
 * Builds both shared booleans once, marks them immortal and publishes them to the atomic slots. It
 * then returns the one that was asked for.
 */
#include "analytics/script/APMPBooleanValue.h"

APMPRuntimeValue* APMPBooleanValue::makeShared(bool value) {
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
    shared_[1].store(yes, std::memory_order_release);
    shared_[0].store(no, std::memory_order_release);
    return value ? yes : no;
}
