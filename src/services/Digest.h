#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// MD5, SHA-1 and HMAC-SHA1 as lower-case hexadecimal text, and the hex dump
// of HID log lines.
namespace digest {

std::string md5(const std::uint8_t* data, std::size_t size);        // Data.md5
std::string md5(const std::vector<std::uint8_t>& data);
std::string md5(std::string_view text);                              // String.md5
std::string sha1(std::string_view text);                             // String.sha1
std::string hmacSHA1(std::string_view message, std::string_view key);  // String.hmacSHA1(key:)

}  // namespace digest

// Each byte as "0x%02x " (trailing blank included), joined without separator.
std::string hexDump(const std::uint8_t* data, std::size_t size);
std::string hexDump(const std::vector<std::uint8_t>& bytes);
