/*
 * Drives QXGlassOTAController against the simulated glasses and checks each firmware frame,
 * progress value, analytics event and log line an update produces. A full update from the
 * application runs in three stages. When the MCU needs updating, the controller jumps to the boot
 * loader, sends the MCU image as a header plus chunks, then jumps back. The 7911 update follows.
 * Last, when OSD data is given, the OSD data goes out in numbered chunks. ScreenRecorder records
 * the progress and the outcome from the controller's delegate calls. runUpdate steps the virtual
 * clock until an outcome arrives, and firmwareFrames decodes the control-interface writes so the
 * tests can compare exact command sequences.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "GlassesOnLoopback.h"
#include "hid/QXHIDMsgType.h"
#include "hid/ota/QXGlassOTAController.h"
#include "services/Digest.h"
#include "services/Firmware.h"
#include "services/FirmwareList.h"

namespace {

using platform::LogType;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kNewerVersion = "07.0.04.000_20241201";

// Stands in for the update screen: keeps every progress value in order and counts the two
// outcomes.
class ScreenRecorder final : public QXGlassOTAControllerDelegate {
public:
    void otaControllerDidUpdateProgress(float value) override { progress.push_back(value); }
    void otaControllerDidSucceed() override { ++successes; }
    void otaControllerDidFail() override { ++failures; }

    std::vector<float> progress;
    int successes = 0;
    int failures = 0;
};

// Byte i is seed + 7*i, truncated to 8 bits. For seed 3 the bytes start 3, 10, 17, so any
// misplaced chunk offset shows up in a byte comparison, and images with different seeds differ.
Bytes image(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

struct Frame {
    std::uint16_t msgID;
    Bytes payload;
};

// True only for the update and mode-jump commands listed, so information requests and other link
// traffic are left out of the frames.
bool isFirmwareCommand(std::uint16_t id) {
    for (QXHIDMsgType type : {QXHIDMsgType::start7911Update, QXHIDMsgType::glassUpdateStart,
                              QXHIDMsgType::glassUpdateTransmit, QXHIDMsgType::glassUpdateFinish,
                              QXHIDMsgType::jumpToApp, QXHIDMsgType::jumpToBoot, QXHIDMsgType::osdUpdateStart,
                              QXHIDMsgType::osdUpdateTransmit, QXHIDMsgType::osdUpdateFinish}) {
        if (rawValue(type) == id) return true;
    }
    return false;
}

// Update-related event names. otaEvents keeps only these from the recorded analytics, in their
// recorded order.
const std::vector<std::string> kOTAEvents{"GlassMCUStartUpdate", "GlassMCUUpdateSucceed", "GlassMCUUpdateFailure",
                                          "OTAMCUSucceed",       "OTAMCUFailed",          "OTA7911Succeed",
                                          "OTA7911Failed",       "GlassOSDStartUpdate",   "GlassOSDUpdateSucceed",
                                          "GlassOSDUpdateFailure", "OTAOSDSucceed",       "OTAOSDFailed"};

class QXGlassOTAControllerTest : public hidtest::GlassesTest {
protected:
    // An update needs the MCU when the latest release is newer than the
    // glasses' firmware.
    void offerNewerFirmware() { QXGlass::shared()->firmwares = {QXFirmwareRelease{kNewerVersion, 1, "", "", nullptr}}; }

    // Runs one update to its end (or gives up after `limit` seconds), then
    // keeps the clock running to catch any late second report. `during` runs
    // once, as soon as the glasses received the given command.
    void runUpdate(Bytes firmware, std::optional<Bytes> osd, std::uint16_t unplugAfter = 0, double limit = 200) {
        // A fresh controller on each call, holding both images, with the recorder set as delegate
        // before the update starts.
        controller_ = std::make_shared<QXGlassOTAController>(std::move(firmware), std::move(osd));
        controller_->delegate = screen_;
        controller_->startUpdate();
        bool unplugged = false;
        double elapsed = 0;
        // Runs until the delegate reports either outcome or the time limit passes.
        while (elapsed < limit && screen_->successes + screen_->failures == 0) {
            // Fine steps until the unplug, so it lands mid-transfer.
            const double step = unplugAfter && !unplugged ? 0.001 : 0.05;
            // The step is 0.001 s until the unplug has happened, so the unplug lands mid-transfer;
            // after that it is 0.05 s.
            advance(step);
            elapsed += step;
            // The unplug follows the first step in which the glasses have received the given
            // command.
            if (unplugAfter && !unplugged && commandCount(unplugAfter) > 0) {
                glasses_->unplug();
                unplugged = true;
            }
        }
        // 120 s more of virtual time, so a late second outcome or a stray event would still show
        // in the counts.
        advance(120);
    }

    // The frames the link wrote that belong to a firmware update, in order.
    std::vector<Frame> firmwareFrames() const {
        std::vector<Frame> frames;
        for (const auto& write : glasses_->writes()) {
            if (write.device != platform::SimulatedGlasses::kControlInterface) continue;
            const auto& b = write.bytes;
            // Frame layout as decoded here: the message id is little-endian at bytes 14 and 15,
            // and the payload starts at byte 18.
            const std::uint16_t id = static_cast<std::uint16_t>(b[14] | b[15] << 8);
            if (!isFirmwareCommand(id)) continue;
            // The length at bytes 4 and 5 counts 12 bytes ahead of the payload; a field of 58
            // gives a 46-byte payload.
            const std::size_t length = static_cast<std::size_t>(b[4] | b[5] << 8) - 12;
            frames.push_back(Frame{id, Bytes(b.begin() + 18, b.begin() + 18 + static_cast<std::ptrdiff_t>(length))});
        }
        return frames;
    }

    // collapseRepeats folds a run of one id, such as many glassUpdateTransmit frames, into one
    // entry, so only the stage order is compared.
    std::vector<std::uint16_t> firmwareCommandIDs(bool collapseRepeats) const {
        std::vector<std::uint16_t> ids;
        for (const auto& frame : firmwareFrames()) {
            if (collapseRepeats && !ids.empty() && ids.back() == frame.msgID) continue;
            ids.push_back(frame.msgID);
        }
        return ids;
    }

    std::vector<std::string> otaEvents() const {
        std::vector<std::string> names;
        for (const auto& name : eventNames()) {
            if (std::find(kOTAEvents.begin(), kOTAEvents.end(), name) != kOTAEvents.end()) names.push_back(name);
        }
        return names;
    }

    // The controller's log lines carry this prefix.
    bool otaLogged(LogType type, const std::string& text) const { return logged(type, "[OTALogger] - " + text); }

    // Compares within a few ULPs, because the expected values are themselves computed in float.
    void expectProgress(const std::vector<float>& expected) const {
        ASSERT_EQ(screen_->progress.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(screen_->progress[i], expected[i]) << i;
    }

    std::shared_ptr<ScreenRecorder> screen_ = std::make_shared<ScreenRecorder>();
    std::shared_ptr<QXGlassOTAController> controller_;
};

std::uint16_t id(QXHIDMsgType type) { return rawValue(type); }

TEST_F(QXGlassOTAControllerTest, WholeUpdateFromTheServedFirmwareList) {
    useLoopbackService();
    // A 24-byte header, three 46-byte chunks and a 10-byte tail: 172 bytes in all.
    const Bytes firmware = image(24 + 46 * 3 + 10, 3);
    const Bytes osd = image(100, 11);
    // The checksum is the MD5 of the very image being served, so the download is accepted.
    Firmware release{digest::md5(firmware), "fw", server_->url("/files/fw.bin"), server_->url("/files/osd.bin"),
                     "305", kNewerVersion, "7", "notes", "2024-12-01", 1, 0, "V4"};
    serveFirmwareList(release);
    server_->serveFile("/files/fw.bin", firmware);
    server_->serveFile("/files/osd.bin", osd);

    connect();
    auto glass = QXGlass::shared();
    // Waits until both downloads have been checked and stored on the shared glass object.
    ASSERT_TRUE(waitFor([&] { return glass->firmwareData == firmware && glass->osdData == osd; }));
    // The list is asked for as each version and the serial number arrive;
    // once the serial number is known it travels with the request.
    bool describedTheGlasses = false;
    for (const auto& request : server_->requestsTo(FirmwareList::kPath)) {
        const auto body = rt::Value::fromJSON(request.body);
        // pid 4113 is kApplicationPID, 0x1011.
        EXPECT_EQ(body->find("pid")->asInt(), 4113);
        if (request.header("SN") == "QX2A0SIM000001" && body->find("SN")->asString() == "QX2A0SIM000001") {
            describedTheGlasses = true;
        }
    }
    EXPECT_TRUE(describedTheGlasses);

    runUpdate(glass->firmwareData, glass->osdData);

    EXPECT_EQ(screen_->successes, 1);
    EXPECT_EQ(screen_->failures, 0);
    EXPECT_EQ(glasses_->writtenMCUImage(), firmware);
    EXPECT_EQ(glasses_->writtenOSDData(), osd);
    EXPECT_EQ(glasses_->updates7911(), 1);
    // The glasses end the update back in the application.
    EXPECT_FALSE(glasses_->bootLoaderRunning());
    // From the application: jump to boot, MCU start, chunks and finish, jump back to the app, then
    // the 7911 update, then OSD start, chunks and finish.
    EXPECT_EQ(firmwareCommandIDs(true),
              (std::vector<std::uint16_t>{id(QXHIDMsgType::jumpToBoot), id(QXHIDMsgType::glassUpdateStart),
                                          id(QXHIDMsgType::glassUpdateTransmit), id(QXHIDMsgType::glassUpdateFinish),
                                          id(QXHIDMsgType::jumpToApp), id(QXHIDMsgType::start7911Update),
                                          id(QXHIDMsgType::osdUpdateStart), id(QXHIDMsgType::osdUpdateTransmit),
                                          id(QXHIDMsgType::osdUpdateFinish)}));

    // MCU to 0.8, 7911 to 0.9, OSD to 1.0.
    const float size = 172;
    // The MCU chunks end at 70, 116 and 162 of 172 bytes, each scaled into 0.8, and the 10-byte
    // tail brings the bar to 0.8. The 7911 steps 0.1, 0.5, 0.9 and 1.0 fill 0.8 to 0.9. The OSD
    // chunks end at 44 and 88 of 100 bytes and fill toward 0.99, then the bar reaches 1.0.
    expectProgress({70 / size * 0.8f, 116 / size * 0.8f, 162 / size * 0.8f, 0.8f,  //
                    0.1f * 0.1f + 0.8f, 0.5f * 0.1f + 0.8f, 0.9f * 0.1f + 0.8f, 1.0f * 0.1f + 0.8f,
                    0.9f + 0.44f * 0.09f, 0.9f + 0.88f * 0.09f, 0.99f, 1.0f});
    // The order is checked as well: OTAOSDSucceed comes before GlassOSDUpdateSucceed.
    EXPECT_EQ(otaEvents(), (std::vector<std::string>{"GlassMCUStartUpdate", "GlassMCUUpdateSucceed", "OTAMCUSucceed",
                                                     "OTA7911Succeed", "GlassOSDStartUpdate", "OTAOSDSucceed",
                                                     "GlassOSDUpdateSucceed"}));
    for (const char* line : {"MCU: startUpdate()", "checkJumpToBoot, 10 times left", "switch mode to BOOT successfully.",
                             "MCU: _sendFinishingMessage()", "MCU: Update succeed.", "switch mode to App successfully.",
                             "7911 update started, ack is 0.", "7911 update succeeded, progressACK is 3.",
                             "OSD: startUpdate()", "OSD: _sendFinishingMessage()", "OSD: Update succeed with ack value 3",
                             "osdUpdateDidSucceed() glasss OTA succceeded.",
                             "glassVersion is 07.0.03.006_20241015, bundleMCUFWVersion is 07.0.04.000_20241201. "
                             "MCU update abailablity is true"}) {
        EXPECT_TRUE(otaLogged(LogType::Info, line)) << line;
    }
    // While the glasses re-enumerate they have no product ID; that counts as
    // not yet switched.
    EXPECT_TRUE(otaLogged(LogType::Error, "Invalid glass pid: 0"));
    EXPECT_TRUE(otaLogged(LogType::Debug, "MCU: 70/172 sent."));
    EXPECT_TRUE(otaLogged(LogType::Debug, "OSD: 88/100 sent."));
}

TEST_F(QXGlassOTAControllerTest, DownloadThatFailsItsChecksumIsNeverSent) {
    useLoopbackService();
    const Bytes firmware = image(200, 3);
    // The checksum is of the seed-4 image while the seed-3 image is served, so the MD5 check fails
    // and no firmware data is stored.
    Firmware release{digest::md5(image(200, 4)), "fw", server_->url("/files/fw.bin"), "", "305", kNewerVersion,
                     "7",  "notes", "2024-12-01", 1, 0, "V4"};
    serveFirmwareList(release);
    server_->serveFile("/files/fw.bin", firmware);
    connect();
    ASSERT_TRUE(waitFor([&] { return countLogsStartingWith(LogType::Error, "Error downloading firmware: MD5") > 0; }));
    auto glass = QXGlass::shared();
    EXPECT_TRUE(glass->firmwareData.empty());

    // The update is started with the empty image left by the failed download, and must refuse it.
    runUpdate(glass->firmwareData, glass->osdData);
    EXPECT_EQ(screen_->failures, 1);
    EXPECT_EQ(screen_->successes, 0);
    // Not a single firmware frame reaches the glasses.
    EXPECT_TRUE(firmwareFrames().empty());
    EXPECT_TRUE(otaLogged(LogType::Error, "startUpdate() firmware image of 0 bytes cannot be sent, quit update"));
}

TEST_F(QXGlassOTAControllerTest, StartInTheBootLoaderSendsTheImageInChunksAtOnce) {
    platform::SimulatedGlasses::Configuration configuration;
    configuration.bootLoaderRunning = true;
    connect(configuration);
    // 162 bytes, the header plus exactly three chunks, with no tail.
    const Bytes firmware = image(24 + 46 * 3, 5);
    const Bytes osd = image(100, 9);
    runUpdate(firmware, osd);

    EXPECT_EQ(screen_->successes, 1);
    const auto frames = firmwareFrames();
    // No jump to the boot loader; the header, then chunks at 24, 70, 116.
    std::vector<Frame> expected{{id(QXHIDMsgType::glassUpdateStart), Bytes(firmware.begin(), firmware.begin() + 24)}};
    for (std::size_t offset : {24u, 70u, 116u}) {
        expected.push_back({id(QXHIDMsgType::glassUpdateTransmit),
                            Bytes(firmware.begin() + offset, firmware.begin() + offset + 46)});
    }
    expected.push_back({id(QXHIDMsgType::glassUpdateFinish), {}});
    expected.push_back({id(QXHIDMsgType::jumpToApp), {}});
    expected.push_back({id(QXHIDMsgType::start7911Update), {}});
    expected.push_back({id(QXHIDMsgType::osdUpdateStart), {}});
    // Numbered chunks of 44 data bytes from byte 0; the last one carries 12.
    for (std::uint8_t sequence : {1, 2, 3}) {
        // Offsets 0, 44 and 88. Each payload is the sequence number, a 0 byte and up to 44 data
        // bytes; the third carries bytes 88 to 99.
        const std::size_t offset = (sequence - 1) * 44u;
        Bytes payload{sequence, 0};
        payload.insert(payload.end(), osd.begin() + offset, osd.begin() + std::min<std::size_t>(offset + 44, 100));
        expected.push_back({id(QXHIDMsgType::osdUpdateTransmit), payload});
    }
    expected.push_back({id(QXHIDMsgType::osdUpdateFinish), {}});
    // Sizes are compared first, so a missing or extra frame fails before the element-by-element
    // comparison.
    ASSERT_EQ(frames.size(), expected.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].msgID, expected[i].msgID) << i;
        EXPECT_EQ(frames[i].payload, expected[i].payload) << i;
    }
    // Started in the boot loader, the bar starts again from 0 for the 7911.
    const float size = 162;
    // The 7911 progress is now its own step times 0.9, so 0.5 shows as 0.45; the OSD then fills
    // 0.9 to 1.0 as in the full update.
    expectProgress({70 / size * 0.8f, 116 / size * 0.8f, 0.8f, 0.1f * 0.9f, 0.5f * 0.9f, 0.9f * 0.9f, 0.9f,
                    0.9f + 0.44f * 0.09f, 0.9f + 0.88f * 0.09f, 0.99f, 1.0f});
}

TEST_F(QXGlassOTAControllerTest, ApplicationWithoutMCUUpdateRunsOnlyThe7911) {
    connect();
    // No newer release is offered, so no MCU stage runs. With no OSD data, the 7911 progress is
    // reported unscaled.
    runUpdate(image(100, 1), std::nullopt);
    EXPECT_EQ(screen_->successes, 1);
    EXPECT_EQ(firmwareCommandIDs(false), (std::vector<std::uint16_t>{id(QXHIDMsgType::start7911Update)}));
    expectProgress({0.1f, 0.5f, 0.9f, 1.0f});
    EXPECT_EQ(otaEvents(), (std::vector<std::string>{"OTA7911Succeed"}));
    EXPECT_TRUE(otaLogged(LogType::Info, "glass7911UpdateDidSucceed() glasss OTA succceeded."));
}

TEST_F(QXGlassOTAControllerTest, RefusalsWithinTheBudgetsAreSentAgain) {
    connect();
    offerNewerFirmware();
    // 600 refused MCU chunks and 300 refused OSD chunks are each resent. The failure cases show
    // that 601 and 301 refusals end the update.
    glasses_->refuseAcks(id(QXHIDMsgType::glassUpdateTransmit), 600);
    glasses_->refuseAcks(id(QXHIDMsgType::osdUpdateTransmit), 300);
    const Bytes firmware = image(300, 2);
    const Bytes osd = image(300, 8);
    // The limit is raised to 400 s to leave time for all the resends.
    runUpdate(firmware, osd, 0, 400);
    EXPECT_EQ(screen_->successes, 1);
    EXPECT_EQ(screen_->failures, 0);
    EXPECT_EQ(glasses_->writtenMCUImage(), firmware);
    EXPECT_EQ(glasses_->writtenOSDData(), osd);
    // One error line per resend, so the counts equal the refusals.
    EXPECT_EQ(countLogsStartingWith(LogType::Error, "[OTALogger] - MCU: resendPayload()"), 600u);
    EXPECT_EQ(countLogsStartingWith(LogType::Error, "[OTALogger] - OSD: resendPayload()"), 300u);
}

// One way an update can go wrong, and what it must end with.
struct Failure {
    const char* name;
    // Adjusts the simulator before it connects.
    std::function<void(platform::SimulatedGlasses::Configuration&)> configure;
    // Applied after connecting and before the update starts.
    std::function<void(platform::SimulatedGlasses&)> fault;
    // Message id whose first arrival at the glasses triggers an unplug; 0 for none.
    std::uint16_t unplugAfter = 0;
    std::size_t firmwareSize = 24 + 46 * 3 + 10;
    // nullopt sends no OSD data at all, while 0 sends an empty OSD image.
    std::optional<std::size_t> osdSize = 100;
    const char* log;    // error line of the update
    const char* event;  // the coordinator's failure event; empty for none
};

void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.name; }

class UpdateFailureTest : public QXGlassOTAControllerTest, public ::testing::WithParamInterface<Failure> {};

// Each case must end in one failure and no success, with the expected error line. At most the
// named failure event may be recorded.
TEST_P(UpdateFailureTest, EndsInExactlyOneFailure) {
    const Failure& c = GetParam();
    platform::SimulatedGlasses::Configuration configuration;
    if (c.configure) c.configure(configuration);
    connect(configuration);
    offerNewerFirmware();
    if (c.fault) c.fault(*glasses_);
    std::optional<Bytes> osd;
    if (c.osdSize) osd = image(*c.osdSize, 9);
    runUpdate(image(c.firmwareSize, 4), osd, c.unplugAfter);

    EXPECT_EQ(screen_->failures, 1);
    EXPECT_EQ(screen_->successes, 0);
    EXPECT_TRUE(otaLogged(LogType::Error, c.log)) << c.log;
    const auto events = otaEvents();
    for (const char* failed : {"OTAMCUFailed", "OTA7911Failed", "OTAOSDFailed"}) {
        const auto count = std::count(events.begin(), events.end(), failed);
        // Compares as strings, so a case with an empty event expects none of the three failure
        // events.
        EXPECT_EQ(count, std::string(c.event) == failed ? 1 : 0) << failed;
    }
}

// Makes the simulator answer the given command with refusals the given number of times.
void refuse(platform::SimulatedGlasses& glasses, QXHIDMsgType type, int count) {
    glasses.refuseAcks(rawValue(type), count);
}
// Makes the simulator drop the given number of replies to that command.
void lose(platform::SimulatedGlasses& glasses, QXHIDMsgType type, int count) {
    glasses.dropRepliesTo(rawValue(type), count);
}

// The checks made before sending (product ID 0x2023, a header-only image, empty OSD data) and the
// mode-jump timeouts end without any failure event. Refusals, lost replies and unplugs within a
// stage end with that stage's event.
INSTANTIATE_TEST_SUITE_P(
    Causes, UpdateFailureTest,
    ::testing::Values(
        Failure{"UnknownProductID", [](auto& c) { c.productID = 0x2023; }, nullptr, 0, 172, 100,
                "startUpdate() checkGlassMode isValid is false, quit update", ""},
        Failure{"ImageWithoutBody", nullptr, nullptr, 0, 24, 100,
                "startUpdate() firmware image of 24 bytes cannot be sent, quit update", ""},
        Failure{"EmptyOSDData", nullptr, nullptr, 0, 172, 0,
                "startUpdate() OSD data of 0 bytes cannot be sent, quit update", ""},
        Failure{"JumpToBootRunsOut", nullptr, [](auto& g) { g.ignoreJumps(true); }, 0, 172, 100,
                "switch mode to BOOT timeout, glasss OTA failed", ""},
        Failure{"JumpToAppRunsOut", [](auto& c) { c.bootLoaderRunning = true; },
                [](auto& g) { g.ignoreJumps(true); }, 0, 172, 100, "switch mode to APP timeout, glasss OTA failed", ""},
        Failure{"MCUStartRefused", nullptr, [](auto& g) { refuse(g, QXHIDMsgType::glassUpdateStart, 1); }, 0, 172,
                100, "StartUpdateACK is 1", "OTAMCUFailed"},
        Failure{"MCUStartUnanswered", nullptr, [](auto& g) { lose(g, QXHIDMsgType::glassUpdateStart, 5); }, 0, 172,
                100, "MCU: handleOTAFailure()", "OTAMCUFailed"},
        Failure{"MCUChunkRefused601Times", nullptr,
                [](auto& g) { refuse(g, QXHIDMsgType::glassUpdateTransmit, 601); }, 0, 172, 100,
                "MCU: handleOTAFailure()", "OTAMCUFailed"},
        Failure{"MCUChunkAcknowledgementsLost", nullptr,
                [](auto& g) { lose(g, QXHIDMsgType::glassUpdateTransmit, 5); }, 0, 172, 100,
                "MCU: handleOTAFailure()", "OTAMCUFailed"},
        Failure{"MCUFinishRefused", nullptr, [](auto& g) { refuse(g, QXHIDMsgType::glassUpdateFinish, 1); }, 0, 172,
                100, "UpdateFinishACK is 1", "OTAMCUFailed"},
        Failure{"MCUFinishAcknowledgementsLost", nullptr,
                [](auto& g) { lose(g, QXHIDMsgType::glassUpdateFinish, 2); }, 0, 172, 100,
                "updateDidFailed() glasss OTA failed.", "OTAMCUFailed"},
        Failure{"UnpluggedDuringMCUTransfer", nullptr, nullptr, rawValue(QXHIDMsgType::glassUpdateTransmit), 172,
                100, "updateDidFailed() glasss OTA failed.", "OTAMCUFailed"},
        Failure{"Start7911Refused", nullptr, [](auto& g) { refuse(g, QXHIDMsgType::start7911Update, 1); }, 0, 172,
                100, "Start 7911 update failed, ack is 1.", "OTA7911Failed"},
        Failure{"7911Failed", [](auto& c) { c.update7911Result = 1; }, nullptr, 0, 172, 100,
                "7911 update failed, progressACK is 1.", "OTA7911Failed"},
        Failure{"UnpluggedDuring7911", nullptr, nullptr, rawValue(QXHIDMsgType::start7911Update), 172, 100,
                "glass7911UpdateDidFailed() glasss OTA failed.", "OTA7911Failed"},
        Failure{"OSDStartRefused", nullptr, [](auto& g) { refuse(g, QXHIDMsgType::osdUpdateStart, 1); }, 0, 172, 100,
                "OSDStartUpdateACK is 1", "OTAOSDFailed"},
        Failure{"OSDChunkRefused301Times", nullptr,
                [](auto& g) { refuse(g, QXHIDMsgType::osdUpdateTransmit, 301); }, 0, 172, 100,
                "OSD: handleOTAFailure()", "OTAOSDFailed"},
        Failure{"OSDFinishRefused", nullptr, [](auto& g) { refuse(g, QXHIDMsgType::osdUpdateFinish, 1); }, 0, 172,
                100, "OSDUpdateFinishACK is 1", "OTAOSDFailed"},
        Failure{"OSDResultFailure", [](auto& c) { c.osdResult = 1; }, nullptr, 0, 172, 100,
                "OSDUpdateSuccessACK is 1", "OTAOSDFailed"},
        Failure{"OSDResultLost", nullptr, [](auto& g) { lose(g, QXHIDMsgType::osdUpdateSuccess, 1); }, 0, 172, 100,
                "osdUpdateDidFailed() glasss OTA failed.", "OTAOSDFailed"},
        Failure{"UnpluggedDuringOSDTransfer", nullptr, nullptr, rawValue(QXHIDMsgType::osdUpdateTransmit), 172, 100,
                "OSD: handleOTAFailure()", "OTAOSDFailed"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
