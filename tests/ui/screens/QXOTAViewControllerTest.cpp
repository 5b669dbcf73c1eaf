/*
 * Tests the firmware update window against simulated glasses and a loopback download server from
 * GlassesTest. serveFirmware publishes a release in the firmware list and waits until both of its
 * images have been downloaded into the shared glass model. Only then can QXOTAWindow::open find an
 * update and show the window. runToAlert advances the virtual clock until the window's closing
 * alert. The AlertResponder installed as Dialogs in the constructor records that alert and answers
 * it with its last button. The destructor closes any window left open, so none carries into the
 * next test.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>

#include "hid/GlassesOnLoopback.h"
#include "hid/QXHIDMsgType.h"
#include "hid/QXHIDNotifications.h"
#include "services/Digest.h"
#include "services/Firmware.h"
#include "services/FirmwareList.h"
#include "ui/screens/QXOTAViewController.h"
#include "ScreensFixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The version the served release carries.
constexpr const char* kNewerVersion = "07.0.04.000_20241201";

// Deterministic bytes: byte i is seed + 7i, wrapped to 8 bits. Seed 3 gives 3, 10, 17 and so on,
// so the firmware and OSD images differ and writes can be compared byte for byte.
Bytes image(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

class QXOTAViewControllerTest : public hidtest::GlassesTest {
protected:
    QXOTAViewControllerTest() { platform::install<Dialogs>(dialogs); }
    ~QXOTAViewControllerTest() override { QXOTAWindow::close(); }

    // The firmware list offers a newer release; its images come from the
    // loopback server and land in the glasses model.
    void serveFirmware() {
        useLoopbackService();
        // The release's digest is the MD5 of the firmware bytes, so the downloaded image matches
        // what the release claims.
        Firmware release{digest::md5(firmware), "fw", server_->url("/files/fw.bin"), server_->url("/files/osd.bin"),
                         "305", kNewerVersion, "7", "notes", "2024-12-01", 1, 0, "V4"};
        serveFirmwareList(release);
        server_->serveFile("/files/fw.bin", firmware);
        server_->serveFile("/files/osd.bin", osd);
        connect();
        auto glass = QXGlass::shared();
        // Without this wait, open() would find no firmware in the glass model yet.
        ASSERT_TRUE(waitFor([&] { return glass->firmwareData == firmware && glass->osdData == osd; }));
    }

    // Runs the clock until the screen's final alert has been answered.
    void runToAlert(double limit = 200) {
        // Steps 0.05 s at a time until an alert is recorded or the limit passes: 200 s, or 4000
        // steps. It then drains what the alert's answer queued.
        for (double t = 0; t < limit && dialogs->alerts.empty(); t += 0.05) advance(0.05);
        drain();
    }

    // Counts the app-version commands sent to the glasses. A rise after the update shows the
    // versions were read again.
    std::size_t versionRequests() const { return commandCount(rawValue(QXHIDMsgType::appVersion)); }

    // 24 + 46 × 3 + 10 = 172 bytes.
    const Bytes firmware = image(24 + 46 * 3 + 10, 3);
    const Bytes osd = image(100, 11);
    std::shared_ptr<screenstest::AlertResponder> dialogs = std::make_shared<screenstest::AlertResponder>();
};

TEST_F(QXOTAViewControllerTest, NoFirmwareNoWindow) {
    connect();
    EXPECT_FALSE(QXOTAWindow::open(dialogs));
    EXPECT_FALSE(QXOTAWindow::current());
}

TEST_F(QXOTAViewControllerTest, UpdatesTheGlassesAndReadsTheirVersionsAgain) {
    serveFirmware();
    ASSERT_TRUE(QXOTAWindow::open(dialogs));
    auto* screen = QXOTAWindow::current();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->isVisible());
    EXPECT_EQ(screen->windowTitle().toStdString(), "Firmware Update");
    EXPECT_EQ(screen->mainLabel()->text().toStdString(), "Updating Firmware...");
    EXPECT_EQ(screen->descLabel()->text().toStdString(),
              "Do not unplug the cable or quit the app until the update is complete.");
    EXPECT_TRUE(screen->label()->isHidden());
    // A second open brings the same window forward.
    EXPECT_TRUE(QXOTAWindow::open(dialogs));
    EXPECT_EQ(QXOTAWindow::current(), screen);

    // Partway the bar and its text follow the coordinator.
    for (int i = 0; i < 400 && screen->progressIndicator()->value() == 0; ++i) advance(0.01);
    EXPECT_GT(screen->progressIndicator()->value(), 0);
    EXPECT_NE(screen->label()->text().indexOf(" %  "), -1);

    const std::size_t before = versionRequests();
    // The QPointer turns null once the controller is deleted. The check a second after the alert
    // relies on this.
    QPointer<QXOTAViewController> watched(screen);
    runToAlert();
    EXPECT_EQ(glasses_->writtenMCUImage(), firmware);
    EXPECT_EQ(glasses_->writtenOSDData(), osd);
    ASSERT_EQ(dialogs->alerts.size(), 1u);
    EXPECT_EQ(dialogs->alerts[0].messageText, "Fireware update succeeded");
    EXPECT_EQ(dialogs->alerts[0].buttons, std::vector<std::string>{"OK"});
    const auto names = eventNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "OTASucceed"), names.end());
    EXPECT_FALSE(QXOTAWindow::current());
    advance(1);
    EXPECT_FALSE(watched);
    EXPECT_GT(versionRequests(), before);
}

TEST_F(QXOTAViewControllerTest, ProgressShowsAsPercent) {
    serveFirmware();
    ASSERT_TRUE(QXOTAWindow::open(dialogs));
    auto* screen = QXOTAWindow::current();
    // Calls the progress callback directly. 0.5 becomes 50 on the bar and text with two decimals
    // followed by " %  ".
    screen->otaControllerDidUpdateProgress(0.5f);
    EXPECT_EQ(screen->progressIndicator()->value(), 50);
    EXPECT_EQ(screen->label()->text().toStdString(), "50.00 %  ");
}

TEST_F(QXOTAViewControllerTest, FailureSaysSoAndClosesTheWindow) {
    serveFirmware();
    // Glasses that ignore jump commands make the update fail.
    glasses_->ignoreJumps(true);
    ASSERT_TRUE(QXOTAWindow::open(dialogs));
    runToAlert();
    ASSERT_EQ(dialogs->alerts.size(), 1u);
    EXPECT_EQ(dialogs->alerts[0].messageText, "Update failed. Please try again.");
    EXPECT_EQ(dialogs->alerts[0].buttons, std::vector<std::string>{"OK"});
    const auto names = eventNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "OTAFailed"), names.end());
    EXPECT_FALSE(QXOTAWindow::current());
}

TEST_F(QXOTAViewControllerTest, UnpluggingBringsTheWindowForward) {
    serveFirmware();
    ASSERT_TRUE(QXOTAWindow::open(dialogs));
    auto* screen = QXOTAWindow::current();
    // Hidden before the unplug, so being visible afterwards proves the unplug brought the window
    // forward.
    screen->hide();
    advance(0.5);
    glasses_->unplug();
    advance(0.1);
    EXPECT_TRUE(screen->isVisible());
    // The update is not stopped here; the coordinator gives up on its own.
    EXPECT_TRUE(dialogs->alerts.empty());
    runToAlert();
    EXPECT_EQ(dialogs->alerts.at(0).messageText, "Update failed. Please try again.");
}

}  // namespace
