/*
 * Checks built-in display brightness and screen lookup against the simulated display server and
 * backlight from the display fixture. Brightness calls go to the built-in display, or to the main
 * display when there is none. The last value is kept in the user defaults under lastBrightness,
 * and each backlight status is logged. Screen tests cover lookup by display id, frames measured
 * from the bottom left, the numbers and registry name a screen reports, and mirrored displays
 * losing their screen.
 */
#include <gtest/gtest.h>

#include "display/BuiltInDisplayBrightness.h"
#include "display/DisplayManager.h"
#include "display/Screen.h"
#include "DisplayFixture.h"

namespace {

using displaytest::DisplayTest;

class BrightnessTest : public DisplayTest {};

TEST_F(BrightnessTest, RestoreBringsBackTheSavedValueUnlessItWasDark) {
    const auto builtIn = addBuiltIn();
    configureDisplays();
    struct Case {
        std::optional<double> saved;
        float restored;
    };
    // A saved value of 0.05 or below, or no saved value at all, restores 0.5; 0.06 and above come
    // back as saved.
    const Case cases[] = {{std::nullopt, 0.5f}, {0.0, 0.5f}, {0.04, 0.5f}, {0.05, 0.5f}, {0.06, 0.06f}, {0.8, 0.8f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved ? std::to_string(*c.saved) : "nothing saved");
        // Each case sets or removes the saved key first, so no value carries over from the
        // previous case.
        if (c.saved) runtime().standardUserDefaults().set(kLastBrightnessKey, *c.saved);
        else runtime().standardUserDefaults().remove(kLastBrightnessKey);
        restoreBuiltInDisplayBrightness();
        ASSERT_FALSE(backlight->setCalls.empty());
        // Only the last backlight call is checked, since calls from earlier cases stay in the
        // list.
        EXPECT_EQ(backlight->setCalls.back(), std::make_pair(builtIn, c.restored));
    }
}

TEST_F(BrightnessTest, DimmingSavesTheBrightnessJustBeforeThenGoesBlack) {
    const auto builtIn = addBuiltIn();
    configureDisplays();
    backlight->values[builtIn] = 0.73f;

    dimBuiltInDisplay();

    EXPECT_FLOAT_EQ(lastBrightness(), 0.73f);
    // The saved value is the float 0.73 widened to double, not the double 0.73.
    EXPECT_EQ(runtime().standardUserDefaults().number("lastBrightness"), std::optional<double>(double(0.73f)));
    EXPECT_EQ(backlight->values[builtIn], 0.0f);
    restoreBuiltInDisplayBrightness();
    EXPECT_EQ(backlight->values[builtIn], 0.73f);
    // Reads and writes are both logged with their status, 0 for success.
    EXPECT_TRUE(logged("DisplayServicesGetBrightness: 0.73, err is 0"));
    EXPECT_TRUE(logged("DisplayServicesSetBrightness: err is 0, set value to 0.0"));
}

TEST_F(BrightnessTest, WithoutABuiltInDisplayTheMainDisplayIsUsed) {
    addGlasses();
    const auto monitor = addMonitor("Office Monitor", 2560, 1440);
    configureDisplays();
    // The monitor becomes the main display by standing at the origin.
    auto config = server->beginConfiguration();
    // Display 1 is the glasses, added first; moving them to x 2560 frees the origin for the
    // monitor.
    server->configureDisplayOrigin(*config, 1, 2560, 0);
    server->configureDisplayOrigin(*config, monitor, 0, 0);
    server->completeConfiguration(*config, platform::ConfigureOption::Permanently);

    setBuiltInDisplayBrightness(0.3f);
    getBuiltInDisplayBrightness();
    restoreBuiltInDisplayBrightness();

    // The read makes no set call, so only the set and the restore reach the backlight, and both go
    // to the monitor.
    ASSERT_EQ(backlight->setCalls.size(), 2u);
    for (const auto& [id, value] : backlight->setCalls) EXPECT_EQ(id, monitor);
}

TEST_F(BrightnessTest, FailedReadAnswersTheFallbackAndLogsTheStatus) {
    addBuiltIn();
    configureDisplays();
    backlight->getStatus = -536870201;
    // A failed read answers 0.5 and still logs that value together with the failing status.
    EXPECT_EQ(getBuiltInDisplayBrightness(), 0.5f);
    EXPECT_TRUE(logged("DisplayServicesGetBrightness: 0.5, err is -536870201"));
    backlight->setStatus = 7;
    setBuiltInDisplayBrightness(0.25f);
    EXPECT_TRUE(logged("DisplayServicesSetBrightness: err is 7, set value to 0.25"));
}

class ScreenTest : public DisplayTest {};

TEST_F(ScreenTest, ScreensAreFoundByDisplayAndMeasuredFromTheBottomLeft) {
    addBuiltIn(1512, 982);  // with a menu bar of 37 points
    const auto glasses = addGlasses();
    configureDisplays();

    // A null display id answers nothing and logs an error.
    EXPECT_EQ(screenForDisplayID(server, nullptr), std::nullopt);
    EXPECT_TRUE(loggedAs(platform::LogType::Error, "Display id is nil"));
    auto screen = screenForDisplayID(server, DisplayManager::glassDisplay());
    ASSERT_TRUE(screen.has_value());
    EXPECT_EQ(screen->displayID(), glasses);
    // Right of the built-in display, top edges aligned.
    EXPECT_EQ(screen->frame(), (platform::DisplayRect{1512, -98, 1920, 1080}));
    auto main = Screen::mainScreen(server);
    ASSERT_TRUE(main.has_value());
    // The visible frame leaves out the 37-point menu bar: 982 - 37 = 945.
    EXPECT_EQ(main->visibleFrame(), (platform::DisplayRect{0, 0, 1512, 945}));

    // Once removed, the display no longer has a screen.
    server->removeDisplay(glasses);
    EXPECT_EQ(screenForDisplayID(server, DisplayManager::glassDisplay()), std::nullopt);
}

TEST_F(ScreenTest, NumbersAndRegistryNameMatchOnlyWhatTheDisplayKnows) {
    struct Case {
        const char* what;
        std::uint32_t vendor, model, serial;
        bool inRegistry;
        std::optional<std::uint32_t> vendorNumber;
        std::optional<std::uint32_t> serialNumber;
        std::optional<std::string> name;
    };
    // An unknown vendor number reports no vendor, a serial of 0 reports no serial, and a display
    // absent from the registry has no name.
    const Case cases[] = {
        {"all known", 16, 3, 99, true, 16u, 99u, "Panel A"},
        {"unknown vendor", platform::kDisplayUnknownNumber, 3, 0, true, std::nullopt, std::nullopt, "Panel B"},
        {"not in the registry", 16, 3, 5, false, 16u, 5u, std::nullopt},
    };
    std::vector<std::pair<platform::DisplayID, const Case*>> made;
    for (const auto& c : cases) {
        // Only the first case is named Panel A; the other two share the name Panel B.
        auto setup = platform::DisplayServerSim::monitor(c.what == std::string("all known") ? "Panel A" : "Panel B", 800, 600);
        setup.vendor = c.vendor;
        setup.model = c.model;
        setup.serial = c.serial;
        setup.inRegistry = c.inRegistry;
        made.emplace_back(server->addDisplay(setup), &c);
    }
    for (const auto& [id, c] : made) {
        SCOPED_TRACE(c->what);
        // The screen is given only the id, so vendor, serial and name are read from the server.
        auto info = platform::ScreenInfo{id, {}, {}};
        Screen screen(info, server);
        EXPECT_EQ(screen.vendorNumber(), c->vendorNumber);
        EXPECT_EQ(screen.serialNumber(), c->serialNumber);
        EXPECT_EQ(screen.displayName(), c->name);
    }
}

}  // namespace

