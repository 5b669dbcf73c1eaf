#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Digests of byte data: the MD5 digest and the fingerprint made of its last
// eight bytes, which keys the raw-event metadata in the database.
using APMBytes = std::vector<std::uint8_t>;

std::array<std::uint8_t, 16> apm_MD5Data(const APMBytes& data);
// The last 8 bytes (all of them when there are fewer) as a big-endian integer.
std::int64_t apm_64LeastSignificantBits(const APMBytes& data);
std::int64_t apm_64LSBMD5(const APMBytes& data);
