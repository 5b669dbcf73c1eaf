/*
 * Tests QXIMUManager's open handling and its retry of the IMU report rate, using simulated glasses
 * that record each command by message ID. The fixture attaches the glasses without opening the IMU
 * and creates the HID manager. It lets one second of virtual time pass before taking the shared
 * IMU manager. Rate replies are faked by posting the frequency notification directly, and
 * retryInterval is read to follow the doubling wait.
 */
#include <gtest/gtest.h>

#include "hid/QXHIDManager.h"
#include "hid/QXHIDNotifications.h"
#include "hid/QXIMUManager.h"
#include "HidTestSupport.h"
#include "platform/sim/HidSimulatedGlasses.h"

namespace {

using platform::LogType;
using platform::SimulatedGlasses;
namespace n = qxnotification;

class QXIMUManagerTest : public hidtest::HidTest {
protected:
    QXIMUManagerTest() {
        SimulatedGlasses::Configuration configuration;
        configuration.openIMUOnAttach = false;  // the test drives the state
        glasses_ = std::make_shared<SimulatedGlasses>(configuration);
        platform::install<platform::HidService>(glasses_);
        // Creating the HID manager and advancing a second lets anything it schedules at start run
        // before commands are counted.
        QXHIDManager::shared();
        advance(1.0);
        imu_ = QXIMUManager::shared();
    }
    // Counts commands by ID. Per the log lines checked below, 24 is the set-rate command and 25
    // the read-back.
    std::size_t commandsOf(std::uint16_t msgID) const {
        return std::count(glasses_->commands().begin(), glasses_->commands().end(), msgID);
    }
    void frequencyReply(int frequency) {
        runtime().notificationCenter().post(n::QXGetIMUFrequencyReceivedNotification, nullptr, {{"frequency", frequency}});
        drain();
    }

    std::shared_ptr<SimulatedGlasses> glasses_;
    std::shared_ptr<QXIMUManager> imu_;
};

// Each open, a repeated one too, sends a set at once and posts opened. The read follows after more
// than 0.05 s but within 0.15 s.
TEST_F(QXIMUManagerTest, EveryOpenSetsAndReadsBackTheRate) {
    EXPECT_EQ(imu_->state(), QXIMUState::unknown);
    imu_->setState(QXIMUState::open);
    imu_->setState(QXIMUState::open);
    advance(0.05);
    EXPECT_EQ(commandsOf(24), 2u);
    EXPECT_EQ(commandsOf(25), 0u);
    advance(0.1);
    EXPECT_EQ(commandsOf(25), 2u);
    EXPECT_EQ(posted(n::QXIMUDidOpenedNotification).size(), 2u);
    EXPECT_TRUE(logged(LogType::Info, "sendSetIMUReportFQ(_:) outgoing message sent, set freq to 3"));
    EXPECT_TRUE(logged(LogType::Info, "sendGetIMUReportFQ() outgoing message sent."));

    // Going to unknown after open sends no further set and posts no closed notification.
    imu_->setState(QXIMUState::unknown);
    advance(0.2);
    EXPECT_EQ(commandsOf(24), 2u);
    EXPECT_EQ(posted(n::QXIMUDidClosedNotification).size(), 0u);
}

TEST_F(QXIMUManagerTest, WrongRatesRetryAfterADoublingWait) {
    // Posted without draining: a second wrong answer before the first wait
    // ends waits the same 1.0 s.
    runtime().notificationCenter().post(n::QXGetIMUFrequencyReceivedNotification, nullptr, {{"frequency", 2}});
    runtime().notificationCenter().post(n::QXGetIMUFrequencyReceivedNotification, nullptr, {{"frequency", 2}});
    drain();
    // Both wrong replies scheduled retries with the 1.0 s wait. When that wait ended the interval
    // had doubled twice, to 4.0.
    EXPECT_EQ(imu_->retryInterval, 1.0);
    advance(1.0);
    EXPECT_EQ(imu_->retryInterval, 4.0);
    EXPECT_EQ(countLogsStartingWith(LogType::Error, "QXIMUManager, freq is not equal to targetFrequency 2. Retry set targetFrequency after 1.0 secs"), 2u);

    // A close resets the wait; a wait already running still doubles it.
    frequencyReply(2);
    imu_->setState(QXIMUState::close);
    EXPECT_EQ(imu_->retryInterval, 1.0);
    advance(4.0);
    EXPECT_EQ(imu_->retryInterval, 2.0);

    // A matching rate logs success and schedules no retry, leaving the interval where the last
    // wait put it.
    frequencyReply(3);
    EXPECT_TRUE(logged(LogType::Info, "QXIMUManager, freq is equal to targetFrequency 3"));
    runtime().notificationCenter().post(n::QXGetIMUFrequencyReceivedNotification, nullptr, {{"frequency", 300}});
    runtime().notificationCenter().post(n::QXGetIMUFrequencyReceivedNotification, nullptr, {{"rate", 2}});
    advance(10.0);
    EXPECT_EQ(imu_->retryInterval, 2.0);  // neither was read as a rate
}

}  // namespace
