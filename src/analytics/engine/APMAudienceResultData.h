#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class APMPBResultData;

// The stored evaluation of one audience as a result-data message: filter ID n
// lives in word n / 64 at bit n mod 64 of both the status words (the filter
// has a recorded result) and the result words (the filter is true), beside
// the times of the dynamic and sequence filters.
class APMAudienceResultData {
public:
    static constexpr std::int32_t kBitsPerWord = 64;

    // Nothing for no bytes, empty bytes or bytes that do not decode.
    static std::unique_ptr<APMPBResultData> decode(const std::optional<std::vector<std::uint8_t>>& bytes);
    // The encoded message; nothing when it cannot be encoded.
    static std::optional<std::vector<std::uint8_t>> encode(const APMPBResultData& data);

    // The words of the status or results slot (APMResultDataSlot); empty for
    // no message.
    static std::vector<std::uint64_t> words(const APMPBResultData* data, std::int32_t slot);
    static void setWords(APMPBResultData& data, std::int32_t slot, const std::vector<std::uint64_t>& words);
    static bool anyWordSet(const std::vector<std::uint64_t>& words);
};

inline constexpr std::size_t APMFilterWordIndex(std::int32_t filterID) {
    return static_cast<std::size_t>(filterID / APMAudienceResultData::kBitsPerWord);
}
inline constexpr std::int32_t APMFilterBitIndex(std::int32_t filterID) {
    return filterID % APMAudienceResultData::kBitsPerWord;
}
inline constexpr std::uint64_t APMFilterBit(std::int32_t filterID) {
    return std::uint64_t{1} << APMFilterBitIndex(filterID);
}
