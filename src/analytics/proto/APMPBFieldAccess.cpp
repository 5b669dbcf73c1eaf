/*
 * Typed reads and writes of one field of a message record, addressed by slot index. Each call
 * checks, in order, that the record exists with fields, that the slot is in range, and that the
 * slot's type flags fit the requested kind. A failed check logs and returns a zero, empty or null
 * default. Setters that may free or replace a cell work on the editable record, which is copied
 * out of its arena first. Scalar setters instead write through the message's arena and skip the
 * copy. Repeated slots convert between the codec's item arrays and dynamic values or nested
 * message objects.
 */
#include "analytics/proto/APMPBFieldAccess.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "analytics/proto/APMPBArena.h"
#include "analytics/proto/APMPBLog.h"
#include "analytics/proto/APMPBMessageCodec.h"
#include "analytics/proto/APMPBRoutines.h"

namespace {

// The kind a caller asks for; acceptsKind matches it against a slot's type flags.
enum class Kind { Bool, Int32, Int64, Float, Double, String, Bytes, Message };

const char* kindWord(Kind kind) {
    switch (kind) {
        case Kind::Bool: return "BOOL";
        case Kind::Int32: return "INT32";
        case Kind::Int64: return "INT64";
        case Kind::Float: return "FLOAT";
        case Kind::Double: return "DOUBLE";
        case Kind::String: return "STRING";
        case Kind::Bytes: return "BYTES";
        case Kind::Message: return "MESSAGE";
    }
    // Only reached for a value outside the enumeration; it yields an empty word in the log.
    return "";
}

// Bool, Float, Double, String and Message need their own flag without the repeated flag. Int32
// accepts enum, int32 or uint32 slots, and Int64 accepts int64 or uint64 slots. Bytes accepts
// string or bytes slots. For example, a String request on flags String|Repeated masks to both
// bits, which is not equal to String alone, so it is refused.
bool acceptsKind(int32_t flags, Kind kind) {
    const bool repeated = (flags & kAPMPBFlagRepeated) != 0;
    switch (kind) {
        case Kind::Bool: return (flags & (kAPMPBFlagBool | kAPMPBFlagRepeated)) == kAPMPBFlagBool;
        case Kind::Int32: return (flags & (kAPMPBFlagEnum | kAPMPBFlagInt32 | kAPMPBFlagUInt32)) != 0 && !repeated;
        case Kind::Int64: return (flags & (kAPMPBFlagInt64 | kAPMPBFlagUInt64)) != 0 && !repeated;
        case Kind::Float: return (flags & (kAPMPBFlagFloat | kAPMPBFlagRepeated)) == kAPMPBFlagFloat;
        case Kind::Double: return (flags & (kAPMPBFlagDouble | kAPMPBFlagRepeated)) == kAPMPBFlagDouble;
        case Kind::String: return (flags & (kAPMPBFlagString | kAPMPBFlagRepeated)) == kAPMPBFlagString;
        // Bytes may be read from and written to string slots too, but never to
        // a slot whose cell is not a string holder.
        case Kind::Bytes: return (flags & (kAPMPBFlagString | kAPMPBFlagBytes)) != 0 && !repeated;
        case Kind::Message: return (flags & (kAPMPBFlagMessage | kAPMPBFlagRepeated)) == kAPMPBFlagMessage;
    }
    return false;
}

// The record of a message, or nullptr after logging that the operation
// cannot be performed.
APMPBMessageInfo* recordFor(const NANOMessageBase* message, const char* operation) {
    // A null message, or a record without a field table, counts as uninitialized.
    APMPBMessageInfo* info = message != nullptr ? message->messageInfo() : nullptr;
    if (info == nullptr || info->fields == nullptr) {
        APMPBSystemLog("ProtocolBuffer message hasn't been initialized. %s can't be performed", operation);
        return nullptr;
    }
    return info;
}

// Callers must name a slot the message has; a wrong index would read or free
// memory that is not a field.
bool slotInRange(const NANOMessageBase* message, const APMPBMessageInfo* info, int32_t slot) {
    // The upper bound comes from the message's own field count, not from the record.
    if (slot >= 0 && slot < message->fieldCount()) return true;
    APMPBSystemLog("<Nano/Failure> Field index is out of range. Message: %s, field ID: %d", info->name, slot);
    return false;
}

// The record of a message about to be changed: a decoded record is first
// moved out of its arena.
APMPBMessageInfo* recordFor(NANOMessageBase* message, const char* operation) {
    // The read-only check runs first, so an uninitialized message is reported the same way before
    // any copy is tried.
    if (recordFor(static_cast<const NANOMessageBase*>(message), operation) == nullptr) return nullptr;
    APMPBMessageInfo* info = message->editableMessageInfo();
    // The copy out of the arena failed; the caller gets nullptr and does nothing.
    if (info == nullptr) {
        APMPBSystemLog("<ERROR> Unable to copy the decoded %s message. %s can't be performed", message->messageID(),
                       operation);
    }
    return info;
}

// The slot of a present field of the wanted kind, or nullptr. Setters pass a
// message they may change and get its editable record.
template <typename Message>
APMPBMessageInfo* checkedRecord(Message* message, int32_t slot, Kind kind, const char* operation) {
    // When Message is const, the read-only recordFor is chosen. Otherwise the overload that makes
    // the record editable is chosen, so getters never copy.
    APMPBMessageInfo* info = recordFor(message, operation);
    if (info == nullptr || !slotInRange(message, info, slot)) return nullptr;
    // A record without a type table refuses every kind.
    if (info->types == nullptr || !acceptsKind(info->types[slot], kind)) {
        APMPBSystemLog("<Nano/Failure> Field type isn't a scalar %s. Message: %s, field ID: %d", kindWord(kind),
                       info->name, slot);
        return nullptr;
    }
    return info;
}

// Numbers are written into their cell in place, or into a new cell taken
// from the message's own memory (its arena when it was decoded): nothing is
// freed, so a decoded message need not be copied out of its arena first.
template <typename Set>
void setScalar(NANOMessageBase* message, int32_t slot, Kind kind, const char* operation, Set set) {
    // The const view picks the non-copying record lookup, as the comment above requires.
    const NANOMessageBase* reader = message;
    if (APMPBMessageInfo* info = checkedRecord(reader, slot, kind, operation)) {
        // The setter's allocations go to the message's arena for the lambda's duration. When
        // arena() is null, the scope clears the thread's arena, so allocations fall back to
        // calloc. The previous arena is restored when the scope ends.
        APMPBArenaScope scope(message->arena());
        set(&info->fields[slot]);
    }
}

// Every integer cell is read as eight bytes; 32-bit values are taken from the low half.
uint64_t cell64(const void* cell) { return *static_cast<const uint64_t*>(cell); }

// NSNumber-style conversions of a dynamic number.
std::optional<double> numberAsDouble(const rt::Value& value) {
    // Bool becomes 1.0 or 0.0 and Int is widened. Every other type gives nullopt, which callers
    // treat as the wrong element type.
    switch (value.type()) {
        case rt::Value::Type::Bool: return *value.asBool() ? 1.0 : 0.0;
        case rt::Value::Type::Int: return static_cast<double>(*value.asInt());
        case rt::Value::Type::Double: return *value.asDouble();
        default: return std::nullopt;
    }
}

std::optional<int64_t> numberAsInt64(const rt::Value& value) {
    switch (value.type()) {
        case rt::Value::Type::Bool: return *value.asBool() ? 1 : 0;
        case rt::Value::Type::Int: return *value.asInt();
        case rt::Value::Type::Double: {
            // Saturate instead of converting out of range, which C++ leaves undefined.
            double d = *value.asDouble();
            // NaN has no integer value; it reads as 0.
            if (std::isnan(d)) return 0;
            // This literal rounds to 2^63 as a double, so every double too large for int64
            // saturates to the maximum.
            if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
            // -2^63 is exact as a double, so values at or below it give the minimum.
            if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
            // Conversion truncates toward zero, so -2.7 becomes -2.
            return static_cast<int64_t>(d);
        }
        default: return std::nullopt;
    }
}

// Null when the object holds a message instead of a dynamic value.
const rt::Value* valueOf(const APMPBObject& object) { return std::get_if<rt::Value>(&object); }

// Text is handed out only when it is well-formed UTF-8 (no overlong forms,
// no surrogates, nothing above U+10FFFF); other bytes read as no text.
bool isUTF8(const uint8_t* bytes, size_t length) {
    size_t i = 0;
    while (i < length) {
        uint8_t lead = bytes[i];
        size_t extra;
        uint32_t minimum, code;
        // ASCII bytes stand alone and need no range check.
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, minimum = 0x80, code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, minimum = 0x800, code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, minimum = 0x10000, code = lead & 0x07;
        } else {
            // Continuation bytes in lead position, and leads from F8 up, are refused.
            return false;
        }
        // This requires all extra bytes to follow the lead. With length 3, i 1 and extra 2, only
        // one byte follows, and 2 <= 2 refuses.
        if (length - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (bytes[i + k] & 0x3F);
        }
        // ED A0 80 decodes to the surrogate D800, and F4 90 80 80 decodes to 0x110000; both are
        // refused.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

std::optional<std::string> textOf(const APMPBString* holder) {
    // A holder with bytes but length 0 gives an empty string; a missing holder or missing bytes
    // gives no text.
    if (holder == nullptr || holder->bytes == nullptr || !isUTF8(holder->bytes, holder->length)) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(holder->bytes), holder->length);
}

}  // namespace

