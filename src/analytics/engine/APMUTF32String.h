#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Texts travel as UTF-8 bytes, but the SDK counts and cuts them in UTF-32
// characters (code points), so that a character outside the Basic
// Multilingual Plane counts once.

// The number of code points, or nothing when the bytes are not valid UTF-8
// (such bytes are not a text at all).
std::optional<std::size_t> apm_UTF32Length(std::string_view text);
bool APMIsValidUTF8(std::string_view text);
// The code points, or nothing when the bytes are not valid UTF-8.
std::optional<std::vector<char32_t>> APMCodePoints(std::string_view text);
// The text with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string APMRepairedUTF8(std::string_view text);
// The first `limit` code points followed by "...", or the text itself when
// it is not longer than the limit; bytes that are not UTF-8 are repaired
// first, so the answer is always a text.
std::string APMTrimmedString(std::string_view text, std::size_t limit);
