#include "analytics/proto/NANOMessageBase.h"

#include <cstring>

#include "analytics/proto/APMPBMessageCodec.h"

NANOMessageBase::NANOMessageBase(const APMPBMessageCodec& codec, APMPBMessageInfo* owned)
    : codec_(codec), messageInfo_(owned) {}

NANOMessageBase::~NANOMessageBase() {
    if (messageInfo_ != nullptr) codec_.deallocMessageInfo(messageInfo_);
    messageInfo_ = nullptr;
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

APMPBMessageInfo* NANOMessageBase::makeDecodedRecord(const APMPBMessageCodec& codec,
                                                     std::span<const std::uint8_t> data) {
    APMPBMessageInfo* record = makeOwnedRecord(codec, nullptr);
    if (record == nullptr) return nullptr;
    // The freshly decoded record is owned by nobody else, so the wrapper takes
    // it over instead of copying it once more.
    if (!codec.decode(data.data(), data.size(), record)) {
        codec.deallocMessageInfo(record);
        return nullptr;
    }
    return record;
}