// Log-friendly class names for a dynamic value's type. "NSObject" is only for a type outside the
// switch.
std::string APMPBValueClassName(const rt::Value& value) {
    switch (value.type()) {
        case rt::Value::Type::Null: return "NSNull";
        case rt::Value::Type::Bool:
        case rt::Value::Type::Int:
        case rt::Value::Type::Double: return "NSNumber";
        case rt::Value::Type::String: return "NSString";
        case rt::Value::Type::Bytes: return "NSData";
        case rt::Value::Type::Date: return "NSDate";
        case rt::Value::Type::Array: return "NSArray";
        case rt::Value::Type::Dictionary: return "NSDictionary";
    }
    return "NSObject";
}

std::string APMPBObjectClassName(const APMPBObject& object) {
    if (const rt::Value* value = valueOf(object)) return APMPBValueClassName(*value);
    const auto& message = std::get<std::shared_ptr<NANOMessageBase>>(object);
    // An empty message pointer is named "nil".
    return message ? message->className() : std::string("nil");
}

bool APMPBHasField(const NANOMessageBase* message, int32_t slot) {
    // This repeats recordFor's check inline so the log can name the message.
    APMPBMessageInfo* info = message != nullptr ? message->messageInfo() : nullptr;
    if (info == nullptr || info->fields == nullptr) {
        APMPBSystemLog(
            "ProtocolBuffer message hasn't been initialized. HasField operation can't be performed. Message name %s",
            message != nullptr ? message->messageID() : "(null)");
        return false;
    }
    if (!slotInRange(message, info, slot)) return false;
    // A repeated slot always counts as present, whatever its item count.
    if (info->types != nullptr && (info->types[slot] & kAPMPBFlagRepeated) != 0) return true;
    // A singular field is present exactly when its cell pointer is set.
    return info->fields[slot] != nullptr;
}

