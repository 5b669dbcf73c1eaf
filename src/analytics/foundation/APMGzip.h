#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Standard gzip streams (RFC 1952) through zlib: the queue keeps bundles
// compressed. Both answer nothing and fill the error text on failure.
std::optional<std::vector<std::uint8_t>> rul_dataByGzippingData(const std::vector<std::uint8_t>& data,
                                                                 std::string* error);
// Inflates a whole gzip stream; trailing bytes after its end, a truncated
// stream or a bad checksum are errors.
std::optional<std::vector<std::uint8_t>> rul_dataByInflatingGzippedData(const std::vector<std::uint8_t>& data,
                                                                        std::string* error);
// The same for bytes from outside: a stream that would inflate to more than
// maxInflatedSize bytes is an error, found before more than that (plus one
// chunk) is held, so a small gzip bomb cannot exhaust memory.
std::optional<std::vector<std::uint8_t>> rul_dataByInflatingGzippedData(const std::vector<std::uint8_t>& data,
                                                                        std::size_t maxInflatedSize,
                                                                        std::string* error);
