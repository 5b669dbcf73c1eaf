/*
 * Drives DummyManager, which builds the groups of virtual displays and the replacement dummy, and
 * QXDumyLayoutManager, which connects the selected group and arranges it around a simulated
 * built-in display, the glasses and other monitors. Arranging happens on the simulated clock:
 * connectSelectGroup connects at once, and the positions, modes and result callback follow only
 * after kArrangeDelay. The tests check the resulting origins, bounds and main display, and also
 * the log lines and analytics events, for mirrored and extended modes, for each layout tag and for
 * failures in the server.
 */
#include <gtest/gtest.h>

#include "display/DisplayManager.h"
#include "display/DummyManager.h"
#include "display/QXDummyGroups.h"
#include "display/QXDumyLayoutManager.h"
#include "DisplayFixture.h"
#include "runtime/Runtime.h"
#include "services/QXPreferences.h"

namespace {

using displaytest::DisplayTest;
using platform::DisplayPoint;

class LayoutManagerTest : public DisplayTest {
protected:
    // Connects the selected layout and runs the clock past the arrangement.
    std::optional<bool> connect(std::uint8_t tag) {
        DummyManager::setupDummyGroups();
        QXDumyLayoutManager::selectedGroupTag() = tag;
        std::optional<bool> result;
        QXDumyLayoutManager::connectSelectGroup([&](bool ok) { result = ok; });
        advance(QXDumyLayoutManager::kArrangeDelay);
        return result;
    }