void APMPBClearField(NANOMessageBase* message, int32_t slot) {
    // The editable overload is used, so a decoded record is copied out of its arena before a field
    // is freed.
    APMPBMessageInfo* info = recordFor(message, "ClearField");
    if (info == nullptr) return;
    // The codec's own function refuses a slot the message does not have.
    message->deallocMessageFieldFn()(info, slot);
}

bool APMPBGetBool(const NANOMessageBase* message, int32_t slot) {
    APMPBMessageInfo* info = checkedRecord(message, slot, Kind::Bool, "GetBool");
    // An absent cell reads as false, like the other scalar getters' zero.
    if (info == nullptr || info->fields[slot] == nullptr) return false;
    return *static_cast<const uint8_t*>(info->fields[slot]) != 0;
}

void APMPBSetBoolField(NANOMessageBase* message, int32_t slot, bool value) {
    setScalar(message, slot, Kind::Bool, "SetBool", [&](void** cell) { return APMPBSetBool(cell, value); });
}

int32_t APMPBGetInt32(const NANOMessageBase* message, int32_t slot) {
    APMPBMessageInfo* info = checkedRecord(message, slot, Kind::Int32, "GetInt32");
    if (info == nullptr || info->fields[slot] == nullptr) return 0;
    // The low 32 bits are reinterpreted as signed, so a uint32 slot holding 3000000000 reads as
    // -1294967296.
    return static_cast<int32_t>(static_cast<uint32_t>(cell64(info->fields[slot])));
}

