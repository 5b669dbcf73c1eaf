#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analytics/proto/NANOMessageBase.h"
#include "runtime/Value.h"

// Reading and writing the fields of any wire message by 0-based slot.
//
// Nothing here fails loudly: a getter answers the zero value of its kind (NO,
// 0, 0.0, nullopt, nullptr) for an absent field, a message without a record,
// a slot the message does not have or a slot of another kind, and a setter
// leaves the field alone; the reason goes to the system log.

// An element of a repeated field: a number, text or data as a dynamic value,
// or a message. Numbers of every width travel as bool, int64 or double
// values; a uint64 above the int64 range comes back as the int64 of the same
// bits. Any other value is only carried so that a setter can refuse it.
using APMPBObject = std::variant<rt::Value, std::shared_ptr<NANOMessageBase>>;

// The class name log texts give an element ("NSNumber", "NSString",
// "NSData", "APMPBEvent", ...).
std::string APMPBObjectClassName(const APMPBObject& object);
std::string APMPBValueClassName(const rt::Value& value);

// YES for every repeated slot, else whether the slot holds a value.
bool APMPBHasField(const NANOMessageBase* message, std::int32_t slot);
void APMPBClearField(NANOMessageBase* message, std::int32_t slot);

bool APMPBGetBool(const NANOMessageBase* message, std::int32_t slot);
void APMPBSetBoolField(NANOMessageBase* message, std::int32_t slot, bool value);
std::int32_t APMPBGetInt32(const NANOMessageBase* message, std::int32_t slot);  // int32, uint32 and enum slots
void APMPBSetInt32Field(NANOMessageBase* message, std::int32_t slot, std::int32_t value);
std::int64_t APMPBGetInt64(const NANOMessageBase* message, std::int32_t slot);  // int64 and uint64 slots
void APMPBSetInt64Field(NANOMessageBase* message, std::int32_t slot, std::int64_t value);
float APMPBGetFloat(const NANOMessageBase* message, std::int32_t slot);
void APMPBSetFloatField(NANOMessageBase* message, std::int32_t slot, float value);
double APMPBGetDouble(const NANOMessageBase* message, std::int32_t slot);
void APMPBSetDoubleField(NANOMessageBase* message, std::int32_t slot, double value);

// UTF-8 text; bytes that are not well-formed UTF-8 read as nullopt (and
// such items of a repeated field are left out). Setting nullopt clears the
// field.
std::optional<std::string> APMPBGetString(const NANOMessageBase* message, std::int32_t slot);
void APMPBSetStringField(NANOMessageBase* message, std::int32_t slot, std::optional<std::string_view> value);
// Raw bytes of a string or bytes slot. Setting nullopt clears the field.
std::optional<std::vector<std::uint8_t>> APMPBGetBytes(const NANOMessageBase* message, std::int32_t slot);
void APMPBSetBytesField(NANOMessageBase* message, std::int32_t slot,
                        std::optional<std::span<const std::uint8_t>> value);

// A copy of a nested message as a wrapper of `messageClass`; changing it does
// not change the parent (write it back with APMPBSetMessage).
std::unique_ptr<NANOMessageBase> APMPBGetMessage(const NANOMessageBase* message, std::int32_t slot,
                                                 const APMPBMessageClass* messageClass);
template <typename Message>
std::unique_ptr<Message> APMPBGetMessage(const NANOMessageBase* message, std::int32_t slot) {
    return std::unique_ptr<Message>(
        static_cast<Message*>(APMPBGetMessage(message, slot, &Message::messageClass()).release()));
}
// Stores a deep copy of `value`, which must be of the slot's message type.
void APMPBSetMessage(NANOMessageBase* message, std::int32_t slot, const NANOMessageBase& value);

// The items of a repeated slot; `messageClass` is used for message items only.
std::optional<std::vector<APMPBObject>> APMPBGetRepeated(const NANOMessageBase* message, std::int32_t slot,
                                                         const APMPBMessageClass* messageClass = nullptr);
// The messages of a repeated message slot, in order; empty when the slot is
// not set or holds no message of that class.
std::vector<std::shared_ptr<NANOMessageBase>> APMPBGetRepeatedMessages(const NANOMessageBase* message,
                                                                       std::int32_t slot,
                                                                       const APMPBMessageClass* messageClass);
// Replaces the items of a repeated slot; nullptr leaves it empty. An element
// of the wrong kind empties the field.
void APMPBSetRepeated(NANOMessageBase* message, std::int32_t slot, const std::vector<APMPBObject>* array);
