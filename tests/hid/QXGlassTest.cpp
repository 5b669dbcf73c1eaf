/*
 * These tests exercise the shared QXGlass against notifications it receives and its firmware
 * helpers: level count, update availability, display-mode announcements, rejection of malformed
 * userInfo, reset on disconnect, the known-glasses list, firmware download and numeric version
 * ordering. FakeGlassServices replaces the platform service, answering list and download requests
 * synchronously with canned data and counting each call. Every post drains the runtime, so
 * handlers and their follow-up work finish before the assertions run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hid/Glass.h"
#include "hid/QXGlass.h"
#include "hid/QXHIDManager.h"
#include "hid/QXHIDNotifications.h"
#include "hid/QXUserInfo.h"
#include "HidTestSupport.h"
#include "platform/sim/HidSimulatedGlasses.h"

namespace {

using platform::LogType;
namespace n = qxnotification;

// Stands in for the firmware list and downloads of the maker's service.
class FakeGlassServices final : public QXGlassServices {
public:
    // Calls the completion at once with the canned releases. By default these are empty, and
    // fetches counts every request.
    void fetchFirmwareList(std::function<void(std::optional<std::vector<QXFirmwareRelease>>)> completion) override {
        ++fetches;
        completion(releases);
    }
    // Records each download as "kind version" in call order, so a test can check which release was
    // fetched and in what sequence.
    void downloadFirmware(const QXFirmwareRelease& release, std::function<void(std::vector<std::uint8_t>)> completion) override {
        downloads.push_back("firmware " + release.verName);
        completion(firmware);
    }
    void downloadOSD(const QXFirmwareRelease& release, std::function<void(std::vector<std::uint8_t>)> completion) override {
        downloads.push_back("osd " + release.verName);
        completion(osd);
    }
    // Only counts the call. No host time is delivered.
    void scheduleReadHostTime() override { ++hostTimeReads; }

    std::optional<std::vector<QXFirmwareRelease>> releases;
    std::vector<std::uint8_t> firmware{'a', 'b', 'c'};
    // The OSD data is empty by default. A test that expects OSD data to arrive sets its own bytes.
    std::vector<std::uint8_t> osd{};
    std::vector<std::string> downloads;
    int fetches = 0;
    int hostTimeReads = 0;
};

class QXGlassTest : public hidtest::HidTest {
protected:
    QXGlassTest() {
        // The fake is installed before the shared QXGlass is taken, so every test's glass reaches
        // these services.
        platform::install<QXGlassServices>(services_);
        glass_ = QXGlass::shared();
    }
    void post(const char* name, rt::Value::Dictionary userInfo) {
        runtime().notificationCenter().post(name, nullptr, std::move(userInfo));
        // Draining runs the handlers and anything they schedule before the test continues.
        drain();
    }

    std::shared_ptr<FakeGlassServices> services_ = std::make_shared<FakeGlassServices>();
    std::shared_ptr<QXGlass> glass_;
};

TEST_F(QXGlassTest, LevelCountFollowsTheFirmwareVersion) {
    const std::pair<const char*, int> cases[] = {
        {"07.0.03.004_20240701", 7}, {"07.0.03.005_20240823", 9}, {"07.0.3.5_20240822", 7}, {"07.0.10.000", 9},
        {"05.0.02.9", 7},            {"05.0.03.005_20240823", 9}, {"06.1.00.000", 9},       {"", 9},
    };
    for (const auto& [version, levels] : cases) {
        glass_->glassVersion = version;
        EXPECT_EQ(QXGlass::levelCount(), levels) << version;
    }
}

// The second release field selects which release is compared. When only 0 appears, no update is
// offered even if the version is higher. An empty installed version never offers one.
TEST_F(QXGlassTest, MCUUpdateIsAvailableWhenTheLatestReleaseIsNewer) {
    struct Case {
        const char* installed;
        std::vector<QXFirmwareRelease> releases;
        bool available;
    } cases[] = {
        {"05.0.02.9", {{"05.0.03.1", 1, "", "", nullptr}}, true},
        {"05.0.03.1", {{"05.0.03.1", 1, "", "", nullptr}}, false},
        {"05.0.10.0", {{"05.0.9.0", 1, "", "", nullptr}}, false},  // numeric ordering
        {"05.0.02.9", {{"05.0.01.0", 0, "", "", nullptr}, {"05.0.03.1", 2, "", "", nullptr}}, true},
        {"05.0.02.9", {{"05.0.03.1", 0, "", "", nullptr}}, false},  // none is the latest
        {"", {{"05.0.03.1", 1, "", "", nullptr}}, false},
    };
    for (const auto& c : cases) {
        glass_->glassVersion = c.installed;
        glass_->firmwares = c.releases;
        EXPECT_EQ(glass_->checkMCUUpdateAvailable(), c.available) << c.installed;
    }
    EXPECT_TRUE(logged(LogType::Info, "[OTALogger] - glassVersion is empty, mcu update is not available."));
    EXPECT_TRUE(logged(LogType::Info,
                       "[OTALogger] - glassVersion is 05.0.02.9, bundleMCUFWVersion is 05.0.03.1. MCU update abailablity is true"));
}

// In order: 0x32 enters 3D and announces it; a repeated 0x32 does not; 0x31 leaves 3D; a received
// 0x32 announces again. That makes two announcements in all.
TEST_F(QXGlassTest, SwitchTo3DIsAnnouncedOncePerSwitch) {
    const std::pair<const char*, int> replies[] = {
        {n::QXDisplayModeDidReceivedNotification, 0x32}, {n::QXDisplayModeDidSetNotification, 0x32},
        {n::QXDisplayModeDidSetNotification, 0x31},      {n::QXDisplayModeDidReceivedNotification, 0x32},
    };
    for (const auto& [name, mode] : replies) post(name, {{"mode", mode}});
    EXPECT_EQ(posted(n::QXGlassDidSwitchTo3DNotification).size(), 2u);
    EXPECT_EQ(glass_->displayMode, QXDisplayMode::mode3D);
}

// Each post is dropped whole: an int above 8 bits, a string value, a mixed-type dictionary, a
// missing key, an int serial and an unknown mode. The defaults stay at brightness 3, volume 3, no
// serial and 2D mode.
TEST_F(QXGlassTest, UserInfoOfTheWrongTypeChangesNothing) {
    post(n::QXBrightnessReceivedNotification, {{"brightness", 300}});     // wider than 8 bits
    post(n::QXBrightnessReceivedNotification, {{"brightness", "6"}});
    post(n::QXBrightnessReceivedNotification, {{"brightness", 6}, {"other", "x"}});  // one value of another type
    post(n::QXVolumeReceivedNotification, {{"level", 6}});                 // missing key
    post(n::QXDidReceiveGlassSN, {{"sn", 5}});
    post(n::QXDisplayModeDidSetNotification, {{"mode", 0x39}});
    EXPECT_EQ(glass_->brightness, 3);
    EXPECT_EQ(glass_->volume, 3);
    EXPECT_TRUE(glass_->glassSN.empty());
    EXPECT_EQ(glass_->displayMode, QXDisplayMode::mode2D);

    // 255 is the largest brightness accepted. The helpers map 0x34 to mode2D120 and reject a
    // dictionary that mixes int and double values.
    post(n::QXBrightnessReceivedNotification, {{"brightness", 255}});
    EXPECT_EQ(glass_->brightness, 255);
    EXPECT_EQ(userInfoAsStringDisplayModeDictionary({{"mode", 0x34}})->at("mode"), QXDisplayMode::mode2D120);
    EXPECT_FALSE(userInfoAsStringIntDictionary({{"a", 1}, {"b", 2.0}}));
}

// A disconnect clears version, serial, settings, OSD state and the firmware list. Only the PSN
// survives.
TEST_F(QXGlassTest, DetachForgetsAllButThePSN) {
    post(n::QXDidReceiveAppVersion, {{"appVersion", "07.0.03.006"}});
    post(n::QXDidReceiveGlassSN, {{"sn", "SN1"}});
    post(n::QXDidReceiveGlassPSN, {{"psn", "PSN1"}});
    post(n::QXBrightnessReceivedNotification, {{"brightness", 8}});
    post(n::QXDisplayModeDidSetNotification, {{"mode", 0x32}});
    glass_->hasOSD = true;
    glass_->osdData = std::vector<std::uint8_t>{1};
    post(n::QXGlassDisconnectedNotification, {});
    EXPECT_TRUE(glass_->glassVersion.empty());
    EXPECT_TRUE(glass_->glassSN.empty());
    EXPECT_EQ(glass_->glassPSN, "PSN1");
    EXPECT_EQ(glass_->brightness, 3);
    EXPECT_EQ(glass_->displayMode, QXDisplayMode::mode2D);
    EXPECT_FALSE(glass_->hasOSD);
    EXPECT_FALSE(glass_->osdData);
    EXPECT_TRUE(glass_->firmwares.empty());
    EXPECT_TRUE(logged(LogType::Info, "Did get glass PSN: PSN1"));
}

// Every bundled glass shares the HID manager's vendor ID, and the simulated model's product ID is
// among them.
TEST_F(QXGlassTest, KnownGlassesComeFromTheResourceAndIncludeTheSimulatedModel) {
    ASSERT_FALSE(glass_->glasses.empty());
    const platform::SimulatedGlasses::Configuration simulated;
    bool found = false;
    for (const auto& glass : glass_->glasses) {
        EXPECT_EQ(glass.vid, QXHIDManager::kVendorID) << glass.name;
        if (glass.pid == simulated.productID) found = true;
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(simulated.vendorID, QXHIDManager::kVendorID);

    // Decoding fails on a string vid or on a single object instead of an array. Encode followed by
    // decode returns an equal Glass.
    EXPECT_EQ(Glass::decodeList(R"([{"name":"A","vid":1,"pid":2}])"), (std::vector<Glass>{{"A", 1, 2}}));
    EXPECT_FALSE(Glass::decodeList(R"([{"name":"A","vid":"1","pid":2}])"));
    EXPECT_FALSE(Glass::decodeList(R"({"name":"A"})"));
    EXPECT_EQ(Glass::decode((Glass{"B", 3, 4}).encode()), (Glass{"B", 3, 4}));
}

// Of the two releases, only the one marked 1 is downloaded, OSD first and then firmware. One
// analytics event records the firmware version.
TEST_F(QXGlassTest, VersionWithKnownGlassesFetchesTheListAndDownloadsTheLatest) {
    services_->releases = std::vector<QXFirmwareRelease>{{"07.0.03.001", 0, "", "old", nullptr},
                                                         {"07.0.04.000", 1, "https://osd", "expected-sum", nullptr}};
    services_->osd = {'o', 's', 'd'};
    post(n::QXDidReceiveAppVersion, {{"appVersion", "07.0.03.006"}});
    drain();
    EXPECT_EQ(services_->fetches, 1);
    EXPECT_EQ(services_->downloads, (std::vector<std::string>{"osd 07.0.04.000", "firmware 07.0.04.000"}));
    EXPECT_EQ(glass_->firmwares.size(), 2u);
    EXPECT_TRUE(glass_->hasOSD);
    EXPECT_EQ(glass_->osdData, (std::vector<std::uint8_t>{'o', 's', 'd'}));
    EXPECT_EQ(glass_->firmwareData, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    // The checksum is only logged beside the digest; a mismatch keeps the data.
    EXPECT_TRUE(logged(LogType::Info, "Downloaded firmware data md5 is 900150983cd24fb0d6963f7d28e17f72, expected expected-sum"));
    EXPECT_TRUE(logged(LogType::Info, "Downloaded osd data md5 is de7a4c26183669164839b27ff8cc6e57"));
    EXPECT_TRUE(analytics_->events.size() == 1 && analytics_->events[0].first == "GlassFWVersion");

    // The serial number also starts a usage report's host-time read.
    post(n::QXDidReceiveGlassSN, {{"sn", "SN1"}});
    EXPECT_EQ(services_->hostTimeReads, 1);
    EXPECT_EQ(services_->fetches, 2);
}

// With no known glasses the firmware list is not fetched, but the version is still stored.
TEST_F(QXGlassTest, NoKnownGlassesNoFirmwareList) {
    glass_->glasses.clear();
    post(n::QXDidReceiveAppVersion, {{"appVersion", "07.0.03.006"}});
    drain();
    EXPECT_EQ(services_->fetches, 0);
    EXPECT_EQ(glass_->glassVersion, "07.0.03.006");
}

TEST_F(QXGlassTest, NumericComparisonOfVersions) {
    // Digit runs compare as numbers, so "07" equals "7". A string that is a prefix of another
    // sorts first, and other characters compare directly. The result is -1, 0 or 1.
    const std::tuple<const char*, const char*, int> cases[] = {
        {"1.2", "1.10", -1}, {"1.10", "1.9", 1}, {"07", "7", 0}, {"a2", "a10", -1}, {"1.0", "1.0.1", -1}, {"", "", 0}, {"b", "a", 1},
    };
    for (const auto& [a, b, order] : cases) EXPECT_EQ(compareNumeric(a, b), order) << a << " vs " << b;
}

}  // namespace
