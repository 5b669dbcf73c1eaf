// Decodes arbitrary bytes as one of the wire messages (the first byte picks
// which), then checks that whatever decoded encodes, decodes again and
// encodes to the very same bytes, and that a copy encodes alike. The same
// bytes decoded in an arena, as wrappers decode, must fail or succeed alike
// and encode to the same bytes.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "analytics/proto/APMPBArena.h"
#include "analytics/proto/APMPBLog.h"
#include "analytics/proto/APMPBMessageCodec.h"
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

    APMPBArena arena(input.size());
    APMPBMessageInfo* inArena = nullptr;
    bool decodedInArena = false;
    {
        APMPBArenaScope scope(&arena);
        inArena = static_cast<APMPBMessageInfo*>(APMPBAllocate(1, sizeof(APMPBMessageInfo)));
        if (inArena == nullptr || !empty->initMessageInfoFn()(inArena)) std::abort();
        decodedInArena = empty->codec().decode(input.data(), input.size(), inArena);
    }
    if (decodedInArena != decoded) std::abort();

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
    uint8_t* arenaBytes = nullptr;
    const int32_t arenaLength = empty->codec().encode(inArena, &arenaBytes);
    if (arenaLength < 0) std::abort();
    if (!sameBytes(*first, APMPBData(arenaBytes, static_cast<size_t>(arenaLength)))) std::abort();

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
