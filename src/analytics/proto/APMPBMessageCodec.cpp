#include "analytics/proto/APMPBMessageCodec.h"

#include <pb_decode.h>
#include <pb_encode.h>

#include <cstdlib>
#include <cstring>
#include <limits>

#include "analytics/proto/APMPBArena.h"
#include "analytics/proto/APMPBLog.h"
#include "analytics/proto/APMPBRoutines.h"

namespace {

constexpr int32_t kKindMask = ~(kAPMPBFlagSingular | kAPMPBFlagRepeated);

int32_t kindOf(const APMPBSlotCodec& slot) { return slot.flags & kKindMask; }
bool isRepeated(const APMPBSlotCodec& slot) { return (slot.flags & kAPMPBFlagRepeated) != 0; }
bool isText(int32_t kind) { return kind == kAPMPBFlagString || kind == kAPMPBFlagBytes; }

// The nanopb structure of any message, zeroed for the message at hand.
struct alignas(std::max_align_t) NanoStruct {
    unsigned char bytes[kAPMPBLargestNanoStruct];
    explicit NanoStruct(const APMPBMessageCodec& codec) { std::memset(bytes, 0, codec.structSize); }
};

// How many repeated messages deep the decoder is on this thread: a message
// decoded for a repeated item sits one level below the one it belongs to.
thread_local int tDecodeLevel = 0;

class DecodeLevelScope {
public:
    explicit DecodeLevelScope(int level) : saved_(tDecodeLevel) { tDecodeLevel = level; }
    ~DecodeLevelScope() { tDecodeLevel = saved_; }

private:
    int saved_;
};

template <typename T>
T readAt(const void* base, uint32_t offset) {
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(base) + offset, sizeof(T));
    return value;
}

template <typename T>
void writeAt(void* base, uint32_t offset, T value) {
    std::memcpy(static_cast<unsigned char*>(base) + offset, &value, sizeof(T));
}

bool hasFlag(const void* base, const APMPBSlotCodec& slot) {
    return slot.hasOffset >= 0 && readAt<bool>(base, static_cast<uint32_t>(slot.hasOffset));
}

void setHasFlag(void* base, const APMPBSlotCodec& slot) {
    if (slot.hasOffset >= 0) writeAt<bool>(base, static_cast<uint32_t>(slot.hasOffset), true);
}

pb_callback_t* callbackAt(void* base, const APMPBSlotCodec& slot) {
    return reinterpret_cast<pb_callback_t*>(static_cast<unsigned char*>(base) + slot.valueOffset);
}

uint64_t cell64(const void* cell) { return *static_cast<const uint64_t*>(cell); }
uint32_t cell32(const void* cell) { return static_cast<uint32_t>(cell64(cell)); }

// Frees what one slot holds. A repeated slot keeps its (emptied) holder.
void freeSlotValue(const APMPBSlotCodec& slot, void*& value) {
    int32_t kind = kindOf(slot);
    if (!isRepeated(slot)) {
        if (value != nullptr) {
            if (isText(kind)) {
                APMPBStringDealloc(static_cast<APMPBString*>(value));
                APMPBRelease(value);
            } else if (kind == kAPMPBFlagMessage) {
                slot.message->deallocMessageInfo(static_cast<APMPBMessageInfo*>(value));
            } else {
                APMPBRelease(value);
            }
        }
        value = nullptr;
        return;
    }
    auto* array = static_cast<APMPBArray*>(value);
    if (array == nullptr) return;
    if (array->items != nullptr) {
        for (uint32_t i = 0; i < array->count; ++i) {
            void* item = array->items[i];
            if (item == nullptr) continue;  // left empty by a decode that failed midway
            if (kind == kAPMPBFlagMessage) {
                slot.message->deallocMessageInfo(static_cast<APMPBMessageInfo*>(item));
            } else if (isText(kind)) {
                APMPBStringDealloc(static_cast<APMPBString*>(item));
                APMPBRelease(item);
            } else {
                APMPBRelease(item);
            }
        }
    }
    APMPBArrayReset(array);
}

bool copyRecord(const APMPBMessageCodec& codec, APMPBMessageInfo** destination, const APMPBMessageInfo* source,
                int level);

bool copyString(void** destination, const void* source) {
    auto* holder = static_cast<const APMPBString*>(source);
    if (holder->bytes == nullptr && holder->length > 0) return false;
    return APMPBSetString(destination, holder->bytes, holder->length);
}

