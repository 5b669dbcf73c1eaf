/*
 * Builds and inspects raw APMPB records for the wrapper tests. makeRecord zero-allocates a record
 * and lets the codec initialise it. makeFilledRecord walks the codec's slot table, puts a
 * slot-dependent value in every field and nests sub-records down to a depth. recordsEqual walks
 * the same table to compare two records deeply and explains the first difference. The rest builds
 * wire-format bytes by hand and reads slots back. LogCapture swaps the global APMPB log sink for
 * its lifetime, so captures must be destroyed in reverse order of creation.
 */
#include "ProtoTestSupport.h"

#include <cstdlib>
#include <cstring>

#include "analytics/proto/APMPBRoutines.h"

namespace prototest {

LogCapture::LogCapture() {
    // The sink returned by APMPBSetLogSink is kept so the destructor can put it back.
    previous_ = APMPBSetLogSink([this](APMPBLogChannel, std::string_view text) {
        std::string line(text);
        while (!line.empty() && line.back() == '\n') line.pop_back();
        lines_.push_back(line);
    });
}

LogCapture::~LogCapture() { APMPBSetLogSink(std::move(previous_)); }

// Only whole lines match, after trailing newlines were stripped; a substring is not enough.
bool LogCapture::contains(const std::string& text) const {
    for (const auto& line : lines_) {
        if (line == text) return true;
    }
    return false;
}

Record makeRecord(const APMPBMessageCodec& codec) {
    // calloc gives a zeroed record before initMessageInfo runs. The deleter remembers the codec,
    // so the record is freed through deallocMessageInfo, which also releases nested records and
    // arrays built by fill.
    auto* info = static_cast<APMPBMessageInfo*>(std::calloc(1, sizeof(APMPBMessageInfo)));
    codec.initMessageInfo(info);
    return Record(info, RecordDeleter{&codec});
}

namespace {

// Clears the singular and repeated bits, leaving only the kind bits of a slot's flags.
constexpr int32_t kKinds = ~(kAPMPBFlagSingular | kAPMPBFlagRepeated);

// Values depend on the slot index n so that swapped slots show up. For n = 0, the int32 value is
// -7, stored as the uint32 0xFFFFFFF9. The uint32 value stays in 0xFFFFFFF0 to 0xFFFFFFF7. The
// int64 value is -2^40 - n. Bools alternate with n. Kinds not listed leave the slot as it is.
void fillScalar(int32_t kind, void** slot, int n) {
    switch (kind) {
        case kAPMPBFlagBool: APMPBSetBool(slot, n % 2 == 0); break;
        case kAPMPBFlagEnum: APMPBSetUInt32(slot, 3u + n); break;
        case kAPMPBFlagInt32: APMPBSetUInt32(slot, static_cast<uint32_t>(-7 - n)); break;
        case kAPMPBFlagUInt32: APMPBSetUInt32(slot, 0xFFFFFFF0u + n % 8); break;
        case kAPMPBFlagInt64: APMPBSetUInt64(slot, static_cast<uint64_t>(-(int64_t{1} << 40) - n)); break;
        case kAPMPBFlagUInt64: APMPBSetUInt64(slot, 0xF000000000000000ull + n); break;
        case kAPMPBFlagFloat: APMPBSetFloat(slot, 1.5f + n); break;
        case kAPMPBFlagDouble: APMPBSetDouble(slot, -2.25 - n); break;
    }
}

// depth counts the levels that get sub-records. With the default 3, top-level message slots get a
// child filled at depth 2, that child's message slots get one filled at depth 1, and at depth 1
// message slots stay null.
void fill(const APMPBMessageCodec& codec, APMPBMessageInfo* info, int depth) {
    for (int32_t i = 0; i < codec.fieldCount; ++i) {
        const APMPBSlotCodec& slot = codec.slots[i];
        int32_t kind = slot.flags & kKinds;
        void** field = &info->fields[i];
        if ((slot.flags & kAPMPBFlagRepeated) == 0) {
            if (kind == kAPMPBFlagString || kind == kAPMPBFlagBytes) {
                // Every third string is empty: it must travel like any other.
                std::string text = i % 3 == 2 ? std::string() : "v" + std::to_string(i) + "\xc3\xa9";
                APMPBSetString(field, reinterpret_cast<const uint8_t*>(text.data()), text.size());
            } else if (kind == kAPMPBFlagMessage) {
                if (depth > 1) {
                    auto* sub = static_cast<APMPBMessageInfo*>(std::calloc(1, sizeof(APMPBMessageInfo)));
                    slot.message->initMessageInfo(sub);
                    fill(*slot.message, sub, depth - 1);
                    *field = sub;
                }
            } else {
                fillScalar(kind, field, i);
            }
            continue;
        }
        // A repeated slot is read as an existing array; fill only sets its count and items.
        auto* array = static_cast<APMPBArray*>(*field);
        // Repeated messages are left as they are at the last level, like singular ones.
        if (kind == kAPMPBFlagMessage && depth <= 1) continue;
        array->count = 2;
        array->items = static_cast<void**>(std::calloc(2, sizeof(void*)));
        for (uint32_t j = 0; j < 2; ++j) {
            if (kind == kAPMPBFlagMessage) {
                auto* item = static_cast<APMPBMessageInfo*>(std::calloc(1, sizeof(APMPBMessageInfo)));
                slot.message->initMessageInfo(item);
                fill(*slot.message, item, depth - 1);
                array->items[j] = item;
            } else if (kind == kAPMPBFlagString) {
                // The second item of each string array is empty, so empty items must survive as
                // well.
                std::string text = j == 0 ? "item" + std::to_string(i) : std::string();
                APMPBSetString(&array->items[j], reinterpret_cast<const uint8_t*>(text.data()), text.size());
            } else {
                // Other repeated kinds are filled as 64-bit cells: 1 + i, then a value with the
                // top bit set.
                APMPBSetUInt64(&array->items[j], j == 0 ? 1u + i : 0x8000000000000000ull + i);
            }
        }
    }
}

// Compares bits, not values: floats by 4 bytes, every other scalar by 8, so a NaN equals an
// identical NaN and -0.0 differs from 0.0.
bool cellsEqual(int32_t kind, const void* a, const void* b) {
    if (kind == kAPMPBFlagFloat) return std::memcmp(a, b, sizeof(float)) == 0;
    return std::memcmp(a, b, sizeof(uint64_t)) == 0;
}

bool stringsEqual(const void* a, const void* b) {
    auto* x = static_cast<const APMPBString*>(a);
    auto* y = static_cast<const APMPBString*>(b);
    // A zero length skips memcmp, so two empty strings match whatever their byte pointers are.
    return x->length == y->length && (x->length == 0 || std::memcmp(x->bytes, y->bytes, x->length) == 0);
}

}  // namespace

Record makeFilledRecord(const APMPBMessageCodec& codec, int depth) {
    Record record = makeRecord(codec);
    fill(codec, record.get(), depth);
    return record;
}

// The inner call writes its own difference into where first, and the outer call prefixes it. This
// gives text such as "Outer slot 2: nested / Inner slot 0: value".
bool recordsEqual(const APMPBMessageCodec& codec, const APMPBMessageInfo* a, const APMPBMessageInfo* b,
                  std::string* where) {
    // Reports the outermost difference first, then the nested one it came from.
    auto differ = [&](int32_t slot, const std::string& what) {
        if (where != nullptr) {
            std::string inner = where->empty() ? std::string() : " / " + *where;
            *where = std::string(codec.name) + " slot " + std::to_string(slot) + ": " + what + inner;
        }
        return false;
    };
    for (int32_t i = 0; i < codec.fieldCount; ++i) {
        const APMPBSlotCodec& slot = codec.slots[i];
        int32_t kind = slot.flags & kKinds;
        const void* x = a->fields[i];
        const void* y = b->fields[i];
        // One record has the slot and the other does not; when both lack it there is nothing more
        // to compare.
        if ((x == nullptr) != (y == nullptr)) return differ(i, "presence");
        if (x == nullptr) continue;
        if ((slot.flags & kAPMPBFlagRepeated) == 0) {
            if (kind == kAPMPBFlagMessage) {
                if (!recordsEqual(*slot.message, static_cast<const APMPBMessageInfo*>(x),
                                  static_cast<const APMPBMessageInfo*>(y), where)) {
                    return differ(i, "nested");
                }
            } else if (kind == kAPMPBFlagString || kind == kAPMPBFlagBytes) {
                if (!stringsEqual(x, y)) return differ(i, "text");
            } else if (!cellsEqual(kind, x, y)) {
                return differ(i, "value");
            }
            continue;
        }
        auto* xs = static_cast<const APMPBArray*>(x);
        auto* ys = static_cast<const APMPBArray*>(y);
        if (xs->count != ys->count) return differ(i, "count");
        for (uint32_t j = 0; j < xs->count; ++j) {
            const void* p = xs->items[j];
            const void* q = ys->items[j];
            bool same = kind == kAPMPBFlagMessage
                            ? recordsEqual(*slot.message, static_cast<const APMPBMessageInfo*>(p),
                                           static_cast<const APMPBMessageInfo*>(q), where)
                        : kind == kAPMPBFlagString ? stringsEqual(p, q)
                                                   : cellsEqual(kAPMPBFlagUInt64, p, q);
            if (!same) return differ(i, "item " + std::to_string(j));
        }
    }
    return true;
}

std::vector<uint8_t> encode(const APMPBMessageCodec& codec, APMPBMessageInfo* info) {
    uint8_t* buffer = nullptr;
    // encode returns a length and hands over a malloc'd buffer. A negative length or null buffer
    // gives an empty vector, and the buffer is freed in every case.
    int32_t length = codec.encode(info, &buffer);
    std::vector<uint8_t> bytes;
    if (length >= 0 && buffer != nullptr) bytes.assign(buffer, buffer + length);
    std::free(buffer);
    return bytes;
}

// Seven bits per byte, lowest first, with the high bit set while more follow. 300 gives 0xAC 0x02,
// and 0 still gives one byte 0x00 because of the do-while.
std::vector<uint8_t> varint(uint64_t value) {
    std::vector<uint8_t> out;
    do {
        uint8_t byte = value & 0x7F;
        value >>= 7;
        out.push_back(value ? byte | 0x80 : byte);
    } while (value);
    return out;
}

// For example, field 1 with wire type 2 gives the single byte 0x0A.
std::vector<uint8_t> tag(uint32_t field, uint32_t wireType) { return varint((uint64_t{field} << 3) | wireType); }

// Wire type 2: tag, then the payload length as a varint, then the payload.
std::vector<uint8_t> lengthDelimited(uint32_t field, const std::vector<uint8_t>& payload) {
    return concat({tag(field, 2), varint(payload.size()), payload});
}

std::vector<uint8_t> lengthDelimited(uint32_t field, const std::string& payload) {
    return lengthDelimited(field, std::vector<uint8_t>(payload.begin(), payload.end()));
}

// Wire type 0: tag, then the value as a varint.
std::vector<uint8_t> varintField(uint32_t field, uint64_t value) { return concat({tag(field, 0), varint(value)}); }

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Null when the slot is absent.
const APMPBString* stringAt(const APMPBMessageInfo* info, int slot) {
    return static_cast<const APMPBString*>(info->fields[slot]);
}

std::string stringValue(const APMPBMessageInfo* info, int slot) {
    const APMPBString* holder = stringAt(info, slot);
    // An absent slot and an empty string both give "", so presence needs stringAt.
    return holder ? std::string(reinterpret_cast<const char*>(holder->bytes), holder->length) : std::string();
}

// Dereferences the slot directly, so the slot must be present.
uint64_t cellAt(const APMPBMessageInfo* info, int slot) { return *static_cast<const uint64_t*>(info->fields[slot]); }

const APMPBArray* arrayAt(const APMPBMessageInfo* info, int slot) {
    return static_cast<const APMPBArray*>(info->fields[slot]);
}

}  // namespace prototest