void APMPBSetInt32Field(NANOMessageBase* message, int32_t slot, int32_t value) {
    // A negative value is stored as its 32-bit pattern; -1 becomes 0xFFFFFFFF and reads back as
    // -1.
    setScalar(message, slot, Kind::Int32, "SetInt32",
              [&](void** cell) { return APMPBSetUInt32(cell, static_cast<uint32_t>(value)); });
}

int64_t APMPBGetInt64(const NANOMessageBase* message, int32_t slot) {
    APMPBMessageInfo* info = checkedRecord(message, slot, Kind::Int64, "GetInt64");
    if (info == nullptr || info->fields[slot] == nullptr) return 0;
    // A uint64 slot above INT64_MAX reads as a negative number.
    return static_cast<int64_t>(cell64(info->fields[slot]));
}

void APMPBSetInt64Field(NANOMessageBase* message, int32_t slot, int64_t value) {
    setScalar(message, slot, Kind::Int64, "SetInt64",
              [&](void** cell) { return APMPBSetUInt64(cell, static_cast<uint64_t>(value)); });
}

float APMPBGetFloat(const NANOMessageBase* message, int32_t slot) {
    APMPBMessageInfo* info = checkedRecord(message, slot, Kind::Float, "GetFloat");
    if (info == nullptr || info->fields[slot] == nullptr) return 0.0f;
    return *static_cast<const float*>(info->fields[slot]);
}

void APMPBSetFloatField(NANOMessageBase* message, int32_t slot, float value) {
    setScalar(message, slot, Kind::Float, "SetFloat", [&](void** cell) { return APMPBSetFloat(cell, value); });
}

double APMPBGetDouble(const NANOMessageBase* message, int32_t slot) {
    APMPBMessageInfo* info = checkedRecord(message, slot, Kind::Double, "GetDouble");
    if (info == nullptr || info->fields[slot] == nullptr) return 0.0;
    return *static_cast<const double*>(info->fields[slot]);
}

void APMPBSetDoubleField(NANOMessageBase* message, int32_t slot, double value) {
    setScalar(message, slot, Kind::Double, "SetDouble", [&](void** cell) { return APMPBSetDouble(cell, value); });
}

std::optional<std::string> APMPBGetString(const NANOMessageBase* message, int32_t slot) {
    APMPBMessageInfo* info = checkedRecord(message, slot, Kind::String, "GetString");
    if (info == nullptr) return std::nullopt;
    // An absent cell or bytes that are not well-formed UTF-8 both read as nullopt.
    return textOf(static_cast<const APMPBString*>(info->fields[slot]));
}

