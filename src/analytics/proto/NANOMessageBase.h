#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analytics/proto/APMPBArena.h"
#include "analytics/proto/APMPBMessageInfo.h"

struct APMPBMessageCodec;
class NANOMessageBase;

// A message class as a value, for the field access functions that make
// wrappers of nested messages. A class that cannot be made from a record has
// no `initWithMessageInfo`.
struct APMPBMessageClass {
    const char* className;    // "APMPBEvent"
    const char* messageName;  // "Event"
    std::unique_ptr<NANOMessageBase> (*initWithMessageInfo)(const APMPBMessageInfo* info);
};

// The bytes of an encoded message. It takes over the encoder's buffer rather
// than copying it.
class APMPBData {
public:
    APMPBData() = default;
    APMPBData(std::uint8_t* owned, std::size_t length) : bytes_(owned), length_(length) {}

    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return length_; }
    bool empty() const { return length_ == 0; }
    std::span<const std::uint8_t> span() const { return {bytes_.get(), length_}; }
    std::vector<std::uint8_t> toVector() const { return {bytes_.get(), bytes_.get() + length_}; }

private:
    struct Free {
        void operator()(std::uint8_t* bytes) const { std::free(bytes); }
    };
    std::unique_ptr<std::uint8_t, Free> bytes_;
    std::size_t length_ = 0;
};

// What every wire message wrapper (APMPBEvent and the other 40) is: the owner
// of one message record, which it hands to the codec and to field access.
// Records are never shared: every hand-over copies. A message is used on one
// queue at a time; even encoding writes scratch space in its record.
//
// A message decoded from bytes keeps its whole record tree in one arena it
// owns, so that decoding a large batch costs a few allocations rather than
// several per field. Such a record is read in place, and numbers are set in
// place; the first other change goes through editableMessageInfo(), which
// moves the record to ordinary heap records, freed one by one.
class NANOMessageBase {
public:
    virtual ~NANOMessageBase();
    NANOMessageBase(const NANOMessageBase&) = delete;
    NANOMessageBase& operator=(const NANOMessageBase&) = delete;

    // The encoded message; nullopt without a record or when encoding fails.
    // A message without fields gives empty bytes.
    std::optional<APMPBData> protoBuffer() const;

    // The message name, e.g. "Event".
    const char* messageID() const;
    // "APMPB" + the message name, as log texts name the class.
    std::string className() const;
    // The owned record; nullptr for a wrapper made without one. Read it, or
    // let the codec encode it; to change it, use editableMessageInfo().
    APMPBMessageInfo* messageInfo() const { return messageInfo_; }
    // The owned record, ready to be changed in place: a record still in its
    // decoding arena is first copied out of it. nullptr without a record or
    // when the copy cannot be made (the record is then left as it was).
    APMPBMessageInfo* editableMessageInfo();
    // The arena a decoded record lives in, nullptr for heap records. A scalar
    // setter allocates a missing cell from it instead of copying the record
    // out: such a change frees nothing and adds at most one cell per slot.
    APMPBArena* arena() const { return arena_.get(); }
    // The number of slots of this message.
    std::int32_t fieldCount() const;

    APMPBInitMessageInfoFn initMessageInfoFn() const;
    APMPBDeallocMessageFieldFn deallocMessageFieldFn() const;
    APMPBCopyMessageInfoFn copyMessageInfoFn() const;

    // The table the codec works from; field access uses it to check that a
    // nested message is of the slot's message type.
    const APMPBMessageCodec& codec() const { return codec_; }

protected:
    // A record decoded from bytes, with the arena its tree was built in.
    struct DecodedRecord {
        APMPBMessageInfo* record = nullptr;
        std::unique_ptr<APMPBArena> arena;
    };

    NANOMessageBase(const APMPBMessageCodec& codec, APMPBMessageInfo* owned);
    NANOMessageBase(const APMPBMessageCodec& codec, DecodedRecord decoded);

    // A deep copy of `info` (an empty record for nullptr), or nullptr when the
    // record belongs to another message or cannot be copied.
    static APMPBMessageInfo* makeOwnedRecord(const APMPBMessageCodec& codec, const APMPBMessageInfo* info);
    // A record decoded from `data` in an arena of its own; no record when the
    // bytes do not decode.
    static DecodedRecord makeDecodedRecord(const APMPBMessageCodec& codec, std::span<const std::uint8_t> data);

private:
    const APMPBMessageCodec& codec_;
    APMPBMessageInfo* messageInfo_;
    // Set while messageInfo_ and everything in it live in this arena.
    std::unique_ptr<APMPBArena> arena_;
};
