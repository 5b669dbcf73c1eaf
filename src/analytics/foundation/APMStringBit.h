#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Text helpers of the SDK: URL arguments, bit flags kept as "0"/"1" text,
// the MD5 of a text, and UTF-32 access for the script runtime. Texts are
// UTF-8; text that is not valid UTF-8 cannot be encoded.

// "+" becomes a blank, then percent escapes are removed; nothing when an
// escape is malformed or the result is not UTF-8.
std::optional<std::string> apm_stringByUnescapingFromURLArgument(const std::string& text);
bool isBitEnabledAtIndex(const std::string& text, std::int64_t index);
// 32 lower-case hexadecimal digits; nothing when the text is not UTF-8.
std::optional<std::string> apm_MD5String(const std::string& text);
// The length in UTF-32 code units (characters outside the basic plane count
// once); invalid bytes count once each.
std::size_t apm_UTF32Length(const std::string& text);
// Copies the whole text as UTF-32 little-endian into the buffer, at most
// maxBytes bytes; YES only when the text is valid and all of it fitted.
bool apm_getUTF32Bytes(const std::string& text, void* buffer, std::size_t maxBytes);
