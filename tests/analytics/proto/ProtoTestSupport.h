#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analytics/proto/APMPBCatalogue.h"
#include "analytics/proto/APMPBLog.h"
#include "analytics/proto/APMPBMessageInfo.h"

namespace prototest {

// Collects what the wire-message layer prints while it lives, line ends
// removed, and restores the previous sink afterwards.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    const std::vector<std::string>& lines() const { return lines_; }
    bool contains(const std::string& text) const;
    void clear() { lines_.clear(); }

private:
    std::vector<std::string> lines_;
    APMPBLogSink previous_;
};

// A record owned by the test, freed with its message's codec.
struct RecordDeleter {
    const APMPBMessageCodec* codec;
    void operator()(APMPBMessageInfo* info) const { codec->deallocMessageInfo(info); }
};
using Record = std::unique_ptr<APMPBMessageInfo, RecordDeleter>;

Record makeRecord(const APMPBMessageCodec& codec);

// A record with every field present: values depend on the slot, strings
// include an empty one, negative int32 and top-bit uint64 values occur, and
// messages nest (two items per repeated message) until `depth` levels.
Record makeFilledRecord(const APMPBMessageCodec& codec, int depth = 3);

// Deep comparison; on a difference, `where` says which slot differs.
bool recordsEqual(const APMPBMessageCodec& codec, const APMPBMessageInfo* a, const APMPBMessageInfo* b,
                  std::string* where);

std::vector<std::uint8_t> encode(const APMPBMessageCodec& codec, APMPBMessageInfo* info);

// Wire-format building blocks for hand-written input.
std::vector<std::uint8_t> varint(std::uint64_t value);
std::vector<std::uint8_t> tag(std::uint32_t field, std::uint32_t wireType);
std::vector<std::uint8_t> lengthDelimited(std::uint32_t field, const std::vector<std::uint8_t>& payload);
std::vector<std::uint8_t> lengthDelimited(std::uint32_t field, const std::string& payload);
std::vector<std::uint8_t> varintField(std::uint32_t field, std::uint64_t value);
std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts);

// Slot values as the record holds them.
const APMPBString* stringAt(const APMPBMessageInfo* info, int slot);
std::string stringValue(const APMPBMessageInfo* info, int slot);
std::uint64_t cellAt(const APMPBMessageInfo* info, int slot);
const APMPBArray* arrayAt(const APMPBMessageInfo* info, int slot);

}  // namespace prototest
