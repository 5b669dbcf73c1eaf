#pragma once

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
