#pragma once

#include <cstddef>
#include <cstdint>

// The in-memory form of every analytics wire message: one slot per field, in
// the message's slot order, each NULL when the field is absent.
struct APMPBMessageInfo {
    void** fields;          // N slot pointers
    const int32_t* types;   // N flag words, read-only, shared by every record of the message
    const char* name;       // the message name, e.g. "AppProperty"
    // Scratch space of the encoder: the size of this record's encoding, worked
    // out once before the record is written inside its parent, so that a
    // nested message is encoded once however deep it sits.
    uint32_t encodedSize;
};

// What a present string or bytes slot points to. Readers go by `length`:
// the bytes are not terminated when they come from decoding.
struct APMPBString {
    uint32_t reserved;  // always 0
    uint32_t length;
    uint8_t* bytes;
};

// What every repeated slot points to, from the record's creation to its
// destruction. Items are records, string holders or 64-bit cells.
struct APMPBArray {
    uint32_t cursor;
    uint32_t count;
    void** items;
};

// Flag word bits: exactly one of singular and repeated, and one kind.
enum : int32_t {
    kAPMPBFlagSingular = 0x0002,
    kAPMPBFlagRepeated = 0x0008,
    kAPMPBFlagBool = 0x0020,
    kAPMPBFlagEnum = 0x0040,
    kAPMPBFlagInt32 = 0x0080,
    kAPMPBFlagUInt32 = 0x0100,
    kAPMPBFlagInt64 = 0x0200,
    kAPMPBFlagUInt64 = 0x0400,
    kAPMPBFlagFloat = 0x0800,
    kAPMPBFlagDouble = 0x1000,
    kAPMPBFlagString = 0x2000,
    kAPMPBFlagMessage = 0x4000,
    kAPMPBFlagBytes = 0x8000,
};

// The longest string or bytes value a decoder accepts.
inline constexpr size_t kAPMPBMaxStringLength = 1048576;

// Messages that contain themselves (event parameters, script nodes) are
// decoded, copied and encoded by recursion, one level per nested repeated
// message. Deeper input is refused instead of exhausting the stack.
inline constexpr int kAPMPBMaxNestingDepth = 64;

using APMPBInitMessageInfoFn = bool (*)(APMPBMessageInfo* info);
using APMPBDeallocMessageFieldFn = bool (*)(APMPBMessageInfo* info, int32_t slot);
using APMPBDeallocMessageInfoFn = bool (*)(APMPBMessageInfo* info);
using APMPBCopyMessageInfoFn = bool (*)(APMPBMessageInfo** destination, const APMPBMessageInfo* source);
using APMPBDecodeFn = bool (*)(const uint8_t* bytes, size_t length, APMPBMessageInfo* info);
using APMPBEncodeFn = int32_t (*)(APMPBMessageInfo* info, uint8_t** out);
