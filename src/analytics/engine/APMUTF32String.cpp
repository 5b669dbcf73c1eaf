#include "analytics/engine/APMUTF32String.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace {

constexpr const char* kEllipsis = "...";
constexpr const char* kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// Walks the text code point by code point; stops early (answering false)
// at the first byte sequence that is not UTF-8. `visit` gets each code
// point's byte offset and answers false to stop.
template <typename Visit>
bool forEachCodePoint(std::string_view text, Visit visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int32_t length = static_cast<std::int32_t>(text.size());
    std::int32_t offset = 0;
    while (offset < length) {
        const std::int32_t start = offset;
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        if (c < 0) return false;
        if (!visit(static_cast<std::size_t>(start))) return true;
    }
    return true;
}

}  // namespace

std::optional<std::size_t> apm_UTF32Length(std::string_view text) {
    // Texts longer than an int32 offset cannot be walked by ICU's macros; no
    // caller's text comes near that, and such bytes are refused as not a text.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    std::size_t count = 0;
    if (!forEachCodePoint(text, [&](std::size_t) {
            ++count;
            return true;
        })) {
        return std::nullopt;
    }
    return count;
}

bool APMIsValidUTF8(std::string_view text) { return apm_UTF32Length(text).has_value(); }

std::string APMRepairedUTF8(std::string_view text) {
    if (APMIsValidUTF8(text)) return std::string(text);
    std::string repaired;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int64_t length = static_cast<std::int64_t>(text.size());
    std::int64_t offset = 0;
    while (offset < length) {
        // Walk in windows an int32 offset can address.
        const std::int32_t window = static_cast<std::int32_t>(std::min<std::int64_t>(length - offset, 1 << 30));
        std::int32_t i = 0;
        while (i < window) {
            const std::int32_t start = i;
            UChar32 c = 0;
            U8_NEXT(bytes + offset, i, window, c);
            if (c < 0) {
                repaired += kReplacementCharacter;
            } else {
                repaired.append(reinterpret_cast<const char*>(bytes + offset + start), static_cast<std::size_t>(i - start));
            }
        }
        offset += window;
    }
    return repaired;
}

std::string APMTrimmedString(std::string_view original, std::size_t limit) {
    const std::string text = APMRepairedUTF8(original);
    const auto length = apm_UTF32Length(text);
    if (!length || *length <= limit) return text;
    std::size_t cut = text.size();
    std::size_t seen = 0;
    forEachCodePoint(text, [&](std::size_t offset) {
        if (seen == limit) {
            cut = offset;
            return false;
        }
        ++seen;
        return true;
    });
    return std::string(text.substr(0, cut)) + kEllipsis;
}
