/*
 * Builds, checks and parses the 64-byte HID frames the glasses exchange. outgoing() fills the
 * fields, sets the length field and computes a CRC-16 over the little-endian wire bytes from the
 * length field on; serialize() then lays the fields out in wire order. An incoming buffer must
 * pass validate(), which checks size, header and CRC, before init() reads each field back at its
 * offset. meaningfulPayload() uses the length field to trim the fixed 46-byte payload to the bytes
 * that carry data. One CRC table, computed at compile time, serves both directions.
 */
#include "hid/QXHIDPackage.h"

#include <algorithm>
#include <array>
#include <string>

#include "runtime/Runtime.h"
#include "services/Digest.h"
#include "services/QXLogger.h"

namespace {

// Entry i is the CRC register after byte i is shifted in from the top through eight steps of
// polynomial 0x1021, so crc16 handles a whole byte with one lookup instead of eight shifts.
constexpr std::array<std::uint16_t, 256> makeCrcTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
        }
        table[i] = crc;
    }
    return table;
}

// constexpr, so the compiler builds the table. For byte 1 the register is 0x0100: seven plain
// shifts bring it to 0x8000, and the eighth shifts the bit out and XORs in 0x1021, which is the
// value the static_assert checks.
constexpr auto kCrcTable = makeCrcTable();
static_assert(kCrcTable[1] == 0x1021);

// Appends the least significant byte first: a uint16_t 0x1234 adds 0x34 and then 0x12.
template <class T>
void appendLE(std::vector<std::uint8_t>& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Reverses appendLE, so bytes 0x34, 0x12 read as uint16_t give 0x1234; the caller must supply
// sizeof(T) readable bytes.
template <class T>
T readLE(const std::uint8_t* data) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(data[i]) << (8 * i));
    return value;
}

}  // namespace

// Never reads past size, even when n is larger, so a length taken from the wire cannot run past
// the buffer; n of 0 or empty input gives 0. Each step folds the next byte into the register's
// high byte and replaces the register through one table lookup.
std::uint16_t crc16(const std::uint8_t* bytes, std::size_t size, std::size_t n) {
    std::uint16_t crc = 0;
    const std::size_t count = std::min(n, size);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t index = static_cast<std::uint8_t>(bytes[i] ^ (crc >> 8));
        crc = static_cast<std::uint16_t>(kCrcTable[index] ^ (crc << 8));
    }
    return crc;
}

// Delegates to outgoing() so both ways of making a frame share one layout and one CRC; only the
// source of the time stamp differs.
QXHIDPackage::QXHIDPackage(std::uint16_t msgID, const std::vector<std::uint8_t>& payload) {
    // Seconds as a double, scaled to nanoseconds in three steps: the same
    // rounding the glasses' firmware tools expect.
    const double seconds = rt::Runtime::current().clock().now();
    *this = outgoing(msgID, payload, static_cast<std::uint64_t>(seconds * 1000 * 1000 * 1000));
}

QXHIDPackage QXHIDPackage::outgoing(std::uint16_t msgID, const std::vector<std::uint8_t>& payload,
                                    std::uint64_t timestamp) {
    QXHIDPackage package;
    package.type = QXHIDPackageType::outgoing;
    package.header0 = 0xFF;
    package.header1 = 0xFE;
    package.hidTS = 0;
    package.reserved = 0;
    package.msgID = msgID;
    package.timestamp = timestamp;
    // length is the payload size plus the 12 bytes it counts, capped at 58: a 4-byte payload gives
    // 16, a 46-byte one exactly 58, and a 50-byte one also 58.
    const std::size_t n = payload.size();
    package.length = n + kHeaderLength < kMaxLength ? static_cast<std::uint16_t>(n + kHeaderLength) : kMaxLength;

    // The CRC covers the wire bytes 4 to 5 + length: the zero filling of a
    // short payload is not covered, the cut part of a long one is not either.
    std::vector<std::uint8_t> input;
    // The CRC input mirrors wire bytes 4 onward, with reserved written as zero like
    // package.reserved. crc16 takes length + 2 of its bytes: all 18 for a 4-byte payload, and 60
    // of 64 for a 50-byte payload, ending at the 46th payload byte.
    input.reserve(14 + n);
    appendLE(input, package.length);
    appendLE(input, package.timestamp);
    appendLE(input, package.msgID);
    appendLE(input, std::uint16_t{0});
    input.insert(input.end(), payload.begin(), payload.end());
    package.crc = crc16(input, static_cast<std::size_t>(package.length) + 2);

    package.payload.assign(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(std::min(n, kPayloadSize)));
    package.payload.resize(kPayloadSize, 0);
    // The payload here is always exactly 46 bytes, so serialize() of this frame yields 64 bytes
    // unless a caller changes payload afterwards.
    return package;
}

