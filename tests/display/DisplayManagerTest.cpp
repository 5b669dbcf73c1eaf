/*
 * Checks how DisplayManager sorts the simulated server's online displays after configureDisplays
 * and how a Display reads its modes. The rebuild sorts displays into built-in, glasses and
 * external, names them from the info dictionary and flags dummy and virtual ones. When the display
 * list cannot be read, it empties its picture. Display objects are also built straight from a
 * server and id to test mode reading, HiDPI and mode changes. Display ids follow the order in
 * which displays were added, starting at 1.
 */
#include <gtest/gtest.h>

#include "display/DisplayManager.h"
#include "DisplayFixture.h"

namespace {

using displaytest::DisplayTest;
using platform::DisplayServerSim;

// Collects the names in order so that lists can be compared whole.
std::vector<std::string> names(const std::vector<std::shared_ptr<Display>>& displays) {
    std::vector<std::string> result;
    for (const auto& d : displays) result.push_back(d->name);
    return result;
}

class DisplayManagerTest : public DisplayTest {};

TEST_F(DisplayManagerTest, RebuildSortsDisplaysIntoBuiltInGlassesAndExternal) {
    const auto builtIn = addBuiltIn();
    const auto glasses = addGlasses();
    const auto office1 = addMonitor("Office Monitor", 2560, 1440);
    const auto office2 = addMonitor("Office Monitor", 1920, 1080);
    // Without an info dictionary this monitor is named Unknown.
    auto noInfo = DisplayServerSim::monitor("", 1024, 768);
    noInfo.hasInfoDictionary = false;
    server->addDisplay(noInfo);
    server->addDisplay(DisplayServerSim::monitor("BetterDummy 1", 1920, 1080));
    auto airPlay = DisplayServerSim::monitor("Living Room TV", 1920, 1080);
    airPlay.isAirPlay = true;
    server->addDisplay(airPlay);

    configureDisplays();

    // All seven displays count, dummy and AirPlay included, but only the two office monitors are
    // external.
    EXPECT_EQ(DisplayManager::displayCount(), 7);
    ASSERT_EQ(DisplayManager::displays().size(), 7u);
    // displays().at takes a display id here: the built-in display, added first, is 1, and the
    // no-info, dummy and AirPlay displays are 5, 6 and 7.
    EXPECT_EQ(DisplayManager::displays().at(1)->identifier, builtIn);
    EXPECT_EQ(DisplayManager::builtInDisplay()->identifier, builtIn);
    EXPECT_EQ(DisplayManager::glassDisplay()->identifier, glasses);
    EXPECT_EQ(DisplayManager::phsicalDisplay()->identifier, builtIn);
    // Same-named monitors are told apart; their prefsId keeps the plain name.
    EXPECT_EQ(names(DisplayManager::externalDisplays()),
              (std::vector<std::string>{"Office Monitor (1)", "Office Monitor (2)"}));
    EXPECT_EQ(DisplayManager::externalDisplays()[0]->identifier, office1);
    // For vendor 16 and model 3 the expected prefsId reads 163 before the @ and the id, and the
    // space in the name is dropped.
    EXPECT_EQ(DisplayManager::externalDisplays()[1]->prefsId, "OfficeMonitor(163@" + std::to_string(office2) + ")");
    EXPECT_EQ(DisplayManager::displays().at(5)->name, "Unknown");
    EXPECT_TRUE(DisplayManager::displays().at(6)->isDummy);
    EXPECT_TRUE(DisplayManager::displays().at(7)->isVirtual);
    EXPECT_TRUE(logged("externalDisplays: Office Monitor"));
    EXPECT_TRUE(logged("Display found - DUMMY id: 6, name: BetterDummy 1, vendor: 4294967295, model: 4294967295, s/n: 0"));
    EXPECT_TRUE(logged("Display init with prefsIdentifier QuorixXRGlasses(148812@2)"));
    // Having the glasses present makes quorixDisplayConnected true.
    EXPECT_TRUE(quorixDisplayConnected());
}

TEST_F(DisplayManagerTest, PhysicalDisplayFallsBackToFirstExternalThenNone) {
    addGlasses();
    configureDisplays();
    // With only the glasses there is no physical display.
    EXPECT_EQ(DisplayManager::phsicalDisplay(), nullptr);
    EXPECT_TRUE(DisplayManager::externalDisplays().empty());

    const auto monitor = addMonitor("Studio Display", 2560, 1440);
    configureDisplays();
    ASSERT_NE(DisplayManager::phsicalDisplay(), nullptr);
    // A monitor becomes the physical display when there is no built-in one.
    EXPECT_EQ(DisplayManager::phsicalDisplay()->identifier, monitor);
    EXPECT_EQ(DisplayManager::builtInDisplay(), nullptr);
}

TEST_F(DisplayManagerTest, FailedDisplayListLeavesAnEmptyPicture) {
    addBuiltIn();
    addGlasses();
    configureDisplays();
    // The earlier rebuild found two displays; a failing list clears them instead of keeping the
    // old picture.
    server->setFailOnlineList(true);

    configureDisplays();

    EXPECT_EQ(DisplayManager::displayCount(), 0);
    EXPECT_TRUE(DisplayManager::displays().empty());
    EXPECT_EQ(DisplayManager::builtInDisplay(), nullptr);
    EXPECT_EQ(DisplayManager::glassDisplay(), nullptr);
    EXPECT_TRUE(logged("Unable to get display list."));
    EXPECT_FALSE(quorixDisplayConnected());
    // quorixDisplayConnected logs the same failure as an error.
    EXPECT_TRUE(loggedAs(platform::LogType::Error, "quorixDisplayConnected: Unable to get display list."));
}

TEST_F(DisplayManagerTest, ProductNameAndVirtualFlagFollowTheInformationDictionary) {
    struct Case {
        const char* what;
        std::optional<rt::Value::Dictionary> names;
        bool hasInfo;
        std::optional<bool> isVirtualDevice;
        std::optional<bool> isAirPlay;
        std::string expectedName;
        bool expectedVirtual;
    };
    // en_US is preferred, otherwise any locale's name is used, and an empty table or no dictionary
    // gives Unknown. Without a dictionary the virtual flag is ignored. A virtual flag that is
    // present decides over AirPlay, and AirPlay alone counts as virtual.
    const std::vector<Case> cases = {
        {"en_US wins", rt::Value::Dictionary{{"de_DE", "Bildschirm"}, {"en_US", "Screen"}}, true, {}, {}, "Screen", false},
        {"any other locale", rt::Value::Dictionary{{"ja_JP", "Gamen"}}, true, {}, {}, "Gamen", false},
        {"empty table", rt::Value::Dictionary{}, true, {}, {}, "Unknown", false},
        {"no dictionary", std::nullopt, false, true, {}, "Unknown", false},
        {"virtual flag wins over AirPlay", std::nullopt, true, false, true, "Unknown", false},
        {"AirPlay without virtual flag", std::nullopt, true, {}, true, "Unknown", true},
        {"virtual device", std::nullopt, true, true, {}, "Unknown", true},
    };
    for (const auto& c : cases) {
        DisplayServerSim::Setup setup = DisplayServerSim::monitor("", 800, 600);
        setup.productNames = c.names;
        setup.hasInfoDictionary = c.hasInfo;
        setup.isVirtualDevice = c.isVirtualDevice;
        setup.isAirPlay = c.isAirPlay;
        const auto id = server->addDisplay(setup);
        // productName and isVirtual read the server by id, without a rebuild.
        EXPECT_EQ(DisplayManager::productName(id), c.expectedName) << c.what;
        EXPECT_EQ(DisplayManager::isVirtual(id), c.expectedVirtual) << c.what;
    }
}

TEST_F(DisplayManagerTest, ModesAreReadWithHiDPIFromTheWholeScale) {
    DisplayServerSim::Setup setup;
    setup.name = "Studio Monitor";
    setup.vendor = 16;
    setup.model = 3;
    // Scale 1.5 is not HiDPI while 2.0 is, and the second mode runs at 120 Hz.
    setup.modes = {DisplayServerSim::mode(1280, 720, 1.5f), DisplayServerSim::mode(1920, 1080, 2.0f, 120),
                  DisplayServerSim::mode(2560, 1440, 1.0f)};
    setup.currentMode = 1;
    const auto id = server->addDisplay(setup);

    Display display(server, id, "Studio Monitor", 16, 3, std::nullopt, false, false);

    EXPECT_EQ(display.prefsId, "StudioMonitor(163@" + std::to_string(id) + ")");
    ASSERT_EQ(display.resolutions.size(), 3u);
    EXPECT_FALSE(display.resolutions.at(0).hiDPI);
    EXPECT_TRUE(display.resolutions.at(1).hiDPI);
    EXPECT_TRUE(display.resolutions.at(1).isActive);
    EXPECT_FALSE(display.resolutions.at(2).isActive);
    EXPECT_EQ(display.resolutions.at(1).refreshRate, 120);
    // The mode at index 1 carries mode number 2.
    EXPECT_EQ(display.resolutions.at(1).modeNumber, 2u);
    EXPECT_EQ(display.currentResolution, 1);
    EXPECT_EQ(display.width, 1920u);
    EXPECT_TRUE(display.isHiDPI);
    // The pixel sizes are the 1920 x 1080 points doubled by scale 2.
    EXPECT_EQ(display.pixelWidth, 3840u);
    EXPECT_EQ(display.pixelHeight, 2160u);

    display.setMode(0);
    EXPECT_EQ(server->currentDisplayMode(id), 0);
    EXPECT_EQ(display.currentResolution, 0);
    EXPECT_FALSE(display.isHiDPI);  // 1.5 is not hiDPI
    // Scale 1.5 is not HiDPI, so the pixel width equals the 1280 points.
    EXPECT_EQ(display.pixelWidth, 1280u);
    EXPECT_TRUE(logged("Changing resolution for display " + display.prefsId + " to 0"));
}

TEST_F(DisplayManagerTest, DisplayWithoutModesKeepsZeroSizes) {
    DisplayServerSim::Setup setup;
    setup.name = "Blank";
    const auto id = server->addDisplay(setup);
    Display display(server, id, "Blank", std::nullopt, std::nullopt, std::nullopt, false, false);
    EXPECT_TRUE(display.resolutions.empty());
    EXPECT_EQ(display.width, 0u);
    // With no vendor or model, the prefsId reads 00 before the @.
    EXPECT_EQ(display.prefsId, "Blank(00@" + std::to_string(id) + ")");
}

// The simulated glasses' display follows the glasses into side-by-side 3D.
TEST_F(DisplayManagerTest, GlassesDisplayBecomesDoubleWideInThreeD) {
    const auto glasses = server->addDisplay(DisplayServerSim::glassesDisplay());
    configureDisplays();
    EXPECT_EQ(DisplayManager::glassDisplay()->width, 1920u);
    // Switching to the 3D width adds a second mode, so the rebuild sees 3840 x 1080.
    ASSERT_TRUE(server->setDisplaySize(glasses, DisplayServerSim::kGlassesWidth3D, DisplayServerSim::kGlassesHeight));
    configureDisplays();
    EXPECT_EQ(DisplayManager::glassDisplay()->width, 3840u);
    EXPECT_EQ(DisplayManager::glassDisplay()->height, 1080u);
    EXPECT_EQ(DisplayManager::glassDisplay()->resolutions.size(), 2u);
    ASSERT_TRUE(server->setDisplaySize(glasses, DisplayServerSim::kGlassesWidth2D, DisplayServerSim::kGlassesHeight));
    configureDisplays();
    EXPECT_EQ(DisplayManager::glassDisplay()->width, 1920u);
    // A size the display never had is added as a mode of its own.
    ASSERT_TRUE(server->setDisplaySize(glasses, 1280, 720));
    EXPECT_EQ(server->numberOfDisplayModes(glasses), 3);
    // An unknown display id is refused.
    EXPECT_FALSE(server->setDisplaySize(999, 1280, 720));
}

}  // namespace
