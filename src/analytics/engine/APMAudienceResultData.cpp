/*
 * Converts between stored result bytes and result-data messages, and between a message's repeated
 * integer slots and vectors of 64-bit filter words, so callers work on plain vectors and write
 * whole vectors back.
 */
#include "analytics/engine/APMAudienceResultData.h"

#include <algorithm>

#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"

std::unique_ptr<APMPBResultData> APMAudienceResultData::decode(const std::optional<std::vector<std::uint8_t>>& bytes) {
    // Empty bytes count as no result, so an empty stored blob never yields a message.
    if (!bytes || bytes->empty()) return nullptr;
    return APMPBResultData::initWithBuffer(*bytes);
}

std::optional<std::vector<std::uint8_t>> APMAudienceResultData::encode(const APMPBResultData& data) {
    auto buffer = data.protoBuffer();
    if (!buffer) return std::nullopt;
    return buffer->toVector();
}

std::vector<std::uint64_t> APMAudienceResultData::words(const APMPBResultData* data, std::int32_t slot) {
    std::vector<std::uint64_t> words;
    if (!data) return words;
    for (const auto& item : APMPBGetRepeated(data, slot).value_or(std::vector<APMPBObject>{})) {
        const auto* value = std::get_if<rt::Value>(&item);
        // Words above the int64 range come back as the int64 of the same bits.
        const auto word = value ? value->asInt() : std::nullopt;
        // A non-integer entry becomes a zero word rather than being dropped, which keeps later
        // words at their index so filter n stays in word n / 64.
        words.push_back(word ? static_cast<std::uint64_t>(*word) : 0);
    }
    return words;
}

void APMAudienceResultData::setWords(APMPBResultData& data, std::int32_t slot, const std::vector<std::uint64_t>& words) {
    std::vector<APMPBObject> items;
    items.reserve(words.size());
    for (std::uint64_t word : words) items.emplace_back(rt::Value(static_cast<long long>(word)));
    APMPBSetRepeated(&data, slot, &items);
}

bool APMAudienceResultData::anyWordSet(const std::vector<std::uint64_t>& words) {
    return std::any_of(words.begin(), words.end(), [](std::uint64_t word) { return word != 0; });
}
