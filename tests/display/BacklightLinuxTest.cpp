/*
 * Checks the Linux backlight against a temporary folder laid out like the system one, with one
 * subfolder per device holding max_brightness and brightness files. Brightness is read and written
 * as a fraction of the maximum, on the device whose name sorts first. Failures come back as status
 * codes, and the output value is left alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/BacklightLinux.h"
#include "support/TestRuntime.h"

namespace {

// Only the first line is read, which drops the newline that addDevice writes.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

// A folder laid out like /sys/class/backlight.
class BacklightLinuxTest : public ::testing::Test {
protected:
    void addDevice(const std::string& name, const std::string& max, const std::string& current) {
        const auto dir = home.path() / "backlight" / name;
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "max_brightness") << max << "\n";
        std::ofstream(dir / "brightness") << current << "\n";
    }

    testsupport::TempHome home;
};

TEST_F(BacklightLinuxTest, ReadsAndWritesTheFirstDeviceAsAFraction) {
    addDevice("intel_backlight", "1000", "730");
    // acpi_video0 sorts before intel_backlight, so its 2 of 10 reads as 0.2 and the other device
    // is never touched.
    addDevice("acpi_video0", "10", "2");  // sorts first
    platform::BacklightLinux backlight(home.path() / "backlight");

    float value = -1;
    ASSERT_EQ(backlight.getBrightness(1, value), 0);
    EXPECT_FLOAT_EQ(value, 0.2f);

    ASSERT_EQ(backlight.setBrightness(1, 0.55f), 0);
    // 0.55 of a maximum of 10 is 5.5, which is written as 6.
    EXPECT_EQ(readFile(home.path() / "backlight/acpi_video0/brightness"), "6");
    EXPECT_EQ(readFile(home.path() / "backlight/intel_backlight/brightness"), "730");
    // Out-of-range values are held to the panel's range.
    ASSERT_EQ(backlight.setBrightness(1, 3.0f), 0);
    // 3.0 of 10 would be 30, so the file holds the maximum, 10.
    EXPECT_EQ(readFile(home.path() / "backlight/acpi_video0/brightness"), "10");
}

TEST_F(BacklightLinuxTest, MissingOrBrokenDevicesAnswerAStatusAndWriteNothing) {
    platform::BacklightLinux none(home.path() / "nothing-here");
    float value = 0.5f;
    EXPECT_EQ(none.getBrightness(1, value), platform::BacklightLinux::kNoDevice);
    EXPECT_EQ(value, 0.5f);
    EXPECT_EQ(none.setBrightness(1, 0.2f), platform::BacklightLinux::kNoDevice);

    // A maximum of 0 makes both reading and writing report kReadFailed, even for a NaN value.
    addDevice("panel", "0", "0");
    platform::BacklightLinux broken(home.path() / "backlight");
    EXPECT_EQ(broken.getBrightness(1, value), platform::BacklightLinux::kReadFailed);
    EXPECT_EQ(value, 0.5f);
    EXPECT_EQ(broken.setBrightness(1, std::numeric_limits<float>::quiet_NaN()),
              platform::BacklightLinux::kReadFailed);
}

}  // namespace
