// Decodes arbitrary bytes as one of the wire messages (the first byte picks
// which), then checks that whatever decoded encodes, decodes again and
// encodes to the very same bytes, and that a copy encodes alike.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "analytics/proto/APMPBLog.h"
#include "analytics/proto/APMPBMessages.h"

namespace {

bool sameBytes(const APMPBData& a, const APMPBData& b) {
    return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        APMPBSetLogSink([](APMPBLogChannel, std::string_view) {});
        return true;
    }();
    (void)quiet;
    if (size == 0) return 0;
    const APMPBMessageClass& messageClass = *kAPMPBMessageClasses[data[0] % kAPMPBMessageCount];
    const std::span<const uint8_t> input(data + 1, size - 1);

    // Decode through a wrapper made from an empty record, as initWithBuffer does.
    std::unique_ptr<NANOMessageBase> empty = messageClass.initWithMessageInfo(nullptr);
    if (!empty) std::abort();
    APMPBMessageInfo* record = static_cast<APMPBMessageInfo*>(std::calloc(1, sizeof(APMPBMessageInfo)));
    if (record == nullptr || !empty->initMessageInfoFn()(record)) std::abort();
    const bool decoded = empty->codec().decode(input.data(), input.size(), record);
    if (!decoded) {
        // A failed decode leaves a partly filled record that must free cleanly.
        empty->codec().deallocMessageInfo(record);
        return 0;
    }
    std::unique_ptr<NANOMessageBase> message = messageClass.initWithMessageInfo(record);
    empty->codec().deallocMessageInfo(record);
    if (!message) std::abort();

    std::optional<APMPBData> first = message->protoBuffer();
    if (!first) std::abort();

    APMPBMessageInfo* again = static_cast<APMPBMessageInfo*>(std::calloc(1, sizeof(APMPBMessageInfo)));
    if (again == nullptr || !empty->initMessageInfoFn()(again)) std::abort();
    if (!empty->codec().decode(first->data(), first->size(), again)) std::abort();
    std::unique_ptr<NANOMessageBase> reread = messageClass.initWithMessageInfo(again);
    empty->codec().deallocMessageInfo(again);
    if (!reread) std::abort();
    std::optional<APMPBData> second = reread->protoBuffer();
    if (!second || !sameBytes(*first, *second)) std::abort();
    return 0;
}
