/*
 * Checks QXHIDPackage, the 64-byte HID frame, in both directions. Outgoing packages are compared
 * with golden byte strings, together with the length rule and the timestamp taken from the runtime
 * clock. Incoming frames go through init or validate, which reject wrong sizes, headers and CRCs
 * with one info line dumping every byte. Incoming test frames come from serializing an outgoing
 * package and overwriting header byte 1, which the CRC does not cover. crc16 is also checked on
 * its own, including how it clamps a count past the end of the buffer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hid/QXHIDPackage.h"
#include "HidTestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// A fixed nanosecond timestamp makes the golden frames repeatable. Its high 32 bits are what
// incoming parsing exposes as hidTS.
constexpr std::uint64_t kTimestamp = 1704067200123456789ULL;

// Reads two hex digits at a time; a trailing odd digit is dropped because the loop needs i + 1
// inside the string.
Bytes fromHex(const std::string& hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// An incoming frame as the glasses send it, CRC over bytes 4 to 5 + length.
Bytes incomingFrame(std::uint16_t msgID, const Bytes& payload, std::uint8_t header1 = 0xFC) {
    Bytes frame = QXHIDPackage::outgoing(msgID, payload, kTimestamp).serialize();
    frame[1] = header1;
    return frame;
}

// Writes the CRC of up to count bytes from byte 4 into bytes 2 and 3, low byte first.
void setCRC(Bytes& frame, std::size_t count) {
    const std::uint16_t crc = crc16(frame.data() + 4, frame.size() - 4, count);
    frame[2] = static_cast<std::uint8_t>(crc);
    frame[3] = static_cast<std::uint8_t>(crc >> 8);
}

class QXHIDPackageTest : public hidtest::HidTest {};

// The golden frames were made with Python's struct and binascii.crc_hqx,
// an implementation of CRC-16/XMODEM independent of ours.
TEST_F(QXHIDPackageTest, OutgoingFramesMatchGoldenBytes) {
    struct Case {
        std::uint16_t msgID;
        Bytes payload;
        const char* golden;
    } cases[] = {
        {8, {0x32}, "fffe9fdc0d0015cdc0081710a6170800000032000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"},
        {0x0308, {}, "fffe12680c0015cdc0081710a6170803000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"},
        // 60 bytes: cut to 46, length 58, CRC over the cut frame.
        {0x0019, [] { Bytes p; for (int i = 1; i <= 60; ++i) p.push_back(static_cast<std::uint8_t>(i)); return p; }(),
         "fffe651b3a0015cdc0081710a617190000000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e"},
    };
    // Whatever the size given, each outgoing package pads or cuts its payload to 46 bytes and is
    // typed outgoing.
    for (const auto& c : cases) {
        const auto package = QXHIDPackage::outgoing(c.msgID, c.payload, kTimestamp);
        EXPECT_EQ(package.serialize(), fromHex(c.golden)) << "msgID " << c.msgID;
        EXPECT_EQ(package.payload.size(), 46u);
        EXPECT_EQ(package.type, QXHIDPackageType::outgoing);
    }
}

// Length is 12 plus the payload size, capped at 58. For example, 0 bytes give 12 and 45 give 57,
// while 47 or 60 give 58 because the payload is cut to 46.
TEST_F(QXHIDPackageTest, LengthFollowsPayloadUpTo58) {
    const std::pair<std::size_t, std::uint16_t> cases[] = {{0, 12}, {1, 13}, {45, 57}, {46, 58}, {47, 58}, {60, 58}};
    for (const auto& [size, length] : cases) {
        EXPECT_EQ(QXHIDPackage::outgoing(1, Bytes(size, 0xAB), kTimestamp).length, length) << size << " bytes";
    }
    // The zero filling of a short payload is not covered, the cut part of a
    // long one neither: 46 and 60 bytes with the same first 46 agree.
    Bytes long60(60, 0x11), cut46(46, 0x11);
    EXPECT_EQ(QXHIDPackage::outgoing(5, long60, kTimestamp).crc, QXHIDPackage::outgoing(5, cut46, kTimestamp).crc);
}

// The virtual clock's wall time in seconds is turned into nanoseconds: 1700000000.5 s becomes
// 1700000000500000000.
TEST_F(QXHIDPackageTest, OutgoingTimestampIsRuntimeWallTimeInNanoseconds) {
    runtime().virtualClock().setWallTime(1700000000.5);
    const QXHIDPackage package(7, {});
    EXPECT_EQ(package.timestamp, 1700000000500000000ULL);
}

TEST_F(QXHIDPackageTest, Crc16IsXmodem) {
    const std::string check = "123456789";
    const Bytes bytes(check.begin(), check.end());
    EXPECT_EQ(crc16(bytes, bytes.size()), 0x31C3);
    EXPECT_EQ(crc16(Bytes{0x01}, 1), 0x1021);               // table entry 1
    // The initial value is 0, so covering no bytes yields 0, whether the count is zero or the
    // buffer is empty.
    EXPECT_EQ(crc16(bytes, 0), 0);
    EXPECT_EQ(crc16(Bytes{}, 5), 0);
    EXPECT_EQ(crc16(bytes, 1000), crc16(bytes, bytes.size()));  // covers at most the bytes there are
}

// Header byte 0xFD is accepted as incoming as well as 0xFC. Length 15 is 12 plus the three payload
// bytes, and the payload still comes back padded to 46.
TEST_F(QXHIDPackageTest, ParsesIncomingFrames) {
    Bytes frame = incomingFrame(0x0308, {1, 2, 3}, 0xFD);
    const auto package = QXHIDPackage::init(frame);
    ASSERT_TRUE(package);
    EXPECT_EQ(package->type, QXHIDPackageType::incoming);
    EXPECT_EQ(package->header1, 0xFD);
    EXPECT_EQ(package->msgID, 0x0308);
    EXPECT_EQ(package->length, 15);
    EXPECT_EQ(package->timestamp, kTimestamp);
    EXPECT_EQ(package->hidTS, static_cast<std::uint32_t>(kTimestamp >> 32));
    ASSERT_EQ(package->payload.size(), 46u);
    EXPECT_EQ(package->payload[2], 3);
    EXPECT_TRUE(QXHIDPackage::validate(incomingFrame(1, {}, 0xFC)));
}

TEST_F(QXHIDPackageTest, RejectsMalformedFramesWithTheirLogLine) {
    using platform::LogType;
    // A valid frame for ID 5. Each case changes one thing so only one check rejects it.
    const Bytes good = incomingFrame(5, {0, 7});
    Bytes badCRC = good;
    badCRC[19] ^= 0xFF;  // the last byte the CRC covers
    Bytes badFirst = good;
    badFirst[0] = 0xFE;
    Bytes outgoingHeader = good;
    outgoingHeader[1] = 0xFE;
    struct Case {
        const char* what;
        Bytes data;
        const char* logPrefix;
    } cases[] = {
        {"63 bytes", Bytes(good.begin(), good.end() - 1), "Invalid data length: 63! Raw data is 0xff 0xfc "},
        {"65 bytes", [&] { Bytes b = good; b.push_back(0); return b; }(), "Invalid data length: 65! Raw data is "},
        {"first byte", badFirst, "Invalid header! Raw data is 0xfe 0xfc "},
        {"second byte 0xFE", outgoingHeader, "Invalid header! Raw data is 0xff 0xfe "},
        {"CRC", badCRC, "CRC validation failed! Raw data is 0xff 0xfc "},
    };
    // Counting before and after shows each rejection writes exactly one matching line, not that an
    // earlier case wrote it.
    for (const auto& c : cases) {
        const std::size_t before = countLogsStartingWith(LogType::Info, c.logPrefix);
        EXPECT_FALSE(QXHIDPackage::init(c.data)) << c.what;
        EXPECT_EQ(countLogsStartingWith(LogType::Info, c.logPrefix), before + 1) << c.what;
    }
    // The dump names every byte: 64 pieces of five characters after the text.
    const auto lines = logLines(LogType::Info);
    const std::string crcLine = lines.back();
    EXPECT_EQ(crcLine.size(), std::string("CRC validation failed! Raw data is ").size() + 64 * 5);
}

TEST_F(QXHIDPackageTest, LongLengthsAreCheckedOverThePresentBytesWithoutHarm) {
    // 59 and 65535 cover at most the 60 bytes from byte 4; 65534 + 2 must
    // not wrap to a CRC over nothing.
    for (std::uint16_t length : {59, 60, 65534, 65535}) {
        Bytes frame = incomingFrame(5, {0, 1});
        frame[4] = static_cast<std::uint8_t>(length);
        frame[5] = static_cast<std::uint8_t>(length >> 8);
        // For each of these lengths, length + 2 reaches past the 60 bytes present from byte 4, so
        // validate covers exactly those 60.
        setCRC(frame, 60);
        EXPECT_TRUE(QXHIDPackage::validate(frame)) << length;
        frame[2] = frame[3] = 0;  // the CRC of nothing
        EXPECT_FALSE(QXHIDPackage::validate(frame)) << length;
    }
}

// Only lengths 12 to 58 give a payload, of length minus 12 bytes: 13 gives 1 and 58 gives 46. Any
// length below 12 or above 58 gives none.
TEST_F(QXHIDPackageTest, MeaningfulPayloadOnlyForLengthsAFrameCanHave) {
    auto package = *QXHIDPackage::init(incomingFrame(5, Bytes(46, 9)));
    const std::pair<std::uint16_t, std::optional<std::size_t>> cases[] = {
        {0, std::nullopt}, {11, std::nullopt}, {12, 0}, {13, 1}, {58, 46}, {59, std::nullopt}, {65535, std::nullopt}};
    for (const auto& [length, size] : cases) {
        package.length = length;
        const auto payload = package.meaningfulPayload();
        ASSERT_EQ(payload.has_value(), size.has_value()) << length;
        if (size) {
            EXPECT_EQ(payload->size(), *size) << length;
        }
    }
}

// Dropping one payload byte makes the frame 63 bytes long; serialize then returns empty data and
// logs that count.
TEST_F(QXHIDPackageTest, SerializeRefusesAFrameThatIsNot64Bytes) {
    auto package = QXHIDPackage::outgoing(1, {}, kTimestamp);
    package.payload.pop_back();
    EXPECT_TRUE(package.serialize().empty());
    EXPECT_TRUE(logged(platform::LogType::Error, "Invalid bytes count: 63, package will be serialized to empty data."));
}

}  // namespace
