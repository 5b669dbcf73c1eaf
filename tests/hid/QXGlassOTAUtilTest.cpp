/*
 * These tests drive the MCU, 7911 and OSD update utilities and the OTA controller against
 * simulated glasses on a loopback, advancing a simulated clock between steps. A shared Reports
 * object collects the success, failure and progress callbacks of all three utility delegates, and
 * each test compares its vectors against the expected sequence. sentFrames reads frame ids and
 * payload sizes back out of the raw control-interface writes. postAck injects an OTA message as if
 * the glasses had replied, so a test can steer a transfer by hand.
 */
#include <gtest/gtest.h>

#include "GlassesOnLoopback.h"
#include "hid/QXHIDMsgType.h"
#include "hid/QXHIDNotifications.h"
#include "hid/ota/QXGlass7911OTAUtil.h"
#include "hid/ota/QXGlassMCUUtil.h"
#include "hid/ota/QXGlassOSDUtil.h"
#include "hid/ota/QXGlassOTAController.h"

namespace {

using platform::LogType;
using Bytes = std::vector<std::uint8_t>;
namespace n = qxnotification;

// What each chip's update reports to the coordinator.
class Reports final : public QXGlassMCUUtilDelegate, public QXGlass7911OTAUtilDelegate, public QXGlassOSDUtilDelegate {
public:
    // All three delegate families append the same strings to the same vectors, so a test can't
    // tell which chip reported. Each test below makes only one kind of utility.
    void updateDidSucceed() override { outcomes.push_back("succeeded"); }
    void updateDidFailed() override { outcomes.push_back("failed"); }
    void mcuUpdateProgress(float fraction) override { progress.push_back(fraction); }
    void glass7911UpdateDidSucceed() override { outcomes.push_back("succeeded"); }
    void glass7911UpdateDidFailed() override { outcomes.push_back("failed"); }
    void glass7911UpdateProgress(float fraction) override { progress.push_back(fraction); }
    void osdUpdateDidSucceed() override { outcomes.push_back("succeeded"); }
    void osdUpdateDidFailed() override { outcomes.push_back("failed"); }
    void osdUpdateProgress(float value) override { progress.push_back(value); }

    // Holds the order of final reports. A correct run holds exactly one entry, which is how the
    // tests catch a transfer that is reported twice.
    std::vector<std::string> outcomes;
    std::vector<float> progress;
};

class QXGlassOTAUtilTest : public hidtest::GlassesTest {
protected:
    // Returns (frame id, payload size) pairs for control-interface writes whose id lies in the
    // inclusive range [from, to], in send order. Writes to other interfaces are skipped.
    std::vector<std::pair<std::uint16_t, std::size_t>> sentFrames(std::uint16_t from, std::uint16_t to) const {
        std::vector<std::pair<std::uint16_t, std::size_t>> frames;
        for (const auto& write : glasses_->writes()) {
            if (write.device != platform::SimulatedGlasses::kControlInterface) continue;
            // The frame id is little-endian in bytes 14 and 15. For example, bytes 0x40, 0x00 give
            // kChunk (64).
            const auto id = static_cast<std::uint16_t>(write.bytes[14] | write.bytes[15] << 8);
            if (id < from || id > to) continue;
            // The 16-bit length in bytes 4 and 5 counts 12 bytes besides the payload, so a length
            // field of 13 yields a payload of 1.
            frames.emplace_back(id, static_cast<std::size_t>(write.bytes[4] | write.bytes[5] << 8) - 12);
        }
        return frames;
    }
    // Posts a single key/value pair with no sender, in the shape every OTA acknowledgement from
    // the glasses takes.
    void postAck(const char* key, int value) {
        runtime().notificationCenter().post(n::QXReceiveGlassOTAMessageNotification, nullptr, {{key, value}});
    }
    bool otaLogged(LogType type, const std::string& text) const { return logged(type, "[OTALogger] - " + text); }

