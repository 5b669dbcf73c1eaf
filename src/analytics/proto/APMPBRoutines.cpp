/*
 * Shared helpers for the slots of message records. Setters allocate a value cell or string holder
 * the first time a slot is set and overwrite it after that. The repeated-field decoders run in two
 * passes: while an array has no items they only count elements, and once items exist they fill
 * them in order at the cursor. The encoders write one tag per element. APMPBEncodeToBuffer sizes a
 * nanopb structure, then encodes it into a buffer of exactly that size.
 */
#include "analytics/proto/APMPBRoutines.h"

#include <pb_decode.h>
#include <pb_encode.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "analytics/proto/APMPBArena.h"
#include "analytics/proto/APMPBLog.h"

namespace {

// Cell width comes from the type. For example, uint32_t gets an 8-byte cell, float a 4-byte cell
// and double an 8-byte cell. A cell that already exists is reused as it is, so it must have been
// allocated for the same kind.
template <typename Cell>
bool setCell(void** slot, Cell value, const char* nullMessage) {
    if (slot == nullptr) {
        APMPBPrintf("%s\n", nullMessage);
        return false;
    }
    // Only an empty slot gets a new cell. A later set writes into the same storage, so pointers
    // held to the cell stay valid.
    if (*slot == nullptr) {
        // Integer cells are 64 bits wide whatever the field's width, so that
        // readers of every integer kind find the value in the same place.
        constexpr size_t width = sizeof(Cell) < sizeof(uint64_t) && !std::is_same_v<Cell, float> ? sizeof(uint64_t)
                                                                                                 : sizeof(Cell);
        *slot = APMPBAllocate(1, width);
        if (*slot == nullptr) return false;
    }
    if constexpr (std::is_same_v<Cell, uint32_t>) {
        *static_cast<uint64_t*>(*slot) = value;  // upper half 0, also for negative int32 values
    } else {
        std::memcpy(*slot, &value, sizeof(Cell));
    }
    return true;
}

}  // namespace

void APMPBArrayReset(APMPBArray* array) {
    if (array == nullptr) {
        APMPBPrintf("<ERROR> Unable to initialize the array. Array pointer is NULL\n");
        return;
    }
    // Zeroing the cursor and count with items NULL puts the holder back into the counting state
    // that the first decode pass expects.
    APMPBRelease(array->items);
    array->items = nullptr;
    array->cursor = 0;
    array->count = 0;
}

void APMPBStringDealloc(APMPBString* string) {
    if (string == nullptr) {
        APMPBPrintf("<ERROR> Unable to dealloc string field. String struct is NULL\n");
        return;
    }
    APMPBRelease(string->bytes);
    string->bytes = nullptr;
    string->length = 0;
}

bool APMPBSetBool(void** slot, bool value) {
    // A bool goes through the 32-bit path, so the cell holds exactly 0 or 1 in its 64 bits.
    return setCell<uint32_t>(slot, value ? 1u : 0u, "<ERROR> Unable to set bool. Destination pointer is NULL");
}

bool APMPBSetUInt32(void** slot, uint32_t value) {
    return setCell<uint32_t>(slot, value, "<ERROR> Unable to set uint32. Destination pointer is NULL");
}

bool APMPBSetUInt64(void** slot, uint64_t value) {
    return setCell<uint64_t>(slot, value, "<ERROR> Unable to set uint64. Destination pointer is NULL");
}

bool APMPBSetFloat(void** slot, float value) {
    return setCell<float>(slot, value, "<ERROR> Unable to set float. Destination pointer is NULL");
}

bool APMPBSetDouble(void** slot, double value) {
    return setCell<double>(slot, value, "<ERROR> Unable to set double. Destination pointer is NULL");
}

bool APMPBSetString(void** slot, const uint8_t* bytes, uint32_t length) {
    if (slot == nullptr) {
        APMPBPrintf("<ERROR> Unable to set string. Destination array is NULL\n");
        return false;
    }
    // NULL bytes are accepted only with length 0, which stores a present empty string.
    if (length > 0 && bytes == nullptr) return false;
    auto* holder = static_cast<APMPBString*>(*slot);
    if (holder == nullptr) {
        holder = static_cast<APMPBString*>(APMPBAllocate(1, sizeof(APMPBString)));
        if (holder == nullptr) return false;
        *slot = holder;
    }
    // The new copy is made before the old bytes are released, so a failed allocation leaves the
    // previous value in place.
    auto* copy = static_cast<uint8_t*>(APMPBAllocate(static_cast<size_t>(length) + 1, 1));
    if (copy == nullptr) return false;
    if (length > 0) std::memcpy(copy, bytes, length);
    copy[length] = 0;
    APMPBRelease(holder->bytes);
    holder->bytes = copy;
    holder->length = length;
    return true;
}