bool copyScalar(int32_t kind, void** destination, const void* cell) {
    switch (kind) {
        case kAPMPBFlagBool:
            return APMPBSetBool(destination, cell32(cell) != 0);
        case kAPMPBFlagEnum:
        case kAPMPBFlagInt32:
        case kAPMPBFlagUInt32:
            return APMPBSetUInt32(destination, cell32(cell));
        case kAPMPBFlagInt64:
        case kAPMPBFlagUInt64:
            return APMPBSetUInt64(destination, cell64(cell));
        case kAPMPBFlagFloat:
            return APMPBSetFloat(destination, *static_cast<const float*>(cell));
        case kAPMPBFlagDouble:
            return APMPBSetDouble(destination, *static_cast<const double*>(cell));
        default:
            return false;
    }
}

bool copyRecord(const APMPBMessageCodec& codec, APMPBMessageInfo** destination, const APMPBMessageInfo* source,
                int level) {
    if (destination == nullptr || source == nullptr) return false;
    if (level > kAPMPBMaxNestingDepth) {
        APMPBPrintf("<ERROR> %s: Cannot copy messages nested deeper than %d levels\n", codec.name,
                    kAPMPBMaxNestingDepth);
        return false;
    }
    if (*destination != nullptr) {
        codec.deallocMessageInfo(*destination);
        *destination = nullptr;
    }
    auto* record = static_cast<APMPBMessageInfo*>(APMPBAllocate(1, sizeof(APMPBMessageInfo)));
    if (record == nullptr) return false;
    *destination = record;
    if (!APMPBCodecInit(codec, record)) return false;
    if (source->fields == nullptr) return true;
    for (int32_t i = 0; i < codec.fieldCount; ++i) {
        const APMPBSlotCodec& slot = codec.slots[i];
        const void* value = source->fields[i];
        if (value == nullptr) continue;
        int32_t kind = kindOf(slot);
        void** target = &record->fields[i];
        if (!isRepeated(slot)) {
            bool ok = kind == kAPMPBFlagMessage
                          ? copyRecord(*slot.message, reinterpret_cast<APMPBMessageInfo**>(target),
                                       static_cast<const APMPBMessageInfo*>(value), level)
                      : isText(kind) ? copyString(target, value)
                                     : copyScalar(kind, target, value);
            if (!ok) return false;
            continue;
        }
        auto* from = static_cast<const APMPBArray*>(value);
        if (from->count == 0 || from->items == nullptr) continue;
        auto* to = static_cast<APMPBArray*>(*target);
        to->items = static_cast<void**>(APMPBAllocate(from->count, sizeof(void*)));
        if (to->items == nullptr) return false;
        to->count = from->count;
        to->cursor = 0;
        for (uint32_t j = 0; j < from->count; ++j) {
            const void* item = from->items[j];
            if (item == nullptr) continue;
            bool ok = kind == kAPMPBFlagMessage
                          ? copyRecord(*slot.message, reinterpret_cast<APMPBMessageInfo**>(&to->items[j]),
                                       static_cast<const APMPBMessageInfo*>(item), level + 1)
                      : isText(kind) ? copyString(&to->items[j], item)
                                     : APMPBSetUInt64(&to->items[j], cell64(item));
            if (!ok) return false;
        }
    }
    return true;
}

bool encodedSizeOf(const APMPBMessageCodec& codec, const APMPBMessageInfo* info, uint32_t* size) {
    NanoStruct structure(codec);
    if (!APMPBCodecToNanoStruct(codec, info, structure.bytes)) return false;
    pb_ostream_t sizing = PB_OSTREAM_SIZING;
    if (!pb_encode(&sizing, codec.descriptor, structure.bytes)) return false;
    if (sizing.bytes_written > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
    *size = static_cast<uint32_t>(sizing.bytes_written);
    return true;
}

// Works out, bottom-up and once, the encoded size of every repeated message
// item, so that writing a message never encodes its children twice.
bool prepareSizes(const APMPBMessageCodec& codec, APMPBMessageInfo* info, int level) {
    if (level > kAPMPBMaxNestingDepth) {
        APMPBPrintf("<ERROR> %s Encoder: messages nested deeper than %d levels\n", codec.name,
                    kAPMPBMaxNestingDepth);
        return false;
    }
    if (info->fields == nullptr) return true;
    for (int32_t i = 0; i < codec.fieldCount; ++i) {
        const APMPBSlotCodec& slot = codec.slots[i];
        if (kindOf(slot) != kAPMPBFlagMessage || info->fields[i] == nullptr) continue;
        if (!isRepeated(slot)) {
            if (!prepareSizes(*slot.message, static_cast<APMPBMessageInfo*>(info->fields[i]), level)) return false;
            continue;
        }
        auto* array = static_cast<APMPBArray*>(info->fields[i]);
        if (array->items == nullptr) continue;
        for (uint32_t j = 0; j < array->count; ++j) {
            auto* item = static_cast<APMPBMessageInfo*>(array->items[j]);
            if (item == nullptr) continue;
            if (!prepareSizes(*slot.message, item, level + 1)) return false;
            if (!encodedSizeOf(*slot.message, item, &item->encodedSize)) return false;
        }
    }
    return true;
}

}  // namespace

