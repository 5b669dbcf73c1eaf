#include "services/Digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>

namespace {

std::string hex(const unsigned char* bytes, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

std::string evpDigest(const EVP_MD* md, const void* data, std::size_t size) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, out, &length, md, nullptr);
    return hex(out, length);
}

}  // namespace

namespace digest {

std::string md5(const std::uint8_t* data, std::size_t size) { return evpDigest(EVP_md5(), data, size); }
std::string md5(const std::vector<std::uint8_t>& data) { return md5(data.data(), data.size()); }
std::string md5(std::string_view text) { return evpDigest(EVP_md5(), text.data(), text.size()); }
std::string sha1(std::string_view text) { return evpDigest(EVP_sha1(), text.data(), text.size()); }

std::string hmacSHA1(std::string_view message, std::string_view key) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), out, &length);
    return hex(out, length);
}

}  // namespace digest

std::string hexDump(const std::uint8_t* data, std::size_t size) {
    std::string out;
    out.reserve(size * 5);
    char piece[8];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(piece, sizeof piece, "0x%02x ", data[i]);
        out += piece;
    }
    return out;
}

std::string hexDump(const std::vector<std::uint8_t>& bytes) { return hexDump(bytes.data(), bytes.size()); }
