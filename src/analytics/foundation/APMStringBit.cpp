/*
 * Text helpers built on one strict UTF-8 decoder: URL-argument unescaping, reading a character
 * flag by position, MD5 hex digests, and conversion to little-endian UTF-32. Functions that must
 * reject bad input check the decoder's validity flag. The length and flag readers instead count
 * each invalid byte as one replacement character.
 */
#include "analytics/foundation/APMStringBit.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "analytics/foundation/APMDataMD5.h"

namespace {

// Decodes UTF-8; invalid bytes become nothing in the output and clear `valid`.
std::vector<char32_t> decodeUTF8(const std::string& text, bool& valid) {
    std::vector<char32_t> out;
    valid = true;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    // Invalid input advances one byte, emits U+FFFD and clears valid, so each bad byte becomes
    // exactly one character.
    while (i < n) {
        const unsigned char c = s[i];
        int extra = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            valid = false;
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        bool ok = true;
        for (int k = 1; ok && k <= extra; ++k) {
            // A truncated sequence, such as 0xE2 0x82 at the end of the text, fails here.
            if (i + k >= n || (s[i + k] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Rejects three- and four-byte forms of values that a shorter form could hold, surrogates,
        // and values above 0x10FFFF.
        const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
        if (!ok || overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            valid = false;
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> apm_stringByUnescapingFromURLArgument(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // A '%' needs two hex digits after it: "%41" becomes 'A', while a trailing "%4" or a
            // "%zz" makes the whole result empty.
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    // Percent escapes can produce arbitrary bytes, so the decoded result is rejected unless it is
    // valid UTF-8.
    bool valid = false;
    decodeUTF8(out, valid);
    if (!valid) return std::nullopt;
    return out;
}

bool isBitEnabledAtIndex(const std::string& text, std::int64_t index) {
    if (index < 0) return false;
    bool valid = false;
    const auto characters = decodeUTF8(text, valid);
    // Indexes count code points, not bytes: in "0110", index 1 is '1' and gives true, while index
    // 4 is past the end and gives false.
    if (static_cast<std::uint64_t>(index) >= characters.size()) return false;
    return characters[static_cast<std::size_t>(index)] == U'1';
}

std::optional<std::string> apm_MD5String(const std::string& text) {
    bool valid = false;
    decodeUTF8(text, valid);
    if (!valid) return std::nullopt;
    const auto digest = apm_MD5Data(APMBytes(text.begin(), text.end()));
    // Each digest byte becomes two lowercase hex digits.
    std::string hex;
    char byte[3];
    for (auto b : digest) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        hex += byte;
    }
    return hex;
}

std::size_t apm_UTF32Length(const std::string& text) {
    bool valid = false;
    return decodeUTF8(text, valid).size();
}

bool apm_getUTF32Bytes(const std::string& text, void* buffer, std::size_t maxBytes) {
    bool valid = false;
    const auto characters = decodeUTF8(text, valid);
    if (!valid || !buffer) return false;
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t written = 0;
    for (char32_t c : characters) {
        // Returns false once another four bytes would exceed maxBytes; bytes already written stay
        // in the buffer.
        if (written + 4 > maxBytes) return false;
        const std::uint32_t v = c;
        out[written++] = static_cast<unsigned char>(v & 0xFF);
        out[written++] = static_cast<unsigned char>((v >> 8) & 0xFF);
        out[written++] = static_cast<unsigned char>((v >> 16) & 0xFF);
        out[written++] = static_cast<unsigned char>((v >> 24) & 0xFF);
    }
    return true;
}