bool APMPBCodecInit(const APMPBMessageCodec& codec, APMPBMessageInfo* info) {
    if (info == nullptr) return false;
    info->name = codec.name;
    info->types = codec.types;
    info->encodedSize = 0;
    info->fields = static_cast<void**>(APMPBAllocate(static_cast<size_t>(codec.fieldCount), sizeof(void*)));
    if (info->fields == nullptr) return false;
    for (int32_t i = 0; i < codec.fieldCount; ++i) {
        if (!isRepeated(codec.slots[i])) continue;
        info->fields[i] = APMPBAllocate(1, sizeof(APMPBArray));
        if (info->fields[i] == nullptr) return false;
    }
    return true;
}

bool APMPBCodecDeallocField(const APMPBMessageCodec& codec, APMPBMessageInfo* info, int32_t slot) {
    if (info == nullptr) return false;
    if (slot < 0 || slot >= codec.fieldCount) {
        APMPBPrintf("<ERROR> %s: Cannot deallocate field %d: Unknown field\n", codec.name, slot);
        return false;
    }
    if (info->fields == nullptr) return true;
    freeSlotValue(codec.slots[slot], info->fields[slot]);
    return true;
}

bool APMPBCodecDeallocInfo(const APMPBMessageCodec& codec, APMPBMessageInfo* info) {
    if (info == nullptr) return false;
    if (info->fields != nullptr) {
        for (int32_t i = 0; i < codec.fieldCount; ++i) {
            freeSlotValue(codec.slots[i], info->fields[i]);
            if (isRepeated(codec.slots[i])) APMPBRelease(info->fields[i]);
        }
        APMPBRelease(info->fields);
    }
    APMPBRelease(info);
    return true;
}

bool APMPBCodecCopy(const APMPBMessageCodec& codec, APMPBMessageInfo** destination, const APMPBMessageInfo* source) {
    return copyRecord(codec, destination, source, 1);
}

bool APMPBCodecSetDecoders(const APMPBMessageCodec& codec, APMPBMessageInfo* info, void* structure) {
    if (info == nullptr || structure == nullptr || info->fields == nullptr) return false;
    for (int32_t i = 0; i < codec.fieldCount; ++i) {
        const APMPBSlotCodec& slot = codec.slots[i];
        int32_t kind = kindOf(slot);
        void** field = &info->fields[i];
        if (isRepeated(slot)) {
            // Emptied before decoding; items a caller left behind are freed
            // rather than lost.
            freeSlotValue(slot, *field);
            pb_callback_t* callback = callbackAt(structure, slot);
            callback->funcs.decode = kind == kAPMPBFlagMessage ? slot.message->decodeRepeated
                                     : isText(kind)            ? APMPBDecodeRepeatedString
                                                               : APMPBDecodeRepeatedVarint;
            callback->arg = *field;
        } else if (isText(kind)) {
            pb_callback_t* callback = callbackAt(structure, slot);
            callback->funcs.decode = APMPBDecodeString;
            callback->arg = field;
        } else if (kind == kAPMPBFlagMessage) {
            freeSlotValue(slot, *field);
            auto* record = static_cast<APMPBMessageInfo*>(APMPBAllocate(1, sizeof(APMPBMessageInfo)));
            if (record == nullptr) return false;
            if (!slot.message->initMessageInfo(record)) {
                slot.message->deallocMessageInfo(record);
                return false;
            }
            *field = record;
            void* embedded = static_cast<unsigned char*>(structure) + slot.valueOffset;
            if (!APMPBCodecSetDecoders(*slot.message, record, embedded)) return false;
        }
    }
    return true;
}

