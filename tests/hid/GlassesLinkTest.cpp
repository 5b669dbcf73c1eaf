/*
 * Runs the HID link to the glasses end to end: the simulated glasses are installed as the HID
 * service, QXHIDManager attaches to their control and IMU interfaces, and everything advances on
 * the virtual clock. Tests read what the simulator recorded (written frames, commands, state) and
 * what the app posted or logged. They cover the first exchange of requests and its pacing, repeats
 * of dropped replies, recovery from corrupt bytes, IMU frequency negotiation, display-mode
 * switching, button notices, unplugging and replugging, and the statistic logged on reorientation.
 * The last test starts the link through startGlassesLink and checks the session log.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hid/QXGlass.h"
#include "hid/QXHIDManager.h"
#include "hid/QXHIDNotifications.h"
#include "hid/QXIMUManager.h"
#include "HidTestSupport.h"
#include "platform/sim/HidSimulatedGlasses.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::LogType;
using platform::SimulatedGlasses;
namespace n = qxnotification;

// Slack for comparing differences of floating-point uptimes with the outgoing pause.
constexpr double kEpsilon = 1e-9;

// The message ID sits little-endian in bytes 14 and 15 of a frame, so a frame must hold at least
// 16 bytes; bytes 0x08 and 0x00 give 8.
std::uint16_t msgIDOf(const Bytes& frame) { return static_cast<std::uint16_t>(frame[14] | frame[15] << 8); }

// The end-to-end road: the simulated glasses behind the HID service, the real
// link in front, everything on the virtual clock.
class GlassesLinkTest : public hidtest::HidTest {
protected:
    // The vendor ID is forced to the manager's so the simulated glasses match, and the service is
    // installed before the manager is taken; nothing attaches until the clock advances, which is
    // why the product ID is still 0 right after.
    void connect(SimulatedGlasses::Configuration configuration = {}) {
        configuration.vendorID = QXHIDManager::kVendorID;
        glasses_ = std::make_shared<SimulatedGlasses>(configuration);
        platform::install<platform::HidService>(glasses_);
        manager_ = QXHIDManager::shared();
    }

    // Upimes of the frames of one message written to an interface.
    std::vector<double> writesOf(std::uint16_t msgID, platform::HidDeviceID device = SimulatedGlasses::kControlInterface,
                                 double since = 0) const {
        // Keeps the recorded order, so the first time is the original request and later ones are
        // repeats.
        std::vector<double> times;
        for (const auto& write : glasses_->writes()) {
            if (write.device == device && msgIDOf(write.bytes) == msgID && write.uptime >= since) times.push_back(write.uptime);
        }
        return times;
    }

    std::shared_ptr<SimulatedGlasses> glasses_;
    std::shared_ptr<QXHIDManager> manager_;
};

// Two interfaces attach but only one connected notification is posted; the second attach logs the
// error instead. The product ID 0x1011 appears in the logs as decimal 4113.
TEST_F(GlassesLinkTest, TwoInterfacesAttachAndTheRepliesFillTheGlass) {
    connect();
    EXPECT_EQ(manager_->productID(), 0);  // before any attach
    advance(1.0);

    EXPECT_EQ(posted(n::QXGlassConnectedNotification).size(), 1u);
    EXPECT_TRUE(logged(LogType::Error, "Already connected, about to postConnectNotification."));
    EXPECT_TRUE(manager_->connected());
    ASSERT_TRUE(manager_->deviceList());
    EXPECT_EQ(manager_->deviceList()->size(), 2u);
    EXPECT_EQ(manager_->productID(), 0x1011);
    EXPECT_TRUE(logged(LogType::Info, "4113 attached"));
    EXPECT_TRUE(logged(LogType::Info, "Connected PID is 4113"));

    // Each attach asks for the glasses' information; the first also for the
    // display mode. Seven requests each, in order.
    const std::vector<std::uint16_t> expected{1, 16, 17, 22, 11, 50, 5, 7, 1, 16, 17, 22, 11, 50, 5};
    // The first attach sends eight requests, ending with 7, the display mode; the second sends the
    // same first seven.
    const auto& commands = glasses_->commands();
    ASSERT_GE(commands.size(), expected.size());
    EXPECT_EQ(std::vector<std::uint16_t>(commands.begin(), commands.begin() + expected.size()), expected);
    EXPECT_TRUE(logged(LogType::Info, "sendGetGlassSN() outgoing message sent."));

    // Frames leave one at a time, at least 3 ms apart on the runtime clock.
    std::vector<double> times;
    for (const auto& write : glasses_->writes()) {
        if (write.device == SimulatedGlasses::kControlInterface) times.push_back(write.uptime);
    }
    // No two control frames are closer than the pause, and the first fifteen span exactly fourteen
    // pauses, so they were sent back to back with no idle gap.
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], QXHIDManager::kOutgoingPause - kEpsilon) << i;
    EXPECT_NEAR(times[expected.size() - 1] - times[0], (expected.size() - 1) * QXHIDManager::kOutgoingPause, 1e-6);

    // Every field the replies fill must match the simulated glasses' state.
    const auto glass = QXGlass::shared();
    const auto& state = glasses_->state();
    EXPECT_EQ(glass->glassVersion, state.appVersion);
    EXPECT_EQ(glass->glassSN, state.serialNumber);
    EXPECT_EQ(glass->glassPSN, state.productSerialNumber);
    EXPECT_EQ(glass->glass7911FWVersion, state.version7911);
    EXPECT_EQ(glass->glass7911FWVersionFromMCU, state.version7911FromMCU);
    EXPECT_EQ(glass->brightness, state.brightness);
    EXPECT_EQ(glass->volume, state.volume);
    EXPECT_EQ(glass->displayMode, QXDisplayMode::mode2D);
    EXPECT_TRUE(logged(LogType::Info, "Did get QXGlass info: glassSN is " + state.serialNumber));

    // Every request got its reply: no repeats.
    EXPECT_EQ(countLogsStartingWith(LogType::Error, "QXRetryer"), 0u);

    // The product ID is reported to analytics as a decimal string, first of all events.
    const auto& events = analytics_->events;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].first, "GlassPID");
    EXPECT_EQ(events[0].second, (rt::Value::Dictionary{{"value", "4113"}}));
}

// The first three seconds let the attach exchange finish, so only the requests sent by
// sendGetGlassInfo see the dropped replies; 100 drops outlast every repeat.
TEST_F(GlassesLinkTest, ADroppedReplyIsRepeatedFourTimes) {
    connect();
    advance(3.0);
    // The serial number is repeated every 0.5 s, the brightness every 0.1 s.
    const std::pair<std::uint16_t, double> dropped[] = {{16, 0.5}, {5, 0.1}};
    for (const auto& [msgID, interval] : dropped) glasses_->dropRepliesTo(msgID, 100);
    const double start = uptime();
    QXGlass::shared()->sendGetGlassInfo();
    advance(5.0);

    for (const auto& [msgID, interval] : dropped) {
        // Five writes per message: the request and four repeats at 0.5 s or 0.1 s steps, e.g. the
        // serial number's fourth repeat lands near 2.0 s after the request.
        const auto times = writesOf(msgID, SimulatedGlasses::kControlInterface, start);
        ASSERT_EQ(times.size(), 5u) << msgID;  // the request and four repeats
        for (std::size_t i = 1; i < times.size(); ++i) {
            // Pacing may delay a write by a few milliseconds.
            EXPECT_NEAR(times[i] - times[0], interval * static_cast<double>(i), 0.025) << msgID << " repeat " << i;
        }
    }
    // With every reply lost the serial number stays empty and the brightness keeps 3; each retryer
    // logs its fourth retry and its failure once, hence two of each.
    EXPECT_TRUE(QXGlass::shared()->glassSN.empty());
    EXPECT_EQ(QXGlass::shared()->brightness, 3);
    EXPECT_EQ(countLogsStartingWith(LogType::Error, "QXRetryer: startTimer(), 67, Retrying 4/5"), 2u);
    EXPECT_EQ(countLogsStartingWith(LogType::Error, "QXRetryer: handleFailure(), 75"), 2u);
    // The others were answered at once.
    EXPECT_EQ(writesOf(50, SimulatedGlasses::kControlInterface, start).size(), 1u);
    EXPECT_EQ(QXGlass::shared()->volume, glasses_->state().volume);
}

// One corrupted reply and ten stray bytes make the frame parser log a CRC failure and a failed
// package, yet the retryers repeat the lost requests until the glass holds the simulated values.
TEST_F(GlassesLinkTest, BadFramesFromTheGlassesAreRecoveredByTheRetryers) {
    SimulatedGlasses::Configuration configuration;
    connect(configuration);
    glasses_->corruptReplies(1);   // the version reply
    glasses_->injectStrayBytes(10);
    advance(3.0);
    EXPECT_GE(countLogsStartingWith(LogType::Info, "CRC validation failed! Raw data is "), 1u);
    EXPECT_GE(countLogsStartingWith(LogType::Error, "Initialize package failed. Data is: "), 1u);
    const auto glass = QXGlass::shared();
    EXPECT_EQ(glass->glassVersion, glasses_->state().appVersion);
    EXPECT_EQ(glass->glassSN, glasses_->state().serialNumber);
    EXPECT_EQ(glass->volume, glasses_->state().volume);
}

// The simulated glasses reject the first three frequency settings, so there are four settings (24)
// and four read-backs (25) in all.
TEST_F(GlassesLinkTest, IMUFrequencyIsNegotiatedWithADoublingWait) {
    connect();
    glasses_->rejectIMUFrequency(3);
    advance(12.0);

    const auto sets = writesOf(24);
    ASSERT_EQ(sets.size(), 4u);
    // Each read-back comes 0.1 s after its setting; a wrong answer waits
    // 1, 2, then 4 s before setting again.
    const double waits[] = {1.0, 2.0, 4.0};
    // Worked example: a setting at t is read back at t + 0.1, and after the first wrong answer the
    // next setting comes at t + 1.1, then 2.1 and 4.1 s later.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(sets[i + 1] - sets[i], 0.1 + waits[i], 0.03) << i;
    EXPECT_EQ(writesOf(25).size(), 4u);
    EXPECT_TRUE(logged(LogType::Error,
                       "QXIMUManager, freq is not equal to targetFrequency 1. Retry set targetFrequency after 1.0 secs"));
    EXPECT_TRUE(logged(LogType::Error,
                       "QXIMUManager, freq is not equal to targetFrequency 1. Retry set targetFrequency after 2.0 secs"));
    EXPECT_TRUE(logged(LogType::Error,
                       "QXIMUManager, freq is not equal to targetFrequency 1. Retry set targetFrequency after 4.0 secs"));
    EXPECT_TRUE(logged(LogType::Info, "QXIMUManager, freq is equal to targetFrequency 3"));
    EXPECT_EQ(glasses_->state().imuFrequency, 3);
    EXPECT_EQ(QXIMUManager::shared()->state(), QXIMUState::open);

    // The samples now stream at the rate of code 3.
    const auto before = posted(n::QXReceiveIMUDataNotification).size();
    advance(1.0);
    EXPECT_NEAR(static_cast<double>(posted(n::QXReceiveIMUDataNotification).size() - before),
                SimulatedGlasses::imuRateHz(3), 2.0);
}

// setOrientation's three angles come back as roll 1.5, pitch −2.25 and yaw 90 in the sample's user
// info.
TEST_F(GlassesLinkTest, IMUSamplesCarryTheAnglesAndTheirInterfaceIsNotWrittenTo) {
    connect();
    glasses_->setOrientation(1.5f, -2.25f, 90.0f);
    advance(1.0);
    const auto samples = posted(n::QXReceiveIMUDataNotification);
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples.back().userInfo, (rt::Value::Dictionary{{"pitch", -2.25}, {"yaw", 90.0}, {"roll", 1.5}}));
    EXPECT_EQ(manager_->imuDevice(), SimulatedGlasses::kIMUInterface);

    const double since = uptime();
    // The display-mode command (8) must go to the control interface only; the IMU interface
    // receives no frames.
    manager_->setDisplayMode3D();
    advance(0.1);
    EXPECT_EQ(writesOf(8, SimulatedGlasses::kControlInterface, since).size(), 1u);
    EXPECT_TRUE(writesOf(8, SimulatedGlasses::kIMUInterface, since).empty());
}

// Switching to 3D changes the simulated display to 3840 x 1080 with mode '2', updates the glass
// and posts the 3D notification; switching back returns to 1920 x 1080.
TEST_F(GlassesLinkTest, ThreeDModeSwitchesTheSimulatedDisplay) {
    connect();
    advance(1.0);
    std::vector<std::pair<SimulatedGlasses::DisplaySize, std::uint8_t>> changes;
    glasses_->addDisplayObserver([&](SimulatedGlasses::DisplaySize size, std::uint8_t mode) { changes.emplace_back(size, mode); });

    manager_->setDisplayMode3D();
    advance(0.1);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].first, (SimulatedGlasses::DisplaySize{3840, 1080}));
    EXPECT_EQ(changes[0].second, '2');
    EXPECT_EQ(QXGlass::shared()->displayMode, QXDisplayMode::mode3D);
    EXPECT_EQ(posted(n::QXGlassDidSwitchTo3DNotification).size(), 1u);
    EXPECT_TRUE(logged(LogType::Info, "QXSetDisplayModeHIDMsg: switched to mode3D"));

    manager_->setDisplayMode2D();
    advance(0.1);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1].first, (SimulatedGlasses::DisplaySize{1920, 1080}));
    EXPECT_EQ(QXGlass::shared()->displayMode, QXDisplayMode::mode2D);
}

// Button presses on the glasses update the glass, and the manager's setters change the simulated
// state within 0.1 s.
TEST_F(GlassesLinkTest, NoticesFromTheWearerUpdateTheGlass) {
    connect();
    advance(1.0);
    glasses_->pressBrightnessButton(7);
    glasses_->pressVolumeButton(2);
    advance(0.1);
    EXPECT_EQ(QXGlass::shared()->brightness, 7);
    EXPECT_EQ(QXGlass::shared()->volume, 2);

    manager_->sendSetVolume(6);
    manager_->sendSetBrightness(0);
    advance(0.1);
    EXPECT_EQ(glasses_->state().volume, 6);
    EXPECT_EQ(glasses_->state().brightness, 0);
    EXPECT_TRUE(logged(LogType::Info, "sendSetBrightness(_:) outgoing message sent. Try to set brightness to 0"));
    EXPECT_TRUE(logged(LogType::Info, "sendSetVolume(_:) outgoing message sent. Try to set volume to 6"));
}

// Unplugging posts one disconnected notification, empties the manager's device list, queues and
// product ID, closes the IMU, and resets brightness and volume to 3 and the serial number and
// version to empty.
TEST_F(GlassesLinkTest, UnplugPostsDisconnectedAndClearsTheState) {
    connect();
    advance(1.0);
    const std::string psn = QXGlass::shared()->glassPSN;
    glasses_->unplug();
    advance(0.1);

    EXPECT_EQ(posted(n::QXGlassDisconnectedNotification).size(), 1u);
    EXPECT_TRUE(logged(LogType::Info, "HID device disconnected, posting QXGlassDisconnectedNotification..."));
    EXPECT_FALSE(manager_->connected());
    EXPECT_FALSE(manager_->deviceList());
    EXPECT_FALSE(manager_->imuDevice());
    EXPECT_EQ(manager_->outQueueCount(), 0u);
    EXPECT_EQ(manager_->inBufferCount(), 0u);
    EXPECT_EQ(manager_->productID(), 0);
    EXPECT_EQ(QXIMUManager::shared()->state(), QXIMUState::close);
    EXPECT_EQ(posted(n::QXIMUDidClosedNotification).size(), 1u);

    const auto glass = QXGlass::shared();
    EXPECT_EQ(glass->brightness, 3);
    EXPECT_EQ(glass->volume, 3);
    EXPECT_TRUE(glass->glassSN.empty());
    EXPECT_TRUE(glass->glassVersion.empty());
    EXPECT_EQ(glass->glassPSN, psn);  // kept across a detach

    // Nothing more streams; a command finds no device and is dropped.
    const auto samples = posted(n::QXReceiveIMUDataNotification).size();
    // With no device the command is dropped and no IMU sample arrives for a whole second.
    manager_->setDisplayMode3D();
    advance(1.0);
    EXPECT_EQ(posted(n::QXReceiveIMUDataNotification).size(), samples);

    // Plugging in again repeats the attach: a second connected notification and a refilled serial
    // number.
    glasses_->plugIn();
    advance(1.0);
    EXPECT_EQ(posted(n::QXGlassConnectedNotification).size(), 2u);
    EXPECT_EQ(QXGlass::shared()->glassSN, glasses_->state().serialNumber);
}

// Half a second of reports fills the interval statistic; the reorientation notification logs it
// once and then clears it, once drain has run the pending work.
TEST_F(GlassesLinkTest, ReorientationLogsTheReportIntervalStatistic) {
    connect();
    advance(0.5);
    EXPECT_FALSE(manager_->hidStatistic().values().empty());
    runtime().notificationCenter().post(n::QXReorientVerticalCameraAngleNotification);
    drain();
    EXPECT_EQ(countLogsStartingWith(LogType::Info, "Raw HID TS statistic - Start logging Raw HID TS statistic"), 1u);
    EXPECT_TRUE(manager_->hidStatistic().values().empty());
}

TEST_F(GlassesLinkTest, CommandFramesCarryTheirPayload) {
    SimulatedGlasses::Configuration configuration;
    // With the IMU left closed no frequency frames join the control interface, so exactly the
    // three commands below are written after the first second.
    configuration.openIMUOnAttach = false;
    connect(configuration);
    advance(1.0);
    const std::size_t first = glasses_->writes().size();
    manager_->setDisplayMode3D();
    manager_->sendSetBrightness(0);
    manager_->sendGetDisplayMode();
    advance(0.1);
    std::vector<Bytes> frames;
    for (std::size_t i = first; i < glasses_->writes().size(); ++i) {
        if (glasses_->writes()[i].device == SimulatedGlasses::kControlInterface) frames.push_back(glasses_->writes()[i].bytes);
    }
    ASSERT_EQ(frames.size(), 3u);
    // The 3D frame carries ID 8 and a payload byte at offset 18, and its byte 4 is 13, while the
    // get-display-mode frame (ID 7) has 12 there; the brightness frame (ID 6) carries 0 at offset
    // 18.
    EXPECT_EQ(frames[0][14], 0x08);
    EXPECT_EQ(frames[0][15], 0x00);
    EXPECT_EQ(frames[0][4], 13);
    EXPECT_EQ(frames[0][18], 0x32);
    EXPECT_EQ(frames[1][14], 6);
    EXPECT_EQ(frames[1][18], 0x00);
    EXPECT_EQ(frames[2][4], 12);
    EXPECT_EQ(frames[2][14], 7);
    EXPECT_EQ(countLogsStartingWith(LogType::Info, "onConnectedNotification() called"), 2u);  // at connection and now
}

}  // namespace

#include "hid/GlassesLink.h"
#include "services/QXLogger.h"

namespace {

// Here the manager is not captured by connect; startGlassesLink itself must open the installed
// glasses.
TEST_F(GlassesLinkTest, StartingTheLinkOpensTheInstalledGlassesAndLogsWhatTheyReport) {
    SimulatedGlasses::Configuration configuration;
    configuration.vendorID = QXHIDManager::kVendorID;
    glasses_ = std::make_shared<SimulatedGlasses>(configuration);
    platform::install<platform::HidService>(glasses_);
    startGlassesLink();
    advance(1.0);
    EXPECT_TRUE(QXHIDManager::shared()->connected());

    // What the glasses reported reaches the session log's buffer.
    const auto& state = glasses_->state();
    const auto& lines = QXLogger::shared()->logs();
    // Matches a substring anywhere in a buffered log line, since lines carry text around the
    // message.
    const auto hasLine = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(hasLine("Did get QXGlass info: glassVersion is " + state.appVersion));
    EXPECT_TRUE(hasLine("Did get QXGlass info: glassSN is " + state.serialNumber));
    EXPECT_TRUE(hasLine("Did get glass PSN: " + state.productSerialNumber));
    EXPECT_TRUE(hasLine("Glasses brightness is " + std::to_string(state.brightness)));
    EXPECT_TRUE(hasLine("Glasses volume is " + std::to_string(state.volume)));
}

}  // namespace
