#pragma once

#include <pb.h>

#include <cstddef>
#include <cstdint>

#include "analytics/proto/APMPBMessageInfo.h"

// Routines every message's codec shares: holders, value cells, the nanopb
// callbacks of strings and repeated integers, and encoding into a buffer.
// The setters take the address of a slot (or of an item of a repeated field)
// and answer false when given none or when memory runs out.

// Frees the item array (not the items) and empties the holder.
void APMPBArrayReset(APMPBArray* array);
// Frees the bytes of a string holder; the holder stays.
void APMPBStringDealloc(APMPBString* string);

bool APMPBSetBool(void** slot, bool value);
bool APMPBSetUInt32(void** slot, uint32_t value);  // int32, uint32 and enum slots
bool APMPBSetUInt64(void** slot, uint64_t value);  // int64 and uint64 slots, repeated integer items
bool APMPBSetFloat(void** slot, float value);
bool APMPBSetDouble(void** slot, double value);
// Stores a copy of `length` bytes followed by a NUL byte the length does not
// count. An empty value still gets storage of its own, so a present empty
// string is never mistaken for a missing one.
bool APMPBSetString(void** slot, const uint8_t* bytes, uint32_t length);

// nanopb callbacks. `arg` leads to the slot address (singular strings) or to
// the holder (repeated fields).
bool APMPBDecodeString(pb_istream_t* stream, const pb_field_t* field, void** arg);
bool APMPBDecodeRepeatedString(pb_istream_t* stream, const pb_field_t* field, void** arg);
bool APMPBDecodeRepeatedVarint(pb_istream_t* stream, const pb_field_t* field, void** arg);
bool APMPBEncodeString(pb_ostream_t* stream, const pb_field_t* field, void* const* arg);
bool APMPBEncodeRepeatedString(pb_ostream_t* stream, const pb_field_t* field, void* const* arg);
bool APMPBEncodeRepeatedVarint(pb_ostream_t* stream, const pb_field_t* field, void* const* arg);

// Sizes, allocates and encodes a filled nanopb structure. Answers the length
// and stores the new buffer (freed with free()) where `out` points, or -1
// with NULL stored.
int32_t APMPBEncodeToBuffer(const pb_msgdesc_t* descriptors, const void* structure, uint8_t** out);