bool APMPBCodecAllocRepeatedArrays(const APMPBMessageCodec& codec, APMPBMessageInfo* info) {
    if (info == nullptr || info->fields == nullptr) return false;
    for (int32_t i = 0; i < codec.fieldCount; ++i) {
        const APMPBSlotCodec& slot = codec.slots[i];
        if (!isRepeated(slot)) continue;
        auto* array = static_cast<APMPBArray*>(info->fields[i]);
        if (array == nullptr) {
            APMPBPrintf("<ERROR> Cannot allocate %s arrays. Missing params field (%s)\n", codec.name, slot.fieldName);
            return false;
        }
        if (array->count > 0 && array->items == nullptr) {
            array->items = static_cast<void**>(APMPBAllocate(array->count, sizeof(void*)));
            if (array->items == nullptr) return false;
        }
        array->cursor = 0;
    }
    for (int32_t i = 0; i < codec.fieldCount; ++i) {
        const APMPBSlotCodec& slot = codec.slots[i];
        if (isRepeated(slot) || kindOf(slot) != kAPMPBFlagMessage || !slot.message->twoPass) continue;
        auto* record = static_cast<APMPBMessageInfo*>(info->fields[i]);
        if (record != nullptr && !APMPBCodecAllocRepeatedArrays(*slot.message, record)) return false;
    }
    return true;
}

bool APMPBCodecFromNanoStruct(const APMPBMessageCodec& codec, const void* structure, APMPBMessageInfo* info) {
    if (info == nullptr || structure == nullptr || info->fields == nullptr) return false;
    for (int32_t i = 0; i < codec.fieldCount; ++i) {
        const APMPBSlotCodec& slot = codec.slots[i];
        int32_t kind = kindOf(slot);
        if (isRepeated(slot) || isText(kind)) continue;
        void** field = &info->fields[i];
        if (kind == kAPMPBFlagMessage) {
            auto* record = static_cast<APMPBMessageInfo*>(*field);
            if (record == nullptr) continue;
            if (hasFlag(structure, slot)) {
                const void* embedded = static_cast<const unsigned char*>(structure) + slot.valueOffset;
                if (!APMPBCodecFromNanoStruct(*slot.message, embedded, record)) return false;
            } else {
                // Prepared for decoding but absent from the input.
                slot.message->deallocMessageInfo(record);
                *field = nullptr;
            }
            continue;
        }
        if (!hasFlag(structure, slot)) continue;  // absent stays absent, defaults included
        bool ok = true;
        switch (kind) {
            case kAPMPBFlagBool:
                ok = APMPBSetBool(field, readAt<bool>(structure, slot.valueOffset));
                break;
            case kAPMPBFlagInt32:
                ok = APMPBSetUInt32(field, static_cast<uint32_t>(readAt<int32_t>(structure, slot.valueOffset)));
                break;
            case kAPMPBFlagEnum:
            case kAPMPBFlagUInt32:
                ok = APMPBSetUInt32(field, readAt<uint32_t>(structure, slot.valueOffset));
                break;
            case kAPMPBFlagInt64:
                ok = APMPBSetUInt64(field, static_cast<uint64_t>(readAt<int64_t>(structure, slot.valueOffset)));
                break;
            case kAPMPBFlagUInt64:
                ok = APMPBSetUInt64(field, readAt<uint64_t>(structure, slot.valueOffset));
                break;
            case kAPMPBFlagFloat:
                ok = APMPBSetFloat(field, readAt<float>(structure, slot.valueOffset));
                break;
            case kAPMPBFlagDouble:
                ok = APMPBSetDouble(field, readAt<double>(structure, slot.valueOffset));
                break;
            default:
                break;
        }
        if (!ok) return false;
    }
    return true;
}