void APMPBSetStringField(NANOMessageBase* message, int32_t slot, std::optional<std::string_view> value) {
    // The non-const message makes checkedRecord copy a decoded record out of its arena before the
    // holder is rewritten.
    APMPBMessageInfo* info = checkedRecord(message, slot, Kind::String, "SetString");
    if (info == nullptr) return;
    // Nullopt, or a length that does not fit the holder's 32-bit length, clears the field rather
    // than truncating it.
    if (!value || value->size() > std::numeric_limits<uint32_t>::max()) {
        message->deallocMessageFieldFn()(info, slot);
        return;
    }
    if (!APMPBSetString(&info->fields[slot], reinterpret_cast<const uint8_t*>(value->data()),
                        static_cast<uint32_t>(value->size()))) {
        // A failed store also clears the field, so the slot is left empty.
        message->deallocMessageFieldFn()(info, slot);
    }
}

std::optional<std::vector<uint8_t>> APMPBGetBytes(const NANOMessageBase* message, int32_t slot) {
    APMPBMessageInfo* info = checkedRecord(message, slot, Kind::Bytes, "GetBytes");
    if (info == nullptr) return std::nullopt;
    // Bytes are copied without the UTF-8 check, so a string slot's raw bytes can be read here.
    auto* holder = static_cast<const APMPBString*>(info->fields[slot]);
    if (holder == nullptr || holder->bytes == nullptr) return std::nullopt;
    return std::vector<uint8_t>(holder->bytes, holder->bytes + holder->length);
}

void APMPBSetBytesField(NANOMessageBase* message, int32_t slot, std::optional<std::span<const uint8_t>> value) {
    APMPBMessageInfo* info = checkedRecord(message, slot, Kind::Bytes, "SetBytes");
    if (info == nullptr) return;
    // This follows the same rules as the string setter: nullopt or an oversized length clears, and
    // a failed store clears.
    if (!value || value->size() > std::numeric_limits<uint32_t>::max()) {
        message->deallocMessageFieldFn()(info, slot);
        return;
    }
    if (!APMPBSetString(&info->fields[slot], value->data(), static_cast<uint32_t>(value->size()))) {
        message->deallocMessageFieldFn()(info, slot);
    }
}

std::unique_ptr<NANOMessageBase> APMPBGetMessage(const NANOMessageBase* message, int32_t slot,
                                                 const APMPBMessageClass* messageClass) {
    APMPBMessageInfo* info = checkedRecord(message, slot, Kind::Message, "GetMessage");
    if (info == nullptr) return nullptr;
    auto* nested = static_cast<const APMPBMessageInfo*>(info->fields[slot]);
    // An empty nested slot gives nullptr without a log.
    if (nested == nullptr) return nullptr;
    if (messageClass == nullptr || messageClass->initWithMessageInfo == nullptr) {
        APMPBSystemLog("<ERROR> Provided class doesn't implement initWithMessageInfo: method. Class: %s",
                       messageClass != nullptr ? messageClass->className : "nil");
        return nullptr;
    }
    // Refuses a record of another message type.
    return messageClass->initWithMessageInfo(nested);
}

void APMPBSetMessage(NANOMessageBase* message, int32_t slot, const NANOMessageBase& value) {
    APMPBMessageInfo* info = checkedRecord(message, slot, Kind::Message, "SetMessage");
    if (info == nullptr) return;
    // A record of another message type in this slot would be read with the
    // wrong field table, so it is refused rather than stored.
    if (&value.codec() != message->codec().slots[slot].message) {
        APMPBSystemLog("<Nano/Failure> Message type mismatch. Message: %s, field ID: %d, value: %s", info->name, slot,
                       value.messageID());
        return;
    }
    // A value without a record has nothing to copy; the slot keeps its old content.
    if (value.messageInfo() == nullptr) {
        APMPBSystemLog("ProtocolBuffer message hasn't been initialized. %s can't be performed", "SetMessage");
        return;
    }
    // The old nested record is freed before the copy, so a failed copy leaves the slot empty.
    message->deallocMessageFieldFn()(info, slot);
    APMPBMessageInfo* copy = nullptr;
    if (!value.copyMessageInfoFn()(&copy, value.messageInfo())) {
        // A partial copy is freed through the value's own codec, which matches its layout.
        if (copy != nullptr) value.codec().deallocMessageInfo(copy);
        return;
    }
    info->fields[slot] = copy;
}

