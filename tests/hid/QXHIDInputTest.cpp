#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hid/QXHIDManager.h"
#include "hid/QXHIDNotifications.h"
#include "hid/QXHIDPackage.h"
#include "HidTestSupport.h"
#include "platform/sim/HidSimulatedGlasses.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::LogType;

// A brightness notice from the glasses: each one that gets through posts its
// level, which shows what was dispatched and in which order.
Bytes notice(std::uint8_t level) {
    Bytes frame = QXHIDPackage::outgoing(769, {level}, 42).serialize();
    frame[1] = 0xFC;
    return frame;
}

Bytes withLength(std::uint16_t length) {
    Bytes frame = notice(1);
    frame[4] = static_cast<std::uint8_t>(length);
    frame[5] = static_cast<std::uint8_t>(length >> 8);
    const std::uint16_t crc = crc16(frame.data() + 4, 60, static_cast<std::size_t>(length) + 2);
    frame[2] = static_cast<std::uint8_t>(crc);
    frame[3] = static_cast<std::uint8_t>(crc >> 8);
    return frame;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to) { return Bytes(bytes.begin() + from, bytes.begin() + to); }

// Cuts a byte stream into 64-byte reports, the last one zero filled.
std::vector<Bytes> reports(const Bytes& stream) {
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < stream.size(); i += 64) {
        Bytes report = slice(stream, i, std::min(stream.size(), i + 64));
        report.resize(64, 0);
        out.push_back(report);
    }
    return out;
}

struct InputCase {
    std::string name;
    std::vector<Bytes> reports;
    std::vector<int> dispatched;   // brightness levels posted, in order
    std::string logPrefix;         // an error line that must be written, if any
    std::size_t bufferedAfter;     // bytes left in the input buffer
};

std::vector<InputCase> inputCases() {
    const Bytes a = notice(7), b = notice(8);
    const Bytes stray(10, 0x5A);
    Bytes badCRC = notice(9);
    badCRC[18] ^= 0x01;
    Bytes outgoingHeader = notice(9);
    outgoingHeader[1] = 0xFE;
    std::vector<InputCase> cases = {
        {"OneFrame", {a}, {7}, "", 0},
        {"ReportOf63BytesIsIgnored", {slice(a, 0, 63)}, {}, "", 0},
        {"ReportOf65BytesIsIgnored", {concat({a, {0}})}, {}, "", 0},
        {"BadCRC", {badCRC}, {}, "Initialize package failed. Data is: 0xff 0xfc ", 0},
        // A frame with the host's header is no frame from the glasses: its
        // bytes wait as stray bytes and go when a real header arrives.
        {"OutgoingHeaderIsStray", {outgoingHeader, a}, {7}, "", 0},
        {"Length0", {withLength(0)}, {}, "Invalid length: 0 of msgID: 0x301", 0},
        {"Length11", {withLength(11)}, {}, "Invalid length: 11 of msgID: 0x301", 0},
        {"Length59", {withLength(59)}, {}, "Invalid length: 59 of msgID: 0x301", 0},
        {"Length65535", {withLength(65535)}, {}, "Invalid length: 65535 of msgID: 0x301", 0},
        {"StrayBytesBeforeAHeader", reports(concat({stray, a})), {7}, "", 54},
        {"TwoFramesBackToBack", reports(concat({stray, a, b})), {7, 8}, "", 54},
        {"FrameCutAtTheEnd", {concat({stray, slice(a, 0, 54)})}, {}, "", 64},
    };
    // Reports without any header fill the buffer up to its bound, newest kept.
    std::vector<Bytes> flood(QXHIDManager::kInBufferCapacity / 64 + 10, Bytes(64, 0x11));
    flood.push_back(a);
    cases.push_back({"BufferIsBounded", flood, {7}, "Input buffer full, dropped the oldest 64 bytes.", 0});
    return cases;
}

class QXHIDInputTest : public hidtest::HidTest, public ::testing::WithParamInterface<InputCase> {
protected:
    QXHIDInputTest() {
        platform::SimulatedGlasses::Configuration unplugged;
        unplugged.pluggedIn = false;
        platform::install<platform::HidService>(std::make_shared<platform::SimulatedGlasses>(unplugged));
        manager_ = QXHIDManager::shared();
        drain();
        notifications_.clear();
    }

    std::shared_ptr<QXHIDManager> manager_;
};

TEST_P(QXHIDInputTest, MalformedInputIsDroppedWithItsLogLine) {
    const auto& c = GetParam();
    // The input path as each report leaves the main-queue hop.
    for (const auto& report : c.reports) manager_->receiveReport(report);
    drain();
    std::vector<int> levels;
    for (const auto& notification : posted(qxnotification::QXBrightnessReceivedNotification)) {
        levels.push_back(static_cast<int>(*notification.info("brightness")->asInt()));
    }
    EXPECT_EQ(levels, c.dispatched);
    if (!c.logPrefix.empty()) {
        EXPECT_GE(countLogsStartingWith(LogType::Error, c.logPrefix), 1u);
    }
    EXPECT_EQ(manager_->inBufferCount(), c.bufferedAfter);
    EXPECT_LE(manager_->inBufferCount(), QXHIDManager::kInBufferCapacity);
}

// The service calls on the main queue, so a report is framed and its message
// handled in that same turn; only what the handler posts for observers waits
// for one more turn.
TEST_F(QXHIDInputTest, AReportFromTheServiceTakesOneMoreTurnToItsNotification) {
    manager_->input(platform::kHidSuccess, 1, notice(7));
    EXPECT_TRUE(posted(qxnotification::QXBrightnessReceivedNotification).empty());
    EXPECT_EQ(manager_->inBufferCount(), 0u);
    EXPECT_EQ(drain(), 1u);
    ASSERT_EQ(posted(qxnotification::QXBrightnessReceivedNotification).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, QXHIDInputTest, ::testing::ValuesIn(inputCases()),
                         [](const ::testing::TestParamInfo<InputCase>& info) { return info.param.name; });

}  // namespace