bool APMPBCodecToNanoStruct(const APMPBMessageCodec& codec, const APMPBMessageInfo* info, void* structure) {
    if (info == nullptr || structure == nullptr || info->fields == nullptr) return false;
    for (int32_t i = 0; i < codec.fieldCount; ++i) {
        const APMPBSlotCodec& slot = codec.slots[i];
        int32_t kind = kindOf(slot);
        void* value = info->fields[i];
        if (isRepeated(slot)) {
            auto* array = static_cast<APMPBArray*>(value);
            if (array == nullptr) {
                APMPBPrintf("<ERROR> %s Encoder: '%s' should have been allocated\n", codec.name, slot.fieldName);
                return false;
            }
            if (array->count == 0) continue;  // an empty repeated field is not written
            pb_callback_t* callback = callbackAt(structure, slot);
            callback->funcs.encode = kind == kAPMPBFlagMessage ? slot.message->encodeRepeated
                                     : isText(kind)            ? APMPBEncodeRepeatedString
                                                               : APMPBEncodeRepeatedVarint;
            callback->arg = array;
            continue;
        }
        if (value == nullptr) continue;
        if (isText(kind)) {
            pb_callback_t* callback = callbackAt(structure, slot);
            callback->funcs.encode = APMPBEncodeString;
            callback->arg = value;
            continue;
        }
        setHasFlag(structure, slot);
        switch (kind) {
            case kAPMPBFlagMessage: {
                void* embedded = static_cast<unsigned char*>(structure) + slot.valueOffset;
                if (!APMPBCodecToNanoStruct(*slot.message, static_cast<const APMPBMessageInfo*>(value), embedded)) {
                    return false;
                }
                break;
            }
            case kAPMPBFlagBool:
                writeAt<bool>(structure, slot.valueOffset, cell32(value) != 0);
                break;
            case kAPMPBFlagInt32:
                writeAt<int32_t>(structure, slot.valueOffset, static_cast<int32_t>(cell32(value)));
                break;
            case kAPMPBFlagEnum:
            case kAPMPBFlagUInt32:
                writeAt<uint32_t>(structure, slot.valueOffset, cell32(value));
                break;
            case kAPMPBFlagInt64:
                writeAt<int64_t>(structure, slot.valueOffset, static_cast<int64_t>(cell64(value)));
                break;
            case kAPMPBFlagUInt64:
                writeAt<uint64_t>(structure, slot.valueOffset, cell64(value));
                break;
            case kAPMPBFlagFloat:
                writeAt<float>(structure, slot.valueOffset, *static_cast<const float*>(value));
                break;
            case kAPMPBFlagDouble:
                writeAt<double>(structure, slot.valueOffset, *static_cast<const double*>(value));
                break;
            default:
                break;
        }
    }
    return true;
}

namespace {

// Whether the first pass of a two-pass decode counted any repeated item, in
// the record or in the singular messages embedded in it. Without one, the
// first pass already stored everything and the second is skipped.
bool countedRepeatedItems(const APMPBMessageCodec& codec, const APMPBMessageInfo* info) {
    for (int32_t i = 0; i < codec.fieldCount; ++i) {
        const APMPBSlotCodec& slot = codec.slots[i];
        const void* value = info->fields[i];
        if (value == nullptr) continue;
        if (isRepeated(slot)) {
            if (static_cast<const APMPBArray*>(value)->count > 0) return true;
        } else if (kindOf(slot) == kAPMPBFlagMessage && slot.message->twoPass &&
                   countedRepeatedItems(*slot.message, static_cast<const APMPBMessageInfo*>(value))) {
            return true;
        }
    }
    return false;
}

// Decodes one message from `stream`, which holds exactly its bytes (a buffer,
// or the part of the parent's buffer a nested message occupies), leaving it
// read to its end. A message of two passes reads the same bytes twice from
// copies of the stream: buffer streams keep their place in the stream itself.
bool decodeFromStream(const APMPBMessageCodec& codec, pb_istream_t* stream, APMPBMessageInfo* info) {
    int level = tDecodeLevel + 1;
    if (level > kAPMPBMaxNestingDepth) {
        APMPBPrintf("<ERROR> %s decoder failed: Messages nested deeper than %d levels\n", codec.name,
                    kAPMPBMaxNestingDepth);
        return false;
    }
    DecodeLevelScope scope(level);
    NanoStruct structure(codec);
    if (!APMPBCodecSetDecoders(codec, info, structure.bytes)) {
        APMPBPrintf("<ERROR> %s decoder failed: Unable to set decoders\n", codec.name);
        return false;
    }
    const pb_istream_t start = *stream;
    // The structure starts zeroed, which is every field's default unless the
    // schema names another; nanopb then need not walk it to set defaults.
    const unsigned int flags = codec.descriptor->default_value == nullptr ? PB_DECODE_NOINIT : 0;
    if (!pb_decode_ex(stream, codec.descriptor, structure.bytes, flags)) {
        APMPBPrintf("<ERROR> %s decoder failed: %s\n", codec.name, PB_GET_ERROR(stream));
        return false;
    }
    if (codec.twoPass && countedRepeatedItems(codec, info)) {
        // The first pass counted the items of every repeated field; now each
        // item array is allocated once at its exact size and filled.
        if (!APMPBCodecAllocRepeatedArrays(codec, info)) {
            APMPBPrintf("<ERROR> %s decoder failed: Unable to allocate arrays\n", codec.name);
            return false;
        }
        *stream = start;
        if (!pb_decode_ex(stream, codec.descriptor, structure.bytes, flags)) {
            APMPBPrintf("<ERROR> %s decoder failed: %s\n", codec.name, PB_GET_ERROR(stream));
            return false;
        }
    }
    return APMPBCodecFromNanoStruct(codec, structure.bytes, info);
}

}  // namespace