std::optional<std::vector<APMPBObject>> APMPBGetRepeated(const NANOMessageBase* message, int32_t slot,
                                                         const APMPBMessageClass* messageClass) {
    APMPBMessageInfo* info = recordFor(message, "GetArray");
    if (info == nullptr || !slotInRange(message, info, slot)) return std::nullopt;
    // A missing type table reads as flags 0, so the slot is reported as not repeated.
    const int32_t flags = info->types != nullptr ? info->types[slot] : 0;
    if ((flags & kAPMPBFlagRepeated) == 0) {
        APMPBSystemLog("<Nano/Failure> Field type isn't REPEATED. Message: %s, field ID: %d", info->name, slot);
        return std::nullopt;
    }
    auto* array = static_cast<const APMPBArray*>(info->fields[slot]);
    // A repeated slot's holder is expected to exist even when it has no items.
    if (array == nullptr) {
        APMPBSystemLog("<ERROR> Repeated field should have been allocated");
        return std::nullopt;
    }
    std::vector<APMPBObject> result;
    // A holder without items gives an empty vector, not nullopt.
    if (array->items == nullptr) return result;
    result.reserve(array->count);
    for (uint32_t i = 0; i < array->count; ++i) {
        const void* item = array->items[i];
        // Null items are skipped, so the result can be shorter than count.
        if (item == nullptr) {
            APMPBSystemLog("<ERROR> Unable to convert NULL data to an ObjC object");
            continue;
        }
        // The first matching flag decides how every item is decoded.
        if (flags & kAPMPBFlagBool) {
            result.emplace_back(rt::Value(*static_cast<const uint8_t*>(item) != 0));
        } else if (flags & kAPMPBFlagInt32) {
            // Int32 values are sign-extended, so 0xFFFFFFFF gives -1.
            result.emplace_back(rt::Value(static_cast<long long>(static_cast<int32_t>(cell64(item)))));
        } else if (flags & kAPMPBFlagUInt32) {
            // UInt32 values are zero-extended, so 0xFFFFFFFF gives 4294967295.
            result.emplace_back(rt::Value(static_cast<long long>(static_cast<uint32_t>(cell64(item)))));
        } else if (flags & (kAPMPBFlagInt64 | kAPMPBFlagUInt64)) {
            // A uint64 above INT64_MAX becomes a negative long long.
            result.emplace_back(rt::Value(static_cast<long long>(cell64(item))));
        } else if (flags & kAPMPBFlagFloat) {
            result.emplace_back(rt::Value(static_cast<double>(*static_cast<const float*>(item))));
        } else if (flags & kAPMPBFlagDouble) {
            result.emplace_back(rt::Value(*static_cast<const double*>(item)));
        } else if (flags & kAPMPBFlagEnum) {
            result.emplace_back(rt::Value(static_cast<long long>(static_cast<int32_t>(cell64(item)))));
        } else if (flags & (kAPMPBFlagString | kAPMPBFlagBytes)) {
            auto* holder = static_cast<const APMPBString*>(item);
            // A holder without bytes is skipped, not turned into an empty value.
            if (holder->bytes == nullptr) continue;
            if (flags & kAPMPBFlagString) {
                // A string item that is not well-formed UTF-8 is dropped without a log.
                if (auto text = textOf(holder)) result.emplace_back(rt::Value(std::move(*text)));
            } else {
                result.emplace_back(rt::Value(rt::Value::Bytes(holder->bytes, holder->bytes + holder->length)));
            }
        } else if (flags & kAPMPBFlagMessage) {
            // Without a usable class, each message item is skipped with its own log.
            if (messageClass == nullptr || messageClass->initWithMessageInfo == nullptr) {
                APMPBSystemLog("<ERROR> Provided class doesn't implement initWithMessageInfo: method. Class: %s",
                               messageClass != nullptr ? messageClass->className : "nil");
                continue;
            }
            std::unique_ptr<NANOMessageBase> element =
                messageClass->initWithMessageInfo(static_cast<const APMPBMessageInfo*>(item));
            // An item the class refuses to wrap is dropped.
            if (element) result.emplace_back(std::shared_ptr<NANOMessageBase>(std::move(element)));
        } else {
            APMPBSystemLog("<ERROR> Unable to convert byte data to an ObjC object. Unknown type. %d", flags);
        }
    }
    return result;
}