// Wire order adds up to 2+2+2+8+2+2+46 = 64 bytes; hidTS is not written. Any other total, which
// only a payload not of 46 bytes can cause, gives empty data and one error line.
std::vector<std::uint8_t> QXHIDPackage::serialize() const {
    std::vector<std::uint8_t> out;
    out.reserve(kFrameSize);
    out.push_back(header0);
    out.push_back(header1);
    appendLE(out, crc);
    appendLE(out, length);
    appendLE(out, timestamp);
    appendLE(out, msgID);
    appendLE(out, reserved);
    out.insert(out.end(), payload.begin(), payload.end());
    if (out.size() != kFrameSize) {
        QXLogger::log(OSLogType::Error, "Invalid bytes count: " + std::to_string(out.size()) +
                                            ", package will be serialized to empty data.");
        return {};
    }
    return out;
}

// The checks run in the order size, header, CRC; the first failure returns with an info line
// holding a hex dump of the raw bytes.
bool QXHIDPackage::validate(const std::uint8_t* data, std::size_t size) {
    if (size != kFrameSize) {
        QXLogger::log(OSLogType::Info,
                      "Invalid data length: " + std::to_string(size) + "! Raw data is " + hexDump(data, size));
        return false;
    }
    // The mask drops the low bit of byte 1, so 0xFC and 0xFD pass while 0xFE, the header this code
    // writes on outgoing frames, does not.
    if (data[0] != 0xFF || (data[1] & 0xFE) != 0xFC) {
        QXLogger::log(OSLogType::Info, "Invalid header! Raw data is " + hexDump(data, size));
        return false;
    }
    const std::uint16_t stored = readLE<std::uint16_t>(data + 2);
    const std::uint16_t length = readLE<std::uint16_t>(data + 4);
    // Counted wide: a length of 65534 or 65535 must not wrap to a CRC over
    // nothing. The count is bounded by the 60 bytes present anyway.
    const std::uint16_t computed = crc16(data + 4, kFrameSize - 4, static_cast<std::size_t>(length) + 2);
    if (computed != stored) {
        QXLogger::log(OSLogType::Info, "CRC validation failed! Raw data is " + hexDump(data, size));
        return false;
    }
    return true;
}

// Fields are read only after validate() passed, so all 64 bytes exist for every offset used.
// header1 keeps the received 0xFC or 0xFD, and the payload is always the 46 bytes from offset 18,
// whatever length says.
std::optional<QXHIDPackage> QXHIDPackage::init(const std::uint8_t* data, std::size_t size) {
    if (!validate(data, size)) return std::nullopt;
    QXHIDPackage package;
    package.type = QXHIDPackageType::incoming;
    package.header0 = 0xFF;
    package.header1 = data[1];
    package.crc = readLE<std::uint16_t>(data + 2);
    package.length = readLE<std::uint16_t>(data + 4);
    package.hidTS = readLE<std::uint32_t>(data + 10);
    package.timestamp = readLE<std::uint64_t>(data + 6);
    package.msgID = readLE<std::uint16_t>(data + 14);
    package.reserved = readLE<std::uint16_t>(data + 16);
    package.payload.assign(data + 18, data + kFrameSize);
    return package;
}

// A length below 12 or above 58 cannot describe a payload in this frame and yields nothing.
// Otherwise the result is length - 12 bytes, at most the payload's size: a length of 16 gives 4
// bytes.
std::optional<std::vector<std::uint8_t>> QXHIDPackage::meaningfulPayload() const {
    if (length < kHeaderLength || length > kMaxLength) return std::nullopt;
    const std::size_t count = std::min<std::size_t>(length - kHeaderLength, payload.size());
    return std::vector<std::uint8_t>(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(count));
}
