/*
 * Decodes UTF-8 with ICU's U8_NEXT through one walker, and builds counting, validation, repair and
 * trimming on it. Validation is counting that did not fail, and trimming repairs first so that it
 * can always cut on code point boundaries.
 */
#include "analytics/engine/APMUTF32String.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace {

constexpr const char* kEllipsis = "...";
constexpr const char* kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// Walks the text code point by code point. `visit` gets each code point
// (negative for a byte sequence that is not UTF-8) with the byte range it
// came from, and answers false to stop.
template <typename Visit>
void forEachCodePoint(std::string_view text, Visit visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t length = text.size();
    std::size_t offset = 0;
    while (offset < length) {
        const std::size_t start = offset;
        UChar32 c = 0;
        // U8_NEXT moves offset past the sequence, ill-formed bytes included, so the loop always
        // advances.
        U8_NEXT(bytes, offset, length, c);
        if (!visit(c, start, offset)) return;
    }
}

}  // namespace

std::optional<std::vector<char32_t>> APMCodePoints(std::string_view text) {
    std::vector<char32_t> points;
    bool valid = true;
    forEachCodePoint(text, [&](UChar32 c, std::size_t, std::size_t) {
        valid = c >= 0;
        if (valid) points.push_back(static_cast<char32_t>(c));
        return valid;
    });
    // A single bad sequence makes the whole answer nothing, not a partial list.
    if (!valid) return std::nullopt;
    return points;
}

std::optional<std::size_t> apm_UTF32Length(std::string_view text) {
    std::size_t count = 0;
    bool valid = true;
    forEachCodePoint(text, [&](UChar32 c, std::size_t, std::size_t) {
        valid = c >= 0;
        ++count;
        return valid;
    });
    if (!valid) return std::nullopt;
    return count;
}

bool APMIsValidUTF8(std::string_view text) { return apm_UTF32Length(text).has_value(); }

std::string APMRepairedUTF8(std::string_view text) {
    if (APMIsValidUTF8(text)) return std::string(text);
    std::string repaired;
    // Only a lower bound, since each replacement is three bytes and may stand for fewer.
    repaired.reserve(text.size());
    forEachCodePoint(text, [&](UChar32 c, std::size_t start, std::size_t end) {
        if (c < 0) {
            repaired += kReplacementCharacter;
        } else {
            repaired.append(text.substr(start, end - start));
        }
        return true;
    });
    return repaired;
}

std::string APMTrimmedString(std::string_view original, std::size_t limit) {
    const std::string text = APMRepairedUTF8(original);
    const auto length = apm_UTF32Length(text);
    if (!length || *length <= limit) return text;
    std::size_t cut = text.size();
    std::size_t seen = 0;
    forEachCodePoint(text, [&](UChar32, std::size_t start, std::size_t) {
        // Stops at the start of the code point at position limit (counting from 0), so the cut
        // keeps exactly limit code points; e.g. "héllo" with limit 2 cuts at byte 3, giving
        // "hé...".
        if (seen == limit) {
            cut = start;
            return false;
        }
        ++seen;
        return true;
    });
    // The ellipsis adds three code points past the limit.
    return text.substr(0, cut) + kEllipsis;
}