    std::shared_ptr<Reports> reports_ = std::make_shared<Reports>();
};

// These are consecutive frame ids, so sentFrames(kStart, kFinish) returns every frame of one MCU
// transfer.
constexpr std::uint16_t kStart = 63, kChunk = 64, kFinish = 65;

TEST_F(QXGlassOTAUtilTest, MCUImageOfOneByteBeyondTheHeader) {
    platform::SimulatedGlasses::Configuration boot;
    boot.bootLoaderRunning = true;
    connect(boot);
    // The image is 25 bytes. The start frame carries the first 24, one chunk carries the remaining
    // byte, and the finish frame carries nothing.
    auto util = QXGlassMCUUtil::make(Bytes(25, 0xAB));
    util->delegate = reports_;
    util->startUpdate();
    advance(1.0);
    EXPECT_EQ(sentFrames(kStart, kFinish),
              (std::vector<std::pair<std::uint16_t, std::size_t>>{{kStart, 24}, {kChunk, 1}, {kFinish, 0}}));
    // The offset is back at 0 once the transfer completes. Progress is reported once, as 1.0,
    // because the single chunk finishes the image.
    EXPECT_EQ(util->offset, 0u);
    EXPECT_EQ(reports_->outcomes, std::vector<std::string>{"succeeded"});
    EXPECT_EQ(reports_->progress, std::vector<float>{1.0f});
    EXPECT_EQ(glasses_->writtenMCUImage(), Bytes(25, 0xAB));
}

TEST_F(QXGlassOTAUtilTest, RefusedChunkIsSentAgainAndTheCountCarriesOver) {
    platform::SimulatedGlasses::Configuration boot;
    boot.bootLoaderRunning = true;
    connect(boot);
    glasses_->refuseAcks(kChunk, 2);
    // The image is a 24-byte header followed by two 46-byte chunks, 116 bytes in total, with
    // chunks starting at offsets 24 and 70. Filling each byte with its own index makes the final
    // image comparison catch any misplaced or repeated chunk.
    Bytes image(24 + 46 * 2);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i);
    auto util = QXGlassMCUUtil::make(image);
    util->delegate = reports_;
    util->startUpdate();
    advance(1.0);
    // The chunk at 24 three times, then the one at 70 once.
    EXPECT_EQ(sentFrames(kChunk, kChunk).size(), 4u);
    // The retry count stays at 2 after the later chunk succeeds, because it is not reset between
    // chunks.
    EXPECT_EQ(util->retryCount, 2);
    EXPECT_EQ(countLogsStartingWith(LogType::Error, "[OTALogger] - MCU: resendPayload()"), 2u);
    EXPECT_EQ(reports_->outcomes, std::vector<std::string>{"succeeded"});
    EXPECT_EQ(glasses_->writtenMCUImage(), image);
}

TEST_F(QXGlassOTAUtilTest, AnyAcknowledgementStopsTheChunkRetryerButOnlyItsOwnMoveTheTransfer) {
    platform::SimulatedGlasses::Configuration boot;
    boot.bootLoaderRunning = true;
    connect(boot);
    // The reply to the first chunk is lost. Only the acknowledgements posted by hand below reach
    // the utility.
    glasses_->dropRepliesTo(kChunk, 1);
    auto util = QXGlassMCUUtil::make(Bytes(100, 1));
    util->delegate = reports_;
    util->startUpdate();
    advance(0.1);  // the first chunk is out, its acknowledgement lost
    ASSERT_EQ(sentFrames(kChunk, kChunk).size(), 1u);
    // These acknowledgements belong to the OSD and 7911 utilities. They must end the MCU chunk's
    // retry timer but must not advance the MCU transfer.
    postAck("OSDUpdateTransmitACK", 0);
    postAck("Start7911UpdateACK", 0);
    advance(5.0);
    // No repeat and no failure: the stray acknowledgements ended the
    // retryer, and the transfer waits on.
    EXPECT_EQ(sentFrames(kChunk, kChunk).size(), 1u);
    EXPECT_TRUE(reports_->outcomes.empty());
    // Only the MCU's own transmit acknowledgement, with value 0, lets the transfer move on and
    // finish.
    postAck("UpdateTransmitACK", 0);
    advance(1.0);
    EXPECT_EQ(reports_->outcomes, std::vector<std::string>{"succeeded"});
}

