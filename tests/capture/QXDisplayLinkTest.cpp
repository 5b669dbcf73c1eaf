/*
 * Tests the display link against the simulated display server. With one 120 Hz monitor it ticks 60
 * times in half a second and stops once it is destroyed. With no display, its start prints a
 * failure, it reports that it is not running and it never ticks.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "CaptureFixture.h"
#include "capture/QXDisplayLink.h"

namespace {

using capturetest::CaptureTest;

TEST_F(CaptureTest, DisplayLinkTicksAtTheFastestDisplaysRateUntilReleased) {
    auto monitor = platform::DisplayServerSim::monitor("Fast Monitor", 1920, 1080);
    monitor.modes = {platform::DisplayServerSim::mode(1920, 1080, 1.0f, 120)};
    server->addDisplay(monitor);
    addGlasses();

    std::atomic<int> ticks{0};
    auto link = std::make_unique<QXDisplayLink>(server, [&] { ++ticks; });
    EXPECT_FALSE(link->isRunning());
    link->start();
    ASSERT_TRUE(link->isRunning());
    // The interval comes from the fastest mode present, here 120 Hz.
    EXPECT_DOUBLE_EQ(link->refreshInterval(), 1.0 / 120);
    // The extra nanosecond makes sure the 60th tick, due at exactly 0.5 s, falls inside the window
    // despite floating-point rounding.
    advance(0.5 + 1e-9);
    EXPECT_EQ(ticks.load(), 60);

    // Destroying the link is what stops it. The count stays at 60 over the next half second.
    link.reset();
    advance(0.5);
    EXPECT_EQ(ticks.load(), 60);
}

TEST_F(CaptureTest, DisplayLinkWithoutAnyDisplayNeverTicks) {
    int ticks = 0;
    QXDisplayLink link(server, [&] { ++ticks; });
    testing::internal::CaptureStdout();
    link.start();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to create CVDisplayLink\n");
    EXPECT_FALSE(link.isRunning());
    advance(1.0);
    EXPECT_EQ(ticks, 0);
    // A null context given to the callback yields the link's error code.
    EXPECT_EQ(QXDisplayLink::outputCallback(nullptr), QXDisplayLink::kDisplayLinkError);
}

}  // namespace