bool APMPBCodecDecode(const APMPBMessageCodec& codec, const uint8_t* bytes, size_t length, APMPBMessageInfo* info) {
    if (info == nullptr) {
        APMPBPrintf("<ERROR> %s decoder failed: message_info is NULL\n", codec.name);
        return false;
    }
    pb_istream_t stream = pb_istream_from_buffer(bytes, length);
    return decodeFromStream(codec, &stream, info);
}

int32_t APMPBCodecEncode(const APMPBMessageCodec& codec, APMPBMessageInfo* info, uint8_t** out) {
    if (out == nullptr) return -1;
    *out = nullptr;
    if (info == nullptr) return -1;
    if (!prepareSizes(codec, info, 1)) return -1;
    NanoStruct structure(codec);
    if (!APMPBCodecToNanoStruct(codec, info, structure.bytes)) return -1;
    return APMPBEncodeToBuffer(codec.descriptor, structure.bytes, out);
}

bool APMPBCodecDecodeRepeated(const APMPBMessageCodec& codec, pb_istream_t* stream, const pb_field_t* field,
                              void** arg) {
    auto* array = arg != nullptr ? static_cast<APMPBArray*>(*arg) : nullptr;
    if (array == nullptr) {
        APMPBPrintf("<ERROR> %s decoder failed: Invalid arg parameter\n", codec.name);
        return false;
    }
    if (array->items == nullptr) {
        if (!pb_read(stream, nullptr, stream->bytes_left)) {
            APMPBPrintf("<ERROR> %s decoder failed: %s\n", codec.name, PB_GET_ERROR(stream));
            return false;
        }
        if (array->count == std::numeric_limits<uint32_t>::max()) return false;
        array->count++;
        return true;
    }
    if (array->cursor >= array->count) return false;
    auto* record = static_cast<APMPBMessageInfo*>(APMPBAllocate(1, sizeof(APMPBMessageInfo)));
    if (record == nullptr) return false;
    array->items[array->cursor] = record;
    if (!codec.initMessageInfo(record)) {
        codec.deallocMessageInfo(record);
        array->items[array->cursor] = nullptr;
        APMPBPrintf("<ERROR> %s decoder failed: Unable to initialize MessageInfo\n", codec.name);
        return false;
    }
    // The item is decoded where it lies in the parent's bytes: the stream
    // nanopb hands over is limited to it.
    if (!decodeFromStream(codec, stream, record)) {
        // The partly filled item stays in the array and is freed with it.
        APMPBPrintf("<ERROR> %s decoder failed: Unable to decode repeated %s\n", codec.name, codec.name);
        return false;
    }
    array->cursor++;
    return true;
}

bool APMPBCodecEncodeRepeated(const APMPBMessageCodec& codec, pb_ostream_t* stream, const pb_field_t* field,
                              void* const* arg) {
    auto* array = arg != nullptr ? static_cast<const APMPBArray*>(*arg) : nullptr;
    if (array == nullptr) return false;
    if (array->count == 0) return true;
    if (array->items == nullptr) return false;
    const bool sizing = stream->callback == nullptr;
    for (uint32_t i = 0; i < array->count; ++i) {
        auto* item = static_cast<const APMPBMessageInfo*>(array->items[i]);
        if (item == nullptr) return false;
        if (!pb_encode_tag_for_field(stream, field) || !pb_encode_varint(stream, item->encodedSize)) return false;
        if (sizing) {
            // The size was worked out before writing began.
            if (!pb_write(stream, nullptr, item->encodedSize)) return false;
            continue;
        }
        NanoStruct structure(codec);
        if (!APMPBCodecToNanoStruct(codec, item, structure.bytes)) return false;
        size_t before = stream->bytes_written;
        if (!pb_encode(stream, codec.descriptor, structure.bytes)) return false;
        if (stream->bytes_written - before != item->encodedSize) PB_RETURN_ERROR(stream, "submessage size changed");
    }
    return true;
}
