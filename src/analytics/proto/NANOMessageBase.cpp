#include "analytics/proto/NANOMessageBase.h"

#include <cstring>

#include "analytics/proto/APMPBMessageCodec.h"

NANOMessageBase::NANOMessageBase(const APMPBMessageCodec& codec, APMPBMessageInfo* owned)
    : codec_(codec), messageInfo_(owned) {}

NANOMessageBase::NANOMessageBase(const APMPBMessageCodec& codec, DecodedRecord decoded)
    : codec_(codec), messageInfo_(decoded.record), arena_(std::move(decoded.arena)) {}

NANOMessageBase::~NANOMessageBase() {
    // A record in the arena goes with it, all at once.
    if (messageInfo_ != nullptr && arena_ == nullptr) codec_.deallocMessageInfo(messageInfo_);
    messageInfo_ = nullptr;
}

APMPBMessageInfo* NANOMessageBase::editableMessageInfo() {
    if (messageInfo_ == nullptr || arena_ == nullptr) return messageInfo_;
    // Setters free and replace what a slot holds, which arena memory must
    // never see; the copy is made of heap records only.
    APMPBMessageInfo* copy = nullptr;
    if (!codec_.copyMessageInfo(&copy, messageInfo_)) {
        if (copy != nullptr) codec_.deallocMessageInfo(copy);
        return nullptr;
    }
    messageInfo_ = copy;
    arena_.reset();
    return messageInfo_;
}

std::optional<APMPBData> NANOMessageBase::protoBuffer() const {
    if (messageInfo_ == nullptr) return std::nullopt;
    std::uint8_t* buffer = nullptr;
    std::int32_t length = codec_.encode(messageInfo_, &buffer);
    if (length < 0 || buffer == nullptr) {
        std::free(buffer);
        return std::nullopt;
    }
    return APMPBData(buffer, static_cast<std::size_t>(length));
}

const char* NANOMessageBase::messageID() const { return codec_.name; }

std::string NANOMessageBase::className() const { return std::string("APMPB") + codec_.name; }

std::int32_t NANOMessageBase::fieldCount() const { return codec_.fieldCount; }

APMPBInitMessageInfoFn NANOMessageBase::initMessageInfoFn() const { return codec_.initMessageInfo; }

APMPBDeallocMessageFieldFn NANOMessageBase::deallocMessageFieldFn() const { return codec_.deallocMessageField; }

APMPBCopyMessageInfoFn NANOMessageBase::copyMessageInfoFn() const { return codec_.copyMessageInfo; }

APMPBMessageInfo* NANOMessageBase::makeOwnedRecord(const APMPBMessageCodec& codec, const APMPBMessageInfo* info) {
    if (info == nullptr) {
        auto* record = static_cast<APMPBMessageInfo*>(std::calloc(1, sizeof(APMPBMessageInfo)));
        if (record == nullptr) return nullptr;
        if (!codec.initMessageInfo(record)) {
            codec.deallocMessageInfo(record);
            return nullptr;
        }
        return record;
    }
    if (info->name == nullptr || std::strcmp(info->name, codec.name) != 0) return nullptr;
    APMPBMessageInfo* copy = nullptr;
    if (!codec.copyMessageInfo(&copy, info)) {
        if (copy != nullptr) codec.deallocMessageInfo(copy);
        return nullptr;
    }
    return copy;
}

NANOMessageBase::DecodedRecord NANOMessageBase::makeDecodedRecord(const APMPBMessageCodec& codec,
                                                                  std::span<const std::uint8_t> data) {
    // Decoded records take a few times the room of their bytes (holders,
    // cells and slot arrays around every value).
    constexpr std::size_t kRecordBytesPerWireByte = 8;
    DecodedRecord decoded;
    decoded.arena = std::make_unique<APMPBArena>(data.size() * kRecordBytesPerWireByte);
    APMPBArenaScope scope(decoded.arena.get());
    auto* record = static_cast<APMPBMessageInfo*>(APMPBAllocate(1, sizeof(APMPBMessageInfo)));
    if (record == nullptr || !codec.initMessageInfo(record)) return {};
    // The freshly decoded record is owned by nobody else, so the wrapper takes
    // it over instead of copying it once more. Bytes that do not decode leave
    // nothing behind but the arena, which goes with the result.
    if (!codec.decode(data.data(), data.size(), record)) return {};
    decoded.record = record;
    return decoded;
}