TEST_F(QXGlassOTAUtilTest, WriteErrorFailsEachTransferOnce) {
    platform::SimulatedGlasses::Configuration boot;
    boot.bootLoaderRunning = true;
    connect(boot);
    // Every chunk reply is dropped, so only the write-error notifications below can end the
    // transfer.
    glasses_->dropRepliesTo(kChunk, 100);
    auto util = QXGlassMCUUtil::make(Bytes(100, 1));
    util->delegate = reports_;
    util->startUpdate();
    advance(0.1);
    // The error is posted twice and then the clock runs past the retry timeout. The update must
    // still report failure, log the failure handler and record analytics exactly once.
    runtime().notificationCenter().post(n::QXBLEWriteErrorNotification);
    runtime().notificationCenter().post(n::QXBLEWriteErrorNotification);
    advance(10.0);  // the chunk's retryer would fail it again
    EXPECT_EQ(reports_->outcomes, std::vector<std::string>{"failed"});
    EXPECT_TRUE(otaLogged(LogType::Error, "QXBLEWriteErrorNotification"));
    EXPECT_EQ(countLogsStartingWith(LogType::Error, "[OTALogger] - MCU: handleOTAFailure()"), 1u);
    EXPECT_EQ(analytics_->events.back().first, "GlassMCUUpdateFailure");
}

TEST_F(QXGlassOTAUtilTest, OSDResultValues) {
    // Each case pairs an OSD result value with the info line it logs. Values 3, 2 and 0 all count
    // as success, with 2 and 0 logged as unknown. A null line marks value 1, the only failure.
    const std::pair<int, const char*> cases[] = {
        {3, "OSD: Update succeed with ack value 3"},
        {2, "OSD: Update succeed with unknown ack value 2"},
        {0, "OSD: Update succeed with unknown ack value 0"},
        {1, nullptr},
    };
    connect();
    for (const auto& [value, line] : cases) {
        SCOPED_TRACE(value);
        reports_->outcomes.clear();
        reports_->progress.clear();
        auto util = QXGlassOSDUtil::make(Bytes(50, 2));
        util->delegate = reports_;
        util->startUpdate();
        // Waiting half a second past the start delay is enough for the whole simulated transfer to
        // reach its acknowledged finish.
        advance(QXGlassOSDUtil::kStartDelay + 0.5);
        // The finish is acknowledged: 0.99 until the result, and no timer
        // ends it early.
        ASSERT_FALSE(reports_->progress.empty());
        EXPECT_FLOAT_EQ(reports_->progress.back(), 0.99f);
        EXPECT_TRUE(reports_->outcomes.empty());
        postAck("OSDUpdateSuccessACK", value);
        if (line) {
            EXPECT_EQ(reports_->outcomes, std::vector<std::string>{"succeeded"});
            EXPECT_FLOAT_EQ(reports_->progress.back(), 1.0f);
            EXPECT_TRUE(otaLogged(LogType::Info, line));
        } else {
            EXPECT_EQ(reports_->outcomes, std::vector<std::string>{"failed"});
            EXPECT_TRUE(otaLogged(LogType::Error, "OSDUpdateSuccessACK is 1"));
        }
        // Cancelling ends this utility before the next case creates a new one sharing the same
        // Reports.
        util->cancel();
        advance(60.0);
    }
}

// Empty data is rejected. 65535 × 44 = 2,883,540 bytes is the largest accepted OSD payload, and
// one byte more fails. An MCU image must be longer than its 24-byte header, so 24 bytes is refused
// and 25 accepted.
TEST(QXGlassOSDUtilData, EveryChunkMustBeNumberedWithin16Bits) {
    EXPECT_FALSE(QXGlassOSDUtil::isValidData({}));
    EXPECT_TRUE(QXGlassOSDUtil::isValidData(Bytes(1)));
    EXPECT_TRUE(QXGlassOSDUtil::isValidData(Bytes(65535 * 44)));
    EXPECT_FALSE(QXGlassOSDUtil::isValidData(Bytes(65535 * 44 + 1)));
    EXPECT_FALSE(QXGlassMCUUtil::isValidImage(Bytes(24)));
    EXPECT_TRUE(QXGlassMCUUtil::isValidImage(Bytes(25)));
}

