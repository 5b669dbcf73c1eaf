/*
 * Hashes bytes with MD5 through OpenSSL's EVP interface. It then folds the 16-byte digest into a
 * signed 64-bit value, read big-endian from the digest's last eight bytes.
 */
#include "analytics/foundation/APMDataMD5.h"

#include <openssl/evp.h>

std::array<std::uint8_t, 16> apm_MD5Data(const APMBytes& data) {
    std::array<std::uint8_t, 16> digest{};
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr);
    return digest;
}

std::int64_t apm_64LeastSignificantBits(const APMBytes& data) {
    // Input of fewer than eight bytes is read whole, so {0x01, 0x02} gives 0x0102 = 258.
    const std::size_t start = data.size() > 8 ? data.size() - 8 : 0;
    std::uint64_t value = 0;
    for (std::size_t i = start; i < data.size(); ++i) value = (value << 8) | data[i];
    // When the first kept byte is 0x80 or more, the cast gives a negative result.
    return static_cast<std::int64_t>(value);
}

std::int64_t apm_64LSBMD5(const APMBytes& data) {
    const auto digest = apm_MD5Data(data);
    return apm_64LeastSignificantBits(APMBytes(digest.begin(), digest.end()));
}
