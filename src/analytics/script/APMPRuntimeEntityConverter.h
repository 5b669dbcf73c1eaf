#pragma once

#include "analytics/script/APMPRuntimeValue.h"
#include "runtime/Value.h"

class APMPMapValue;

// Translates between runtime values and host objects (texts, numbers,
// booleans, dictionaries and lists).
class APMPRuntimeEntityConverter {
public:
    // Host object to runtime value; arrays and maps are registered with the
    // scope's object manager. Dates and bytes have no script form (error 13).
    static APMPValueRef runtimeValueFromNSObject(const rt::Value& object, APMPScope& scope, APMPErrorSlot& error);
    // Runtime value to host object: null to null, undefined to "", maps to
    // dictionaries (null entries left out), arrays to lists, anything else to
    // its number when that is not NaN, else its text. A value that contains
    // itself cannot be copied out (error 19).
    static rt::Value objectFromRuntimeValue(const APMPRuntimeValue& value, APMPErrorSlot& error);
    static rt::Value::Dictionary dictionaryFromMapValue(const APMPMapValue& map, APMPErrorSlot& error);
};
