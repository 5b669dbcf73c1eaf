/*
 * Drives the HID message handlers with frames built the way the glasses send them, then checks the
 * notifications, log lines and shared state each one leaves. The fixture's dispatch serializes an
 * outgoing package and sets byte 1 to 0xFC so QXHIDPackage::init accepts it as incoming. It then
 * hands the package to handleIncoming and drains the main queue, because handlers post on a later
 * turn. A table test compares each message ID and payload with the single notification posted
 * under a name starting with QX. Further tests cover reply-state checks, IMU sample decoding, IMU
 * manager state, unknown IDs and how far the message registry covers QXHIDMsgType.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "hid/QXHIDDispatcher.h"
#include "hid/QXHIDMsgType.h"
#include "hid/QXHIDNotifications.h"
#include "hid/QXHIDPackage.h"
#include "hid/QXIMUManager.h"
#include "HidTestSupport.h"
#include "platform/sim/HidSimulatedGlasses.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::LogType;
namespace n = qxnotification;

class QXHIDMessagesTest : public hidtest::HidTest {
protected:
    // Installs simulated glasses reported as unplugged before any test body runs, so a handler
    // that looks up the HID manager finds this service.
    QXHIDMessagesTest() {
        // Some handlers reach the HID manager; give it glasses that are not plugged in.
        platform::SimulatedGlasses::Configuration configuration;
        configuration.pluggedIn = false;
        platform::install<platform::HidService>(std::make_shared<platform::SimulatedGlasses>(configuration));
    }

    // A frame from the glasses whose length covers exactly the payload.
    void dispatch(std::uint16_t msgID, const Bytes& payload) {
        // The CRC starts at byte 4, so overwriting header byte 1 afterwards keeps the frame valid.
        // The length field follows the payload given, not the 46 bytes the frame carries.
        Bytes frame = QXHIDPackage::outgoing(msgID, payload, 1).serialize();
        frame[1] = 0xFC;
        const auto package = QXHIDPackage::init(frame);
        // ASSERT_TRUE in a void helper only returns from the helper: a failed parse skips the
        // dispatch and the drain, but the calling test keeps running and its later checks report
        // what is missing.
        ASSERT_TRUE(package);
        handleIncoming(*package);
        // Handlers run on a later main-queue turn, so without this drain callers would see no
        // notification at all.
        drain();
    }

    // Only names that begin with QX count, so any other notification posted during a drain cannot
    // break the rule of one notification per row.
    std::vector<rt::Notification> glassesNotifications() const {
        std::vector<rt::Notification> found;
        for (const auto& notification : notifications_) {
            if (notification.name.rfind("QX", 0) == 0) found.push_back(notification);
        }
        return found;
    }
};

// Because dispatch sets the length from the payload it is given, padding here makes the trailing
// zeros part of the meaningful payload the handler reads. Without padding they would be filler
// past the length.
Bytes padded(Bytes bytes, std::size_t size = 46) {
    bytes.resize(size, 0);
    return bytes;
}

// One row: a reply or notice and the one notification it posts (or none).
struct Row {
    const char* what;
    std::uint16_t msgID;
    Bytes payload;
    const char* name;  // nullptr: nothing is posted
    // Compared with == against the posted user info, so a key that is missing, extra or different
    // fails the row.
    rt::Value::Dictionary userInfo;
};

TEST_F(QXHIDMessagesTest, RepliesAndNoticesPostTheirNotification) {
    // For replies, the first payload byte is a state and only 0 succeeds. Multi-byte values after
    // it are little-endian: {0,0,1,0,0} reads as 256, and four 0xFF bytes read as 4294967295,
    // unsigned. Usage time needs the state plus three 4-byte values, 13 bytes, so 12 bytes post
    // nothing. Use counters need the state plus six 4-byte values, 25 bytes.
    const Row rows[] = {
        {"brightness reply", 5, {0x00, 0x32}, n::QXBrightnessReceivedNotification, {{"brightness", 50}}},
        {"brightness reply, failed state", 5, {0x01, 0x32}, nullptr, {}},
        {"brightness reply without value", 5, {0x00}, nullptr, {}},
        {"brightness notice", 769, {0x05}, n::QXBrightnessReceivedNotification, {{"brightness", 5}}},
        {"empty brightness notice", 769, {}, nullptr, {}},
        {"volume reply", 50, {0x00, 0x04}, n::QXVolumeReceivedNotification, {{"volume", 4}}},
        {"volume notice, no state check", 772, {0x0A}, n::QXVolumeReceivedNotification, {{"volume", 10}}},
        {"empty volume notice", 772, {}, nullptr, {}},
        {"display mode 3D", 7, {0x00, 0x32}, n::QXDisplayModeDidReceivedNotification, {{"mode", 0x32}}},
        {"unknown display mode reads as 2D", 7, {0x00, 0x39}, n::QXDisplayModeDidReceivedNotification, {{"mode", 0x31}}},
        {"set display mode", 8, {0x00, 0x32}, n::QXDisplayModeDidSetNotification, {{"mode", 0x32}}},
        {"IMU frequency", 25, {0x00, 0x03}, n::QXGetIMUFrequencyReceivedNotification, {{"frequency", 3}}},
        {"app version", 1, padded({0x00, '0', '7', '.', '1'}), n::QXDidReceiveAppVersion, {{"appVersion", "07.1"}}},
        {"serial number loses every zero", 16, padded({0x00, 0x41, 0x42, 0x00, 0x43}), n::QXDidReceiveGlassSN, {{"sn", "ABC"}}},
        {"serial number without control characters", 16, {0x00, 'A', '\n', 'B', 0x1B, '[', 0x7F, 'C'}, n::QXDidReceiveGlassSN,
         {{"sn", "AB[C"}}},
        {"short serial number is empty", 16, {0x00, 0x41, 0x42, 0x43}, n::QXDidReceiveGlassSN, {{"sn", ""}}},
        {"failed serial number is empty", 16, {0x02, 0x41, 0x42, 0x43, 0x44}, n::QXDidReceiveGlassSN, {{"sn", ""}}},
        {"non-ASCII serial number is empty", 16, {0x00, 0x41, 0xC3, 0xA9, 0x44}, n::QXDidReceiveGlassSN, {{"sn", ""}}},
        {"PSN", 17, padded({0x00, 'P', '1', '2', '3'}), n::QXDidReceiveGlassPSN, {{"psn", "P123"}}},
        {"7911 from MCU", 11, {0x00, '7', '9', '1', '1'}, n::QXDidReceiveGlass7911FWVersionFromMCU, {{"version", "7911"}}},
        {"7911 version", 22, {0x00, '1', '.', '0', '2'}, n::QXDidReceiveGlass7911FWVersion, {{"version", "1.02"}}},
        {"host time", 53, {0x00, 0x01, 0x00, 0x00, 0x00}, n::QXGlassAnalyticsNotification, {{"timestamp", 1}}},
        {"host time, second byte", 53, {0x00, 0x00, 0x01, 0x00, 0x00}, n::QXGlassAnalyticsNotification, {{"timestamp", 256}}},
        {"host time above 31 bits", 53, {0x00, 0xFF, 0xFF, 0xFF, 0xFF}, n::QXGlassAnalyticsNotification,
         {{"timestamp", 4294967295LL}}},
        {"usage time one byte short", 54, Bytes(12, 0), nullptr, {}},
        {"usage time", 54, {0x00, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}, n::QXGlassAnalyticsNotification,
         {{"2DTime", 1}, {"3DTime", 2}, {"totalTime", 3}}},
        {"use counters", 55, [] { Bytes b{0}; for (std::uint8_t i = 1; i <= 6; ++i) b.insert(b.end(), {i, 0, 0, 0}); return b; }(),
         n::QXGlassAnalyticsNotification,
         {{"keyPressTime", 1}, {"plugInTime", 2}, {"otaTime", 3}, {"_23DSwitchTime", 4}, {"displayFilmTime", 5}, {"imuOpenTime", 6}}},
        {"use counters, failed state", 55, padded({0x01}, 25), nullptr, {}},
        {"write host time posts nothing", 52, {0x00, 1, 2, 3, 4}, nullptr, {}},
        {"empty start acknowledgement is a refusal", 63, {}, n::QXReceiveGlassOTAMessageNotification, {{"StartUpdateACK", 1}}},
        {"transmit acknowledgement", 64, {0x00, 0x09}, n::QXReceiveGlassOTAMessageNotification, {{"UpdateTransmitACK", 0}}},
        {"jump to boot", 68, {0x00}, n::QXReceiveGlassOTAMessageNotification, {{"JumpToBootACK", 0}}},
        {"OSD result", 784, {0x03}, n::QXReceiveGlassOTAMessageNotification, {{"OSDUpdateSuccessACK", 3}}},
        {"7911 start", 12, {0x02}, n::QXReceiveGlassOTAMessageNotification, {{"Start7911UpdateACK", 2}}},
        {"7911 progress", 774, {0x02, 0x2D}, n::QXReceiveGlassOTAMessageNotification, {{"Update7911ProgressACK", 2}, {"progress", 45}}},
        {"7911 done", 774, {0x03}, n::QXReceiveGlassOTAMessageNotification, {{"Update7911ProgressACK", 3}, {"progress", 100}}},
        {"7911 other", 774, {0x05, 0x07}, n::QXReceiveGlassOTAMessageNotification, {{"Update7911ProgressACK", 5}, {"progress", 0}}},
        {"7911 percentage without its byte", 774, {0x02}, n::QXReceiveGlassOTAMessageNotification,
         {{"Update7911ProgressACK", 2}, {"progress", 0}}},
        {"empty 7911 progress", 774, {}, n::QXReceiveGlassOTAMessageNotification, {{"Update7911ProgressACK", 1}, {"progress", 0}}},
        {"bias corrected", 779, {0x01}, n::QXIMUBiasCorrectedNotification, {}},
        {"bias not corrected", 779, {0x00}, nullptr, {}},
        {"display duty is only logged", 9, {0x00, 0x10}, nullptr, {}},
        {"set brightness is only logged", 6, {0x00, 0x02}, nullptr, {}},
    };
    // Clearing first means each row sees only what its own dispatch posted, not what earlier rows
    // left.
    for (const auto& row : rows) {
        notifications_.clear();
        dispatch(row.msgID, row.payload);
        const auto found = glassesNotifications();
        if (!row.name) {
            // gtest builds the streamed message only when the expectation fails, so found.front()
            // is reached only when found is not empty.
            EXPECT_TRUE(found.empty()) << row.what << ": posted " << found.front().name;
            continue;
        }
        // An ASSERT failure ends the whole test, skipping the remaining rows, because found[0]
        // below needs exactly one notification.
        ASSERT_EQ(found.size(), 1u) << row.what;
        EXPECT_EQ(found[0].name, row.name) << row.what;
        EXPECT_EQ(found[0].userInfo, row.userInfo) << row.what;
    }
}

TEST_F(QXHIDMessagesTest, RepliesLogWhatArrived) {
    dispatch(5, {0x01, 0x32});
    EXPECT_TRUE(logged(LogType::Debug, "Invalid payload, state is 1, payload is 0x01 0x32 "));
    dispatch(25, {0x00, 0x02});
    EXPECT_TRUE(logged(LogType::Info, "HID/Messages/QXGetIMUReportFQHIDMsg, didReceived(), IMU frequency is 2"));
    // ID 60 has no row in the table; its handler is checked only through this info line.
    dispatch(60, {0x00, 0x04});
    EXPECT_TRUE(logged(LogType::Info, "QXSetSonyColorHIDMsg: value changed to 4)"));
    dispatch(8, {0x00, 0x32});
    EXPECT_TRUE(logged(LogType::Info, "QXSetDisplayModeHIDMsg: switched to mode3D"));
    dispatch(7, {0x00, 0x34});
    EXPECT_TRUE(logged(LogType::Info, "QXDisplayModeDidReceivedNotification mode mode2D120"));
    dispatch(24, {0x00, 0x03});
    // IDs 24 and 10 reach a default handler that only logs its own name.
    EXPECT_TRUE(logged(LogType::Info, "QXSetIMUReportFQHIDMsg: default incoming message handler triggered."));
    dispatch(10, {0x00});
    EXPECT_TRUE(logged(LogType::Info, "QXSetDisplayDutyHIDMsg: default incoming message handler triggered."));
    dispatch(14, {0x00, 0x01});
    EXPECT_TRUE(logged(LogType::Info, "Display film is opened."));
    dispatch(84, {0x00, 0x00});
    EXPECT_TRUE(logged(LogType::Info, "QXGetIMUBiasCorrectFlagHIDMsg: IMU bias is not corrected."));
    dispatch(779, {0x02});
    EXPECT_TRUE(logged(LogType::Error, "QXIMUBiasCorrectEventHIDMsg: IMU bias is not corrected."));
    dispatch(774, {0x02, 0x2D});
    EXPECT_TRUE(logged(LogType::Debug, "QXUpdate7911ProgressMsg: response received, progress is 45"));
    dispatch(16, padded({0x00, 'S', 'N', '1', '2'}));
    EXPECT_TRUE(logged(LogType::Debug, "QXGlassSNHIDMsg: glass sn received: SN12"));
}

// Calls validatePayload directly. Every nonzero state fails, and each failure writes a debug line
// with the state in decimal and the payload as lowercase 0x hex bytes, each followed by a space.
TEST_F(QXHIDMessagesTest, ReplyStateOnlySucceedsOnZero) {
    const std::pair<std::uint8_t, bool> states[] = {{0, true}, {1, false}, {9, false}, {10, false}, {254, false}, {255, false}};
    for (const auto& [state, valid] : states) {
        EXPECT_EQ(validatePayload({state, 0x07}), valid) << int(state);
        if (!valid) {
            // Builds the hex piece the way the log writes it: state 9 gives "0x09 ", so the
            // expected line reads "Invalid payload, state is 9, payload is 0x09 0x07 ". Eight
            // chars hold "0xff " and the terminator.
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02x ", state);
            EXPECT_TRUE(logged(LogType::Debug, "Invalid payload, state is " + std::to_string(state) + ", payload is " +
                                                   hex + "0x07 "));
        }
    }
    // Counting entries, rather than searching for a text, catches any line at all written for the
    // empty payload.
    const auto before = log_->entries().size();
    EXPECT_FALSE(validatePayload({}));
    EXPECT_EQ(log_->entries().size(), before);  // nothing names a state
}

// A sample is 17 bytes: three four-byte big-endian angles, four zero bytes, then a mode byte at
// index 16. Only mode 1 is accepted without an error.
TEST_F(QXHIDMessagesTest, IMUSampleAnglesAreBigEndian) {
    const Bytes sample{0x3F, 0x80, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0, 0, 0, 0, 0x01};
    dispatch(776, sample);
    auto found = posted(n::QXReceiveIMUDataNotification);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].userInfo, (rt::Value::Dictionary{{"pitch", 2.0}, {"yaw", 3.0}, {"roll", 1.0}}));

    // A mode of 2 logs an error yet still posts the sample, which is why the count reaches 2.
    Bytes otherMode = sample;
    otherMode[16] = 2;
    dispatch(776, otherMode);
    EXPECT_TRUE(logged(LogType::Error, "Invalid cr mode: 2, expected eular angle mode which value is 1."));
    EXPECT_EQ(posted(n::QXReceiveIMUDataNotification).size(), 2u);

    // Without the mode byte the handler posts nothing, so the count stays at 2.
    dispatch(776, Bytes(sample.begin(), sample.end() - 1));  // 16 bytes
    EXPECT_EQ(posted(n::QXReceiveIMUDataNotification).size(), 2u);
}

// A reply to ID 21 carries a state, then an on/off byte. The handler sets the shared QXIMUManager
// state, posts the matching opened or closed notification and logs it.
TEST_F(QXHIDMessagesTest, IMUControlReplyDrivesTheIMUManager) {
    dispatch(21, {0x00, 0x01});
    EXPECT_EQ(QXIMUManager::shared()->state(), QXIMUState::open);
    EXPECT_EQ(posted(n::QXIMUDidOpenedNotification).size(), 1u);
    EXPECT_TRUE(logged(LogType::Info, "IMU data is opened."));
    dispatch(21, {0x00, 0x00});
    EXPECT_EQ(QXIMUManager::shared()->state(), QXIMUState::close);
    EXPECT_EQ(posted(n::QXIMUDidClosedNotification).size(), 1u);
    EXPECT_TRUE(logged(LogType::Info, "IMU data is closed."));
}

// Calls handleIncoming without the dispatch helper: nothing is posted on the same turn, and after
// one drain there is exactly one notification.
TEST_F(QXHIDMessagesTest, HandlersRunOnALaterMainQueueTurn) {
    Bytes frame = QXHIDPackage::outgoing(769, {0x04}, 1).serialize();
    frame[1] = 0xFC;
    handleIncoming(*QXHIDPackage::init(frame));
    EXPECT_TRUE(posted(n::QXBrightnessReceivedNotification).empty());
    drain();
    EXPECT_EQ(posted(n::QXBrightnessReceivedNotification).size(), 1u);
}

// No handler exists for these IDs. The payload {0x01} is zero filled to 46 bytes, and the error
// line dumps all of them, not only the one given.
TEST_F(QXHIDMessagesTest, UnknownIDsAreLoggedAndDropped) {
    const std::pair<std::uint16_t, const char*> cases[] = {
        {0x0200, "Unknown msgID: 0x200, ignore incoming payload: 0x01 0x00 "},
        {0x0209, "Unknown msgID: 0x209, ignore incoming payload: 0x01 0x00 "},
        {0x0002, "Unknown msgID: 0x2, ignore incoming payload: 0x01 0x00 "},
        {0xABCD, "Unknown msgID: 0xabcd, ignore incoming payload: 0x01 0x00 "},
    };
    for (const auto& [id, prefix] : cases) {
        notifications_.clear();
        dispatch(id, {0x01});
        EXPECT_EQ(countLogsStartingWith(LogType::Error, prefix), 1u) << id;
        EXPECT_TRUE(glassesNotifications().empty());
    }
    // The whole 46-byte payload is dumped.
    const auto line = logLines(LogType::Error).back();
    // Each byte is written as five characters, as in "0x01 ", so 46 bytes add 230 characters after
    // the text.
    EXPECT_EQ(line.size(), std::string("Unknown msgID: 0xabcd, ignore incoming payload: ").size() + 46 * 5);
}

// The registry holds 40 types with no duplicates, out of 52 QXHIDMsgType values. The 12 left out
// are exactly the ones with raw values from 0x0200 to 0x0221.
TEST_F(QXHIDMessagesTest, RegistryCoversEveryCaseButTheR27Family) {
    std::set<QXHIDMsgType> registered;
    for (const auto& entry : messageRegistry()) EXPECT_TRUE(registered.insert(entry.type).second);
    EXPECT_EQ(registered.size(), 40u);
    EXPECT_EQ(allQXHIDMsgTypes().size(), 52u);
    for (QXHIDMsgType type : allQXHIDMsgTypes()) {
        const bool r27 = rawValue(type) >= 0x0200 && rawValue(type) <= 0x0221;
        // EXPECT_NE on two bools acts as exclusive or: a type is registered exactly when it lies
        // outside that range. Every type also round-trips through its raw value.
        EXPECT_NE(registered.count(type) == 1, r27) << rawValue(type);
        EXPECT_EQ(QXHIDMsgTypeFromRaw(rawValue(type)), type);
    }
    // Raw values with no enum case, such as 2 or 0xFFFF, give an empty result.
    EXPECT_FALSE(QXHIDMsgTypeFromRaw(2));
    EXPECT_FALSE(QXHIDMsgTypeFromRaw(0xFFFF));
}

}  // namespace
