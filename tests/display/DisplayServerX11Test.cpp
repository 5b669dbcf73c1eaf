/*
 * Runs the real X11 display server backend under whatever X server DISPLAY names, with a recording
 * system log and crash reporter installed first. SetUp skips instead of failing when there is no
 * DISPLAY or when the server cannot list its displays, and only then installs the server for the
 * rest of the program. The first test checks that DisplayManager sees a main display whose current
 * mode is active and matches both the server's bounds and the screen's frame. The second opens a
 * configuration, sets the current mode and origin again, has an out-of-range mode rejected, and
 * completes it without changing the mode.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "display/DisplayManager.h"
#include "display/Screen.h"
#include "platform/linux/LinuxBackends.h"
#include "platform/Platform.h"
#include "platform/sim/SystemLogRecorder.h"
#include "support/TestWorld.h"

// The real backends against the X server the test runs under (Xvfb in CI);
// skipped without one.
namespace {

class DisplayServerX11Test : public testsupport::WorldTest {
protected:
    void SetUp() override {
        // Without DISPLAY there is no server to open, so the test is skipped rather than failed.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (DISPLAY is not set)";
        // Both recorders go in before the server is made and probed, so whatever the backend
        // reports while starting lands in them.
        platform::install<platform::SystemLog>(std::make_shared<platform::SystemLogRecorder>());
        platform::install<platform::CrashReporter>(std::make_shared<platform::CrashReporterRecorder>());
        server = platform::makeDisplayServerX11();
        // A failed listing is taken as a server without RandR 1.2; the server is installed only
        // once this probe passes.
        if (!server->onlineDisplayList(16)) GTEST_SKIP() << "the X server offers no RandR 1.2";
        platform::install<platform::DisplayServer>(server);
    }

    std::shared_ptr<platform::DisplayServer> server;
};

TEST_F(DisplayServerX11Test, ListsTheScreenWithItsCurrentMode) {
    // DisplayManager's table is filled from the installed server before it is read.
    configureDisplays();
    ASSERT_GE(DisplayManager::displayCount(), 1);

    const auto mainID = server->mainDisplayID();
    ASSERT_NE(mainID, 0u);
    std::shared_ptr<Display> main;
    // The table is searched by identifier because its key is not the display ID; the key itself is
    // unused.
    for (const auto& [key, display] : DisplayManager::displays()) {
        if (display->identifier == mainID) main = display;
    }
    ASSERT_NE(main, nullptr);
    EXPECT_NE(main->name, "Unknown");
    ASSERT_FALSE(main->resolutions.empty());
    // at() throws if currentResolution is not among the resolutions, so a mismatch ends the test
    // instead of reading past the end.
    const auto& current = main->resolutions.at(main->currentResolution);
    EXPECT_TRUE(current.isActive);
    EXPECT_GT(current.width, 0u);
    EXPECT_EQ(main->width, current.width);
    EXPECT_EQ(main->height, current.height);

    // The main display stands at the global origin and its screen has its size.
    EXPECT_EQ(server->bounds(mainID),
              (platform::DisplayRect{0, 0, double(current.width), double(current.height)}));
    // The screen found for the main display must span the same rectangle as the server's bounds.
    auto screen = screenForDisplayID(server, main);
    ASSERT_TRUE(screen.has_value());
    EXPECT_EQ(screen->frame(), (platform::DisplayRect{0, 0, double(current.width), double(current.height)}));
}

TEST_F(DisplayServerX11Test, SwitchingToTheCurrentModeInOneConfigurationSucceeds) {
    configureDisplays();
    const auto mainID = server->mainDisplayID();
    // A negative result means no current mode was found, which the next assertion rejects.
    const int current = server->currentDisplayMode(mainID);
    ASSERT_GE(current, 0);
    // beginConfiguration yields an empty optional when the server cannot open one.
    auto config = server->beginConfiguration();
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(server->configureDisplayMode(*config, mainID, current), platform::kDisplaySuccess);
    EXPECT_EQ(server->configureDisplayOrigin(*config, mainID, 0, 0), platform::kDisplaySuccess);
    // A mode number this large is refused with kDisplayIllegalArgument, and the configuration can
    // still be completed afterwards.
    EXPECT_EQ(server->configureDisplayMode(*config, mainID, 10000), platform::kDisplayIllegalArgument);
    EXPECT_EQ(server->completeConfiguration(*config, platform::ConfigureOption::Permanently), platform::kDisplaySuccess);
    // Setting the mode it already had leaves the current mode unchanged after the permanent
    // commit.
    EXPECT_EQ(server->currentDisplayMode(mainID), current);
}

}  // namespace