    // Looks up the virtual display's origin on the server by the ID it received when connecting.
    std::optional<DisplayPoint> originOf(const QXDefinedDummy& d) { return server->origin(d.dummy->displayIdentifier); }
    const QXDummyGroupBase& selected() {
        // The reference dynamic_cast throws std::bad_cast if the selected group is not a
        // QXDummyGroupBase.
        return dynamic_cast<const QXDummyGroupBase&>(*QXDumyLayoutManager::selectedGroup());
    }
};

TEST_F(LayoutManagerTest, SetupBuildsEightLayoutsAndTheReplacement) {
    EXPECT_TRUE(DummyManager::dummyGroups().empty());
    EXPECT_FALSE(DummyManager::replacementDummy().has_value());
    // An empty table falls back to a new three-screen layout.
    EXPECT_EQ(QXDumyLayoutManager::selectedGroup()->groupInfo().tag, 1);
    EXPECT_EQ(DummyManager::shouldY(), 1080);

    DummyManager::setupDummyGroups();

    std::vector<int> tags;
    for (const auto& g : DummyManager::dummyGroups()) tags.push_back(g->groupInfo().tag);
    // The groups keep table order, in which tag 8 comes between 4 and 5.
    EXPECT_EQ(tags, (std::vector<int>{1, 2, 3, 4, 8, 5, 6, 7}));
    const auto& replacement = DummyManager::replacementDummy();
    ASSERT_TRUE(replacement.has_value());
    EXPECT_EQ(replacement->dummy->serialNum, 844059002u);
    EXPECT_EQ(replacement->frame, (platform::DisplayRect{0, 0, 1920, 1080}));
    EXPECT_EQ(replacement->preferredResolution, (QXDummyResolution{1920, 1080, true}));
    // The large-font mode, 1600 x 900, is smaller than the preferred 1920 x 1080.
    EXPECT_EQ(replacement->largeModeResolution, (QXDummyResolution{1600, 900, true}));

    QXDumyLayoutManager::selectedGroupTag() = 7;
    EXPECT_EQ(QXDumyLayoutManager::selectedGroup()->groupInfo().tag, 7);
    QXDumyLayoutManager::selectedGroupTag() = 42;
    // Tag 42 matches no group, so the selection falls back to tag 1.
    EXPECT_EQ(QXDumyLayoutManager::selectedGroup()->groupInfo().tag, 1);

    // Building again drops the old virtual displays with their groups.
    QXDumyLayoutManager::selectedGroupTag() = 1;
    QXDumyLayoutManager::selectedGroup()->connectAll();
    // Without any physical display, the two virtual displays of group 1 are all the server holds.
    EXPECT_EQ(server->displayIDs().size(), 2u);
    DummyManager::setupDummyGroups();
    EXPECT_TRUE(server->displayIDs().empty());
}

TEST_F(LayoutManagerTest, ExtendedArrangementIsChosenByTagDisplaysAndMode) {
    struct Case {
        std::uint8_t tag;
        bool builtIn;
        std::uint32_t physicalWidth;
        bool extendMode;
        bool expected;
    };
    // In these cases only tags 1, 4, 5 and 7 with a 1512-wide built-in display and extend mode on
    // give an extended layout; tags 2 and 3, a monitor instead of a built-in display, extend mode
    // off, tag 7 with a 2560-wide built-in display, or no display at all give false.
    const Case cases[] = {
        {1, true, 1512, true, true},   {1, true, 1512, false, false}, {1, false, 2560, true, false},
        {5, true, 1512, true, true},   {2, true, 1512, true, false},  {3, true, 1512, true, false},
        {7, true, 1512, true, true},   {7, true, 2560, true, false},  {7, false, 1920, true, false},
        {7, true, 1920, false, false}, {4, true, 1512, true, true},   {8, false, 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("tag " + std::to_string(c.tag) + " width " + std::to_string(c.physicalWidth));
        // Every case starts from an empty server; a width of 0 means that no physical display is
        // added.
        for (auto id : server->displayIDs()) server->removeDisplay(id);
        if (c.physicalWidth && c.builtIn) addBuiltIn(c.physicalWidth, 1080);
        if (c.physicalWidth && !c.builtIn) addMonitor("Monitor", c.physicalWidth, 1080);
        configureDisplays();
        QXPreferences::shared()->setIsExtendMode(c.extendMode);
        QXDumyLayoutManager::selectedGroupTag() = c.tag;
        EXPECT_EQ(QXDumyLayoutManager::isExtendedLayout(), c.expected);
    }
}

TEST_F(LayoutManagerTest, OneScreenExtendedPutsTheReplacementAtTheOriginAfterTheDelay) {
    const auto builtIn = addBuiltIn(1512, 982);
    const auto glasses = addGlasses();
    configureDisplays();
    DummyManager::setupDummyGroups();
    QXDumyLayoutManager::selectedGroupTag() = 5;
    std::optional<bool> result;

    // The replacement connects right away; positions wait for the arrangement delay.
    QXDumyLayoutManager::connectSelectGroup([&](bool ok) { result = ok; });

    const auto& replacement = *DummyManager::replacementDummy();
    EXPECT_TRUE(replacement.dummy->isConnected);
    EXPECT_TRUE(logged("replacementDummy connect"));
    // No simulated time has passed yet, so all four timing logs read 0.0.
    for (const char* label : {"time1: ", "time2: ", "time3: ", "time4: "}) EXPECT_TRUE(logged(std::string(label) + "0.0"));
    EXPECT_EQ(server->completedConfigurations(), 0);
    // After 0.39 s nothing has run, and the callback fires on reaching 0.40 s.
    advance(0.39);
    EXPECT_FALSE(result.has_value());
    advance(0.01);
    ASSERT_EQ(result, std::optional<bool>(true));

    EXPECT_EQ(server->origin(builtIn), (DisplayPoint{-1512, 80}));
    EXPECT_EQ(originOf(replacement), (DisplayPoint{0, 0}));
    // The glasses go right of the 1920-wide replacement frame and one glasses height, 1080, above
    // it.
    EXPECT_EQ(server->origin(glasses), (DisplayPoint{1920, -1080}));
    EXPECT_EQ(DummyManager::shouldY(), 1080);
    // The replacement runs in its large-font mode (the setting is on until the
    // user turns it off) and is now the main display.
    EXPECT_EQ(server->bounds(replacement.dummy->displayIdentifier), (platform::DisplayRect{0, 0, 1600, 900}));
    EXPECT_EQ(server->mainDisplayID(), replacement.dummy->displayIdentifier);
    EXPECT_TRUE(logged("extended phsicalDisplay origin: -1512 80"));
    EXPECT_TRUE(logged("Check layout resultY: 1440.0 shouldY: 1080.0 , resultY should bigger"));
    EXPECT_TRUE(logged("Layout useless diaplay: Stereovane.Display Frames:(1920.0, -1080.0, 1920.0, 1080.0)"));
}

TEST_F(LayoutManagerTest, OneScreenMirroredKeepsTheBuiltInDisplayAndNeedsNoReplacement) {
    QXPreferences::shared()->setIsExtendMode(false);
    const auto builtIn = addBuiltIn(1512, 982);
    const auto glasses = addGlasses();
    configureDisplays();

    ASSERT_EQ(connect(5), std::optional<bool>(true));

    // In mirrored mode with a built-in display the replacement stays off and the factory gets no
    // descriptor.
    EXPECT_FALSE(DummyManager::replacementDummy()->dummy->isConnected);
    EXPECT_TRUE(factory->descriptors.empty());
    EXPECT_EQ(server->origin(builtIn), (DisplayPoint{0, 0}));
    // The glasses then sit right of the 1512-wide built-in display.
    EXPECT_EQ(server->origin(glasses), (DisplayPoint{1512, -1080}));
    EXPECT_TRUE(logged("mirror phsicalDisplay origin: 0 0"));
}

TEST_F(LayoutManagerTest, OneScreenWithOnlyTheGlassesUsesTheReplacement) {
    QXPreferences::shared()->setIsExtendMode(false);
    const auto glasses = addGlasses();
    configureDisplays();

    ASSERT_EQ(connect(5), std::optional<bool>(true));

    // Without a built-in display the replacement is connected even in mirrored mode.
    EXPECT_TRUE(DummyManager::replacementDummy()->dummy->isConnected);
    EXPECT_EQ(server->origin(glasses), (DisplayPoint{1920, -1080}));
}

TEST_F(LayoutManagerTest, UltraWideMirroredSendsThePhysicalDisplayFarAway) {
    QXPreferences::shared()->setIsExtendMode(false);
    const auto builtIn = addBuiltIn(1512, 982);
    const auto glasses = addGlasses();
    const auto monitor = addMonitor("Office Monitor", 2560, 1440);
    configureDisplays();

    ASSERT_EQ(connect(4), std::optional<bool>(true));

    const auto& center = selected().definedDummys()[0];
    ASSERT_TRUE(center.has_value());
    // The built-in display is moved out to x 10000 so it stays clear of the layout.
    EXPECT_EQ(server->origin(builtIn), (DisplayPoint{10000, -1080}));
    EXPECT_EQ(originOf(*center), (DisplayPoint{0, 0}));
    EXPECT_EQ(server->bounds(center->dummy->displayIdentifier).width, 3200);
    // The glasses first, then the other monitors, right of the ultra-wide display.
    EXPECT_EQ(server->origin(glasses), (DisplayPoint{3840, -1080}));
    // The monitor follows 1920 to the right of the glasses, at 3840 + 1920 = 5760, raised by its
    // own height of 1440.
    EXPECT_EQ(server->origin(monitor), (DisplayPoint{5760, -1440}));
    EXPECT_EQ(DummyManager::shouldY(), 1080);
    EXPECT_FALSE(DummyManager::replacementDummy()->dummy->isConnected);
}

TEST_F(LayoutManagerTest, VerticalLayoutPutsOtherMonitorsRightOfTheTopMostScreen) {
    QXPreferences::shared()->setIsExtendMode(false);
    addBuiltIn(1512, 982);
    const auto glasses = addGlasses();
    configureDisplays();

    ASSERT_EQ(connect(2), std::optional<bool>(true));

    const auto& group = dynamic_cast<const VerticalThreeDummys&>(selected());
    // Upper and lower screens sit one built-in height, 982, above and below the origin.
    EXPECT_EQ(originOf(group.upper()), (DisplayPoint{0, -982}));
    EXPECT_EQ(originOf(group.lower()), (DisplayPoint{0, 982}));
    // The glasses' y is -982 - 1080 = -2062, above the top screen, and shouldY becomes the same
    // 2062.
    EXPECT_EQ(server->origin(glasses), (DisplayPoint{1920, -2062}));
    EXPECT_EQ(DummyManager::shouldY(), 2062);
}

TEST_F(LayoutManagerTest, LargeFontModeSelectsTheLargeModeResolution) {
    addBuiltIn(1512, 982);
    addGlasses();
    configureDisplays();

    ASSERT_EQ(connect(1), std::optional<bool>(true));

    const auto& group = dynamic_cast<const HorizonThreeDummys&>(selected());
    // With the large-font setting on, the left screen of group 1 runs at 1600 x 900 at x -1920.
    EXPECT_EQ(server->bounds(group.left().dummy->displayIdentifier), (platform::DisplayRect{-1920, 0, 1600, 900}));
    EXPECT_TRUE(logged("Change to resolution (width: 1600, height: 900, hiDPI: true) with key: 6"));
}

TEST_F(LayoutManagerTest, ResolutionsLeaveOtherDisplaysAndSettledModesAlone) {
    // With large fonts off, the preferred 1920 x 1080 mode is chosen.
    runtime().standardUserDefaults().set("isLargeFontMode", false);
    const auto monitor = addMonitor("Office Monitor", 2560, 1440);
    DummyManager::setupDummyGroups();
    QXDumyLayoutManager::selectedGroupTag() = 6;
    const auto& right = dynamic_cast<const HorizonTwoDummys&>(selected()).right();
    ASSERT_TRUE(right.dummy->connect(false));

    // Only the virtual display is configured; the monitor keeps its 2560 width.
    DummyManager::setAllDisplaysResolution();
    EXPECT_EQ(server->completedConfigurations(), 1);
    EXPECT_EQ(server->bounds(right.dummy->displayIdentifier).width, 1920);
    EXPECT_EQ(server->bounds(monitor).width, 2560);

    // A second call finds each mode already set and completes no further configuration.
    DummyManager::setAllDisplaysResolution();
    EXPECT_EQ(server->completedConfigurations(), 1);
    EXPECT_TRUE(logged("Current resolution alreay found: Resolution(modeNumber: 9, width: 1920, height: 1080, "
                       "bitDepth: 8, refreshRate: 120, hiDPI: true, isActive: true), continue."));
}

TEST_F(LayoutManagerTest, FailedCheckIsReportedToAnalytics) {
    addBuiltIn(1512, 982);
    addGlasses();
    configureDisplays();
    DummyManager::setupDummyGroups();
    QXDumyLayoutManager::selectedGroupTag() = 5;
    ASSERT_EQ(connect(5), std::optional<bool>(true));
    EXPECT_TRUE(analytics->events.empty());

    // Forcing shouldY far beyond the arrangement makes the check fail, which sends exactly one
    // analytics event without parameters.
    DummyManager::shouldY() = 5000;
    EXPECT_FALSE(DummyManager::checkLayout());
    EXPECT_TRUE(loggedAs(platform::LogType::Error, "Dummys layout error"));
    ASSERT_EQ(analytics->events.size(), 1u);
    EXPECT_EQ(analytics->events[0].name, "Dummys layout error");
    EXPECT_TRUE(analytics->events[0].parameters.empty());
}

TEST_F(LayoutManagerTest, CheckPassesWithoutGlasses) {
    addBuiltIn();
    configureDisplays();
    // Without the glasses the check still passes, after logging that their display and ID are
    // missing.
    EXPECT_TRUE(DummyManager::checkLayout());
    EXPECT_TRUE(logged("Quorix Dislay not found"));
    EXPECT_TRUE(loggedAs(platform::LogType::Error, "Display id is nil"));
}

TEST_F(LayoutManagerTest, PlatformFailuresDuringTheArrangement) {
    addBuiltIn(1512, 982);
    addGlasses();
    configureDisplays();
    // A failed completion reports false to the callback and sends no analytics event.
    server->setFailComplete(true);
    EXPECT_EQ(connect(1), std::optional<bool>(false));
    EXPECT_TRUE(logged("Layout complete failed!"));
    EXPECT_TRUE(analytics->events.empty());

    // One display that will not move is logged and the others still are.
    server->setFailComplete(false);
    DummyManager::setupDummyGroups();
    QXDumyLayoutManager::selectedGroupTag() = 1;
    std::optional<bool> result;
    QXDumyLayoutManager::connectSelectGroup([&](bool ok) { result = ok; });
    const auto& group = dynamic_cast<const HorizonThreeDummys&>(selected());
    // The origin failure is set after connecting but before the delay, so only the arrangement
    // step meets it.
    server->setFailOrigin(group.left().dummy->displayIdentifier, true);
    advance(QXDumyLayoutManager::kArrangeDelay);
    EXPECT_EQ(result, std::optional<bool>(true));
    EXPECT_TRUE(logged("Dummy Layout check failed! "));
    // The failing display is logged, and the right screen is still placed at 1920.
    EXPECT_EQ(originOf(group.right()), (DisplayPoint{1920, 0}));
}

TEST_F(LayoutManagerTest, ConnectingAgainBeforeTheDelayStillRunsTheFirstArrangement) {
    addBuiltIn(1512, 982);
    addGlasses();
    configureDisplays();
    DummyManager::setupDummyGroups();
    std::vector<bool> results;
    QXDumyLayoutManager::selectedGroupTag() = 1;
    QXDumyLayoutManager::connectSelectGroup([&](bool ok) { results.push_back(ok); });
    // The second call, at 0.2 s, does not cancel the first: the first callback fires at 0.4 s and
    // the second at 0.6 s.
    advance(0.2);
    QXDumyLayoutManager::selectedGroupTag() = 6;
    QXDumyLayoutManager::connectSelectGroup([&](bool ok) { results.push_back(ok); });
    advance(0.2);
    EXPECT_EQ(results.size(), 1u);
    advance(0.2);
    EXPECT_EQ(results.size(), 2u);
}

TEST_F(LayoutManagerTest, DisconnectAllRemovesEveryVirtualDisplay) {
    addBuiltIn();
    ASSERT_EQ(connect(3), std::optional<bool>(true));
    // Group 3 adds four virtual displays to the one built-in display.
    EXPECT_EQ(server->displayIDs().size(), 5u);
    DummyManager::disconnectAllDummys();
    // Only the built-in display is left on the server and in DisplayManager.
    EXPECT_EQ(server->displayIDs().size(), 1u);
    EXPECT_EQ(DisplayManager::displayCount(), 1);
}

}  // namespace