bool APMPBDecodeString(pb_istream_t* stream, const pb_field_t* field, void** arg) {
    // Here arg leads to the address of the slot itself, not to its content.
    if (arg == nullptr || *arg == nullptr) return false;
    auto** slot = static_cast<void**>(*arg);
    if (auto* existing = static_cast<APMPBString*>(*slot)) {
        // A string that occurs again keeps its first value; the second pass
        // of a two-pass decode lands here for every string it stored before.
        if (existing->bytes != nullptr) return pb_read(stream, nullptr, stream->bytes_left);
        APMPBPrintf("<ERROR> String decoder failed: string data is NULL\n");
        return false;
    }
    auto* holder = static_cast<APMPBString*>(APMPBAllocate(1, sizeof(APMPBString)));
    if (holder == nullptr) return false;
    *slot = holder;
    // Inside a string callback the stream is limited to this field, so bytes_left is the value's
    // length.
    size_t length = stream->bytes_left;
    // The limit is inclusive: a value of 1048576 bytes is accepted and one of 1048577 is refused.
    if (length > kAPMPBMaxStringLength) {
        APMPBPrintf("Unable to process proto stream. Buffer is too big. %zu > %d", length,
                    static_cast<int>(kAPMPBMaxStringLength));
        return false;
    }
    // One byte more than the value, so an empty value has storage too.
    holder->bytes = static_cast<uint8_t*>(APMPBAllocate(length + 1, 1));
    if (holder->bytes == nullptr) return false;
    if (!pb_read(stream, holder->bytes, length)) {
        APMPBRelease(holder->bytes);
        holder->bytes = nullptr;
        return false;
    }
    holder->length = static_cast<uint32_t>(length);
    return true;
}

bool APMPBDecodeRepeatedString(pb_istream_t* stream, const pb_field_t* field, void** arg) {
    auto* array = arg != nullptr ? static_cast<APMPBArray*>(*arg) : nullptr;
    if (array == nullptr) return false;
    // Counting pass: the bytes are skipped and only the count grows. The check stops the count
    // from wrapping past 2^32-1.
    if (array->items == nullptr) {
        if (!pb_read(stream, nullptr, stream->bytes_left)) return false;
        if (array->count == std::numeric_limits<uint32_t>::max()) return false;
        array->count++;
        return true;
    }
    // The second pass never sees more elements than the first counted; a
    // mismatch means the input changed underneath and is refused.
    if (array->cursor >= array->count) return false;
    // Passing the address of the item lets APMPBDecodeString store its new holder directly into
    // items[cursor].
    void* itemSlot = &array->items[array->cursor++];
    return APMPBDecodeString(stream, field, &itemSlot);
}

bool APMPBDecodeRepeatedVarint(pb_istream_t* stream, const pb_field_t* field, void** arg) {
    auto* array = arg != nullptr ? static_cast<APMPBArray*>(*arg) : nullptr;
    if (array == nullptr) return false;
    uint64_t value = 0;
    // The varint is read in both passes so the stream advances past each element even when only
    // counting.
    if (!pb_decode_varint(stream, &value)) return false;
    if (array->items == nullptr) {
        if (array->count == std::numeric_limits<uint32_t>::max()) return false;
        array->count++;
        return true;
    }
    if (array->cursor >= array->count) return false;
    // The cursor advances only after a successful store, so a failed element is not counted as
    // filled.
    if (!APMPBSetUInt64(&array->items[array->cursor], value)) return false;
    array->cursor++;
    return true;
}

bool APMPBEncodeString(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    auto* holder = arg != nullptr ? static_cast<const APMPBString*>(*arg) : nullptr;
    if (holder == nullptr) return false;
    // An empty value is written like any other, whatever its storage.
    if (holder->bytes == nullptr && holder->length > 0) return false;
    static const uint8_t empty = 0;
    const uint8_t* bytes = holder->bytes != nullptr ? holder->bytes : &empty;
    return pb_encode_tag_for_field(stream, field) && pb_encode_string(stream, bytes, holder->length);
}

bool APMPBEncodeRepeatedString(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    auto* array = arg != nullptr ? static_cast<const APMPBArray*>(*arg) : nullptr;
    if (array == nullptr) return false;
    // Zero elements write nothing, so the field is left out of the output.
    if (array->count == 0) return true;
    if (array->items == nullptr) return false;
    for (uint32_t i = 0; i < array->count; ++i) {
        void* item = array->items[i];
        if (!APMPBEncodeString(stream, field, &item)) return false;
    }
    return true;
}

bool APMPBEncodeRepeatedVarint(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    auto* array = arg != nullptr ? static_cast<const APMPBArray*>(*arg) : nullptr;
    if (array == nullptr) return false;
    // An empty array is written as nothing before its items pointer is checked, so an array that
    // was reset encodes without error.
    if (array->count == 0) return true;
    if (array->items == nullptr) return false;
    // One tag per element: repeated integers are written unpacked.
    for (uint32_t i = 0; i < array->count; ++i) {
        auto* cell = static_cast<const uint64_t*>(array->items[i]);
        if (cell == nullptr) return false;
        if (!pb_encode_tag_for_field(stream, field) || !pb_encode_varint(stream, *cell)) return false;
    }
    return true;
}

int32_t APMPBEncodeToBuffer(const pb_msgdesc_t* descriptors, const void* structure, uint8_t** out) {
    if (out == nullptr) return -1;
    *out = nullptr;
    // The sizing stream counts bytes without storing them; bytes_written then gives the exact size
    // of the second pass.
    pb_ostream_t sizing = PB_OSTREAM_SIZING;
    pb_encode(&sizing, descriptors, structure);
    size_t size = sizing.bytes_written;
    // The result must fit the int32_t return, which also uses -1 to signal failure.
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return -1;
    // At least one byte, so that an empty message still gets a buffer.
    auto* buffer = static_cast<uint8_t*>(std::calloc(size > 0 ? size : 1, 1));
    if (buffer == nullptr) return -1;
    pb_ostream_t stream = pb_ostream_from_buffer(buffer, size);
    if (!pb_encode(&stream, descriptors, structure)) {
        std::free(buffer);
        return -1;
    }
    *out = buffer;
    // On success this equals the sized length, since both passes encode the same structure.
    return static_cast<int32_t>(stream.bytes_written);
}
