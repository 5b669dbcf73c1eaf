#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

enum class QXHIDPackageType { incoming, outgoing };

// One 64-byte HID frame. Header fields travel little-endian:
//   0 header0 (0xFF) | 1 header1 | 2 crc | 4 length | 6 timestamp (8)
//   | 14 msgID | 16 reserved | 18 payload (46)
// `length` counts the bytes from the timestamp to the end of the meaningful
// payload (12 + payload bytes, at most 58); the CRC covers bytes 4 to 5 + length.
struct QXHIDPackage {
    static constexpr std::size_t kFrameSize = 64;
    static constexpr std::size_t kPayloadSize = 46;
    static constexpr std::uint16_t kHeaderLength = 12;
    static constexpr std::uint16_t kMaxLength = 58;

    QXHIDPackageType type = QXHIDPackageType::outgoing;
    std::uint8_t header0 = 0xFF;
    std::uint8_t header1 = 0xFE;
    std::uint16_t crc = 0;
    std::uint16_t length = kHeaderLength;
    std::uint32_t hidTS = 0;
    std::uint64_t timestamp = 0;
    std::uint16_t msgID = 0;
    std::uint16_t reserved = 0;
    std::vector<std::uint8_t> payload;

    // An outgoing frame stamped with the runtime clock's wall time in
    // nanoseconds. A payload longer than 46 bytes is cut.
    QXHIDPackage(std::uint16_t msgID, const std::vector<std::uint8_t>& payload);
    // The same with a given time stamp, for callers that need fixed bytes.
    static QXHIDPackage outgoing(std::uint16_t msgID, const std::vector<std::uint8_t>& payload, std::uint64_t timestamp);

    // The 64 wire bytes, or empty data when the frame does not make 64 bytes.
    std::vector<std::uint8_t> serialize() const;

    // True when the bytes form a frame: 64 bytes, a header 0xFF 0xFC/0xFD and
    // a matching CRC. Each failure writes one info line.
    static bool validate(const std::uint8_t* data, std::size_t size);
    static bool validate(const std::vector<std::uint8_t>& data) { return validate(data.data(), data.size()); }

    // A parsed incoming frame with its 46 payload bytes, or nothing.
    static std::optional<QXHIDPackage> init(const std::uint8_t* data, std::size_t size);
    static std::optional<QXHIDPackage> init(const std::vector<std::uint8_t>& data) { return init(data.data(), data.size()); }

    // The meaningful payload bytes (length - 12) when `length` lies within
    // 12 to 58; nothing for a length no payload can have.
    std::optional<std::vector<std::uint8_t>> meaningfulPayload() const;

private:
    QXHIDPackage() = default;
};

// CRC-16/XMODEM (polynomial 0x1021, initial value 0, no reflection, no final
// XOR) over the first min(n, size) bytes.
std::uint16_t crc16(const std::uint8_t* bytes, std::size_t size, std::size_t n);
inline std::uint16_t crc16(const std::vector<std::uint8_t>& bytes, std::size_t n) {
    return crc16(bytes.data(), bytes.size(), n);
}
