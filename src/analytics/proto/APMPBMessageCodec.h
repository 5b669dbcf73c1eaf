#pragma once

#include <pb.h>

#include <cstddef>
#include <cstdint>

#include "analytics/proto/APMPBMessageInfo.h"

struct APMPBMessageCodec;

// One slot of a message as its codec sees it: where the value lives in the
// nanopb structure and which message it holds.
struct APMPBSlotCodec {
    int32_t flags;                       // the slot's flag word
    uint32_t valueOffset;                // value, callback or embedded structure
    int32_t hasOffset;                   // presence flag, -1 for callbacks
    const APMPBMessageCodec* message;    // the sub-message or item message
    const char* fieldName;               // the schema's name of the field
};

// Everything that differs from message to message. The generated catalogue
// has one per message; the operations below do the rest.
struct APMPBMessageCodec {
    const char* name;
    int32_t fieldCount;
    const int32_t* types;
    const APMPBSlotCodec* slots;
    const pb_msgdesc_t* descriptor;
    size_t structSize;
    bool twoPass;
    APMPBInitMessageInfoFn initMessageInfo;
    APMPBDeallocMessageFieldFn deallocMessageField;
    APMPBDeallocMessageInfoFn deallocMessageInfo;
    APMPBCopyMessageInfoFn copyMessageInfo;
    APMPBDecodeFn decode;
    APMPBEncodeFn encode;
    bool (*decodeRepeated)(pb_istream_t* stream, const pb_field_t* field, void** arg);
    bool (*encodeRepeated)(pb_ostream_t* stream, const pb_field_t* field, void* const* arg);
};

// The nanopb scratch structure the codec keeps on the stack is this large;
// the generated catalogue checks that every message fits.
inline constexpr size_t kAPMPBLargestNanoStruct = 2048;

// The codec operations shared by every message; each message's own functions
// (EventDecode and so on) call these with its table.
bool APMPBCodecInit(const APMPBMessageCodec& codec, APMPBMessageInfo* info);
bool APMPBCodecDeallocField(const APMPBMessageCodec& codec, APMPBMessageInfo* info, int32_t slot);
bool APMPBCodecDeallocInfo(const APMPBMessageCodec& codec, APMPBMessageInfo* info);
bool APMPBCodecCopy(const APMPBMessageCodec& codec, APMPBMessageInfo** destination, const APMPBMessageInfo* source);
bool APMPBCodecDecode(const APMPBMessageCodec& codec, const uint8_t* bytes, size_t length, APMPBMessageInfo* info);
int32_t APMPBCodecEncode(const APMPBMessageCodec& codec, APMPBMessageInfo* info, uint8_t** out);
bool APMPBCodecSetDecoders(const APMPBMessageCodec& codec, APMPBMessageInfo* info, void* structure);
bool APMPBCodecAllocRepeatedArrays(const APMPBMessageCodec& codec, APMPBMessageInfo* info);
bool APMPBCodecFromNanoStruct(const APMPBMessageCodec& codec, const void* structure, APMPBMessageInfo* info);
bool APMPBCodecToNanoStruct(const APMPBMessageCodec& codec, const APMPBMessageInfo* info, void* structure);
bool APMPBCodecDecodeRepeated(const APMPBMessageCodec& codec, pb_istream_t* stream, const pb_field_t* field, void** arg);
bool APMPBCodecEncodeRepeated(const APMPBMessageCodec& codec, pb_ostream_t* stream, const pb_field_t* field,
                              void* const* arg);
