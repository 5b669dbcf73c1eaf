#pragma once

#include <string>
#include <string_view>

// Small UTF-8 helpers for text that comes from files and devices.
namespace utf8 {

// The number of continuation bytes (at most three) that open the text, so a
// text cut in the middle of a character can start at the next one.
std::size_t skipContinuationBytes(std::string_view text);

// The text with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string decodeLossy(std::string_view text);

bool isValid(std::string_view text);

}  // namespace utf8