namespace {

// Stores one element into a fresh item, or answers false after logging why.
bool storeElement(const NANOMessageBase* message, int32_t slot, int32_t flags, const APMPBObject& element,
                  void** item) {
    const rt::Value* value = valueOf(element);
    auto refuse = [&](const char* expectation) {
        APMPBSystemLog("<ERROR> Invalid object type. %s Type: %s", expectation, APMPBObjectClassName(element).c_str());
        return false;
    };
    if (flags & kAPMPBFlagBool) {
        // Any number is accepted and truncated first, so 0.5 becomes 0 and is stored as false.
        auto number = value ? numberAsInt64(*value) : std::nullopt;
        if (!number) return refuse("Boolean fields expect NSNumber.");
        return APMPBSetBool(item, *number != 0);
    }
    if (flags & (kAPMPBFlagInt32 | kAPMPBFlagUInt32)) {
        auto number = value ? numberAsInt64(*value) : std::nullopt;
        if (!number) return refuse("Int32 fields expect NSNumber.");
        // Only the low 32 bits are kept, so 4294967297 is stored as 1.
        return APMPBSetUInt32(item, static_cast<uint32_t>(*number));
    }
    if (flags & (kAPMPBFlagInt64 | kAPMPBFlagUInt64)) {
        auto number = value ? numberAsInt64(*value) : std::nullopt;
        if (!number) return refuse("Int64 fields expect NSNumber.");
        return APMPBSetUInt64(item, static_cast<uint64_t>(*number));
    }
    if (flags & kAPMPBFlagFloat) {
        auto number = value ? numberAsDouble(*value) : std::nullopt;
        if (!number) return refuse("Float fields expect NSNumber.");
        // The double is narrowed to float, which can lose precision.
        return APMPBSetFloat(item, static_cast<float>(*number));
    }
    if (flags & kAPMPBFlagDouble) {
        auto number = value ? numberAsDouble(*value) : std::nullopt;
        if (!number) return refuse("Double fields expect NSNumber.");
        return APMPBSetDouble(item, *number);
    }
    if (flags & kAPMPBFlagEnum) {
        auto number = value ? numberAsInt64(*value) : std::nullopt;
        if (!number) return refuse("Enum fields expect NSNumber.");
        return APMPBSetUInt32(item, static_cast<uint32_t>(*number));
    }
    if (flags & kAPMPBFlagString) {
        // Only a string value is accepted; a number is not turned into text.
        auto text = value ? value->asString() : std::nullopt;
        if (!text || text->size() > std::numeric_limits<uint32_t>::max()) {
            return refuse("String fields expect NSString.");
        }
        return APMPBSetString(item, reinterpret_cast<const uint8_t*>(text->data()), static_cast<uint32_t>(text->size()));
    }
    if (flags & kAPMPBFlagBytes) {
        const rt::Value::Bytes* bytes = value ? value->asBytes() : nullptr;
        if (bytes == nullptr || bytes->size() > std::numeric_limits<uint32_t>::max()) {
            return refuse("Bytes fields expect NSData.");
        }
        return APMPBSetString(item, bytes->data(), static_cast<uint32_t>(bytes->size()));
    }
    if (flags & kAPMPBFlagMessage) {
        const auto* nested = std::get_if<std::shared_ptr<NANOMessageBase>>(&element);
        // An item of another message type would be encoded with the wrong
        // field table; it is refused like any other wrong element.
        if (nested == nullptr || !*nested || (*nested)->messageInfo() == nullptr ||
            &(*nested)->codec() != message->codec().slots[slot].message) {
            return refuse("Message fields expect NANOMessageBase.");
        }
        APMPBMessageInfo* copy = nullptr;
        // Each item gets its own deep copy, so the array never shares records with the caller's
        // messages.
        if (!(*nested)->copyMessageInfoFn()(&copy, (*nested)->messageInfo())) {
            if (copy != nullptr) (*nested)->codec().deallocMessageInfo(copy);
            return false;
        }
        *item = copy;
        return true;
    }
    // No known type bit is set in the slot's flags.
    APMPBSystemLog("<ERROR> Unable to convert ObjC object to byte data. Unknown type. %d", flags);
    return false;
}

}  // namespace