namespace {

// Mirroring as the launch screen undoes it: a mirrored display shows its
// master's picture and has no screen of its own until mirroring ends.
TEST_F(ScreenTest, MirroredDisplayHasNoScreenUntilMirroringEnds) {
    const auto builtIn = addBuiltIn();
    const auto glasses = addGlasses();
    // A failing ASSERT inside the lambda only returns from the lambda, not from the test.
    auto mirror = [&](platform::DisplayID master) {
        auto config = server->beginConfiguration();
        ASSERT_TRUE(config.has_value());
        ASSERT_EQ(server->configureDisplayMirrorOfDisplay(*config, glasses, master), platform::kDisplaySuccess);
        ASSERT_EQ(server->completeConfiguration(*config, platform::ConfigureOption::Permanently),
                  platform::kDisplaySuccess);
    };
    mirror(builtIn);
    EXPECT_EQ(server->mirrorOf(glasses), builtIn);
    // Mirroring the built-in display leaves one screen, though the glasses stay online.
    EXPECT_EQ(Screen::screens(server).size(), 1u);
    // Still online: the display list shows it.
    configureDisplays();
    EXPECT_NE(DisplayManager::glassDisplay(), nullptr);

    // Master 0 ends mirroring and gives the glasses their screen back.
    mirror(0);
    EXPECT_EQ(server->mirrorOf(glasses), 0u);
    EXPECT_EQ(Screen::screens(server).size(), 2u);

    auto config = server->beginConfiguration();
    // Mirroring a display to itself is refused, and after cancel the same configuration can no
    // longer be completed.
    EXPECT_EQ(server->configureDisplayMirrorOfDisplay(*config, glasses, glasses), platform::kDisplayIllegalArgument);
    EXPECT_EQ(server->cancelConfiguration(*config), platform::kDisplaySuccess);
    EXPECT_EQ(server->completeConfiguration(*config, platform::ConfigureOption::Permanently),
              platform::kDisplayIllegalArgument);
}

}  // namespace