// The 7911 utility sends no image. Its progress and result come only from the notices posted to
// it, with progress reported as the notice's percent divided by 100.
TEST_F(QXGlassOTAUtilTest, The7911FollowsItsNoticesOnly) {
    connect();
    struct Case {
        std::vector<rt::Value::Dictionary> notices;
        std::vector<float> progress;
        std::vector<std::string> outcomes;
        const char* line;
    };
    // First case: progress ack 2 means running and 3 means done, and the other chip's
    // StartUpdateACK is ignored. Second case: a start ack of 2 fails at once, with no progress
    // reported. Third case: progress ack 1 fails at 0.0, and the later ack 3 adds no second
    // outcome.
    const Case cases[] = {
        {{{{"Start7911UpdateACK", 0}},
          {{"StartUpdateACK", 0}},  // another chip's: ignored
          {{"Update7911ProgressACK", 2}, {"progress", 10}},
          {{"Update7911ProgressACK", 2}, {"progress", 50}},
          {{"Update7911ProgressACK", 2}, {"progress", 90}},
          {{"Update7911ProgressACK", 3}, {"progress", 100}}},
         {0.1f, 0.5f, 0.9f, 1.0f},
         {"succeeded"},
         "7911 update succeeded, progressACK is 3."},
        {{{{"Start7911UpdateACK", 2}}}, {}, {"failed"}, "Start 7911 update failed, ack is 1."},
        {{{{"Update7911ProgressACK", 2}, {"progress", 40}}, {{"Update7911ProgressACK", 1}, {"progress", 0}},
          {{"Update7911ProgressACK", 3}, {"progress", 100}}},
         {0.4f, 0.0f},
         {"failed"},
         "7911 update failed, progressACK is 1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        reports_->outcomes.clear();
        reports_->progress.clear();
        auto util = QXGlass7911OTAUtil::make();
        util->delegate = reports_;
        util->startUpdate();
        for (const auto& notice : c.notices) {
            runtime().notificationCenter().post(n::QXReceiveGlassOTAMessageNotification, nullptr, notice);
        }
        EXPECT_EQ(reports_->progress, c.progress);
        EXPECT_EQ(reports_->outcomes, c.outcomes);
        // A failure is expected in the error log and a success in the info log, with the OTA
        // prefix on each.
        EXPECT_TRUE(logged(c.outcomes.front() == "failed" ? LogType::Error : LogType::Info,
                           std::string("[OTALogger] - ") + c.line));
        util->cancel();
    }
}

TEST_F(QXGlassOTAUtilTest, SilentGlassesEndThe7911Update) {
    connect();
    // With the start reply and ten progress replies dropped, nothing reaches the utility, so only
    // its notice timeout can end the update. One second before the timeout it has not reported;
    // one second after, it has failed.
    glasses_->dropRepliesTo(rawValue(QXHIDMsgType::start7911Update), 1);
    glasses_->dropRepliesTo(rawValue(QXHIDMsgType::update7911Progress), 10);
    auto util = QXGlass7911OTAUtil::make();
    util->delegate = reports_;
    util->startUpdate();
    advance(QXGlass7911OTAUtil::kNoticeTimeout - 1);
    EXPECT_TRUE(reports_->outcomes.empty());
    advance(2);
    EXPECT_EQ(reports_->outcomes, std::vector<std::string>{"failed"});
}

// The glasses ignore every jump to the bootloader. The controller checks once at start, logging
// "10 times left", then once per second, and fails at the tenth second.
TEST_F(QXGlassOTAUtilTest, JumpChecksRunOnceASecondUntilTheTenthFails) {
    connect();
    QXGlass::shared()->firmwares = {QXFirmwareRelease{"07.9", 1, "", "", nullptr}};
    glasses_->ignoreJumps(true);
    class Screen final : public QXGlassOTAControllerDelegate {
    public:
        void otaControllerDidUpdateProgress(float) override {}
        void otaControllerDidSucceed() override {}
        void otaControllerDidFail() override { failedAt = rt::Runtime::current().clock().uptime(); }
        // A negative value means the controller has not failed yet.
        double failedAt = -1;
    };
    auto screen = std::make_shared<Screen>();
    auto controller = std::make_shared<QXGlassOTAController>(Bytes(100, 1), std::nullopt);
    controller->delegate = screen;
    const double start = uptime();
    controller->startUpdate();
    EXPECT_TRUE(otaLogged(LogType::Info, "checkJumpToBoot, 10 times left"));
    // After 9.5 seconds the last check, "1 times left", has been logged but has not yet failed.
    advance(9.5);
    EXPECT_TRUE(otaLogged(LogType::Info, "checkJumpToBoot, 1 times left"));
    EXPECT_LT(screen->failedAt, 0);
    advance(1.0);
    // The failure lands exactly 10 seconds after start, and ten checks are logged in all.
    EXPECT_NEAR(screen->failedAt - start, 10.0, 1e-6);
    EXPECT_EQ(countLogsStartingWith(LogType::Info, "[OTALogger] - checkJumpToBoot, "), 10u);
}

}  // namespace