void APMPBSetRepeated(NANOMessageBase* message, int32_t slot, const std::vector<APMPBObject>* array) {
    // The editable overload copies a decoded record out of its arena before any items are freed or
    // replaced.
    APMPBMessageInfo* info = recordFor(message, "SetArray");
    if (info == nullptr || !slotInRange(message, info, slot)) return;
    const int32_t flags = info->types != nullptr ? info->types[slot] : 0;
    if ((flags & kAPMPBFlagRepeated) == 0) {
        // Writing an item array into a singular slot would corrupt the record,
        // so a slot that is not repeated stops here.
        APMPBSystemLog("<Nano/Failure> Field type isn't REPEATED. Message: %s, field ID: %d", info->name, slot);
        return;
    }
    auto* holder = static_cast<APMPBArray*>(info->fields[slot]);
    if (holder == nullptr) {
        APMPBSystemLog("<ERROR> Repeated field should have been allocated");
        return;
    }
    // The old items are freed first, so a null or empty array leaves the slot with an empty
    // holder.
    message->deallocMessageFieldFn()(info, slot);
    if (array == nullptr || array->empty()) return;
    // More elements than the 32-bit count can hold leaves the slot cleared.
    if (array->size() > std::numeric_limits<uint32_t>::max()) return;
    // The new item array comes from calloc, not from an arena. Its unfilled entries stay null.
    holder->items = static_cast<void**>(std::calloc(array->size(), sizeof(void*)));
    if (holder->items == nullptr) {
        APMPBSystemLog("<ERROR> Unable to set NULL data to an ObjC object");
        return;
    }
    // The count covers the whole array before filling starts, so a failed element clears every
    // entry already stored.
    holder->count = static_cast<uint32_t>(array->size());
    for (size_t i = 0; i < array->size(); ++i) {
        if (!storeElement(message, slot, flags, (*array)[i], &holder->items[i])) {
            message->deallocMessageFieldFn()(info, slot);  // no partial array is kept
            return;
        }
    }
}

// Gives only the nested message elements of a repeated slot. An invalid slot gives an empty
// vector, and non-message values are left out.
std::vector<std::shared_ptr<NANOMessageBase>> APMPBGetRepeatedMessages(const NANOMessageBase* message,
                                                                       std::int32_t slot,
                                                                       const APMPBMessageClass* messageClass) {
    std::vector<std::shared_ptr<NANOMessageBase>> out;
    auto items = APMPBGetRepeated(message, slot, messageClass);
    if (!items) return out;
    for (auto& item : *items) {
        if (auto* nested = std::get_if<std::shared_ptr<NANOMessageBase>>(&item); nested && *nested) {
            out.push_back(*nested);
        }
    }
    return out;
}
