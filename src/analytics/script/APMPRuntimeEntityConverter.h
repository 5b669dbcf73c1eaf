#pragma once

#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/script/APMPRuntimeValue.h"
#include "runtime/Value.h"

class APMPBRuntimeEntity;
class APMPMapValue;

// Translates between the wire form of programs (RuntimeEntity messages) and
// runtime values, and between runtime values and host objects (texts,
// numbers, booleans, dictionaries and lists).
class APMPRuntimeEntityConverter {
public:
    // By kind: 1 string, 2 number, 3 boolean, 4 statement; any other kind is
    // error 12. Statement literals are made once per load and are not
    // registered with any object manager.
    static APMPValueRef runtimeValueFromRuntimeEntity(const NANOMessageBase& entity, APMPErrorSlot& error);
    // An element of a repeated RuntimeEntity field; anything but a
    // RuntimeEntity message is error 12.
    static APMPValueRef runtimeValueFromRuntimeEntity(const APMPBObject& entity, APMPErrorSlot& error);
    static APMPValueRef stringValueFromRuntimeEntity(const NANOMessageBase& entity);
    static APMPValueRef numberValueFromRuntimeEntity(const NANOMessageBase& entity);
    static APMPValueRef booleanValueFromRuntimeEntity(const NANOMessageBase& entity);
    // Needs the opcode (error 14); converts the arguments in order.
    static APMPValueRef statementValueFromRuntimeEntity(const NANOMessageBase& entity, APMPErrorSlot& error);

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
