/*
 * Tests the rescue of application windows trapped on the glasses' display, run against the
 * fixture's simulated window system and display server. The fixture adds the built-in display and
 * the glasses and registers five applications, the one with process 10 marked as the current
 * process and the one with process 40 having neither bundle identifier nor name. The tests cover
 * which windows rescueTrappedWindows moves and which it leaves, how missing accessibility trust,
 * unreadable windows and absent glasses make it return false, and where
 * isWindowTrappedInGlassScreen draws the line at the glasses' edge.
 */
#include <gtest/gtest.h>

#include "display/DisplayManager.h"
#include "display/WindowRescue.h"
#include "DisplayFixture.h"

namespace {

using displaytest::DisplayTest;
using platform::DisplayPoint;

// The built-in display spans x 0 to 1512 of the global space, the glasses'
// display x 1512 to 3432, both from y 0.
class WindowRescueTest : public DisplayTest {
protected:
    WindowRescueTest() {
        addBuiltIn(1512, 982);
        addGlasses();
        // Process 10 becomes our own application, whose windows the rescue leaves in place.
        windows->currentPid = 10;
        windows->addApplication({10, std::string("com.quorix.Stereovane"), std::string("Stereovane"), true});
        windows->addApplication({20, std::string("com.apple.finder"), std::string("Finder"), true});
        windows->addApplication({30, std::string("org.example.Editor"), std::string("Editor"), true});
        windows->addApplication({40, std::nullopt, std::nullopt, true});
        windows->addApplication({50, std::string("org.example.Agent"), std::string("Agent"), false});
    }
};

// halfway runs from x 1200 to 2000 and so covers 488 points of the glasses, enough to be moved;
// the application with no name is logged as unknown. Rescued windows go to the origin with their
// size kept, while Finder's, our own and the background agent's stay put. Trust is asked once,
// without a prompt.
TEST_F(WindowRescueTest, WindowsOnTheGlassesAreMovedBackExceptFinderAndOurOwn) {
    const auto own = windows->addWindow(10, DisplayPoint{2000, 100}, DisplayPoint{800, 600});
    const auto finder = windows->addWindow(20, DisplayPoint{2000, 100}, DisplayPoint{800, 600});
    const auto halfway = windows->addWindow(30, DisplayPoint{1200, 100}, DisplayPoint{800, 600});
    const auto safe = windows->addWindow(30, DisplayPoint{100, 100}, DisplayPoint{800, 600});
    const auto nameless = windows->addWindow(40, DisplayPoint{3000, 900}, DisplayPoint{800, 600});
    const auto background = windows->addWindow(50, DisplayPoint{2000, 100}, DisplayPoint{800, 600});

    EXPECT_TRUE(rescueTrappedWindows(*windows, *server));

    EXPECT_EQ(windows->moves, (std::vector<std::pair<platform::WindowRef, DisplayPoint>>{{halfway, {0, 0}},
                                                                                          {nameless, {0, 0}}}));
    EXPECT_EQ(windows->window(own).position, (DisplayPoint{2000, 100}));
    EXPECT_EQ(windows->window(finder).position, (DisplayPoint{2000, 100}));
    EXPECT_EQ(windows->window(safe).position, (DisplayPoint{100, 100}));
    EXPECT_EQ(windows->window(background).position, (DisplayPoint{2000, 100}));
    EXPECT_EQ(windows->window(halfway).size, (DisplayPoint{800, 600}));
    EXPECT_TRUE(logged("Found app: Editor trapped in glass screen"));
    EXPECT_TRUE(logged("Found app: unknown application trapped in glass screen"));
    EXPECT_EQ(windows->trustQueries, std::vector<bool>{false});
}

// Without trust each call returns false and logs again, and no window is read or moved.
TEST_F(WindowRescueTest, WithoutTrustNothingIsTouched) {
    windows->addWindow(30, DisplayPoint{2000, 100}, DisplayPoint{800, 600});
    windows->trusted = false;
    EXPECT_FALSE(rescueTrappedWindows(*windows, *server));
    EXPECT_FALSE(rescueTrappedWindows(*windows, *server));
    EXPECT_EQ(countLogged("Accessibility is not enabled"), 2u);
    EXPECT_TRUE(windows->moves.empty());
}

// A window with no readable position or size is skipped, as is every window of an application
// whose windows cannot be read, so nothing is rescued; with the glasses' display removed the call
// also returns false.
TEST_F(WindowRescueTest, UnreadableWindowsAndMissingGlassesRescueNothing) {
    windows->addWindow(30, std::nullopt, DisplayPoint{800, 600});
    windows->addWindow(30, DisplayPoint{2000, 100}, std::nullopt);
    windows->addWindow(40, DisplayPoint{2000, 100}, DisplayPoint{800, 600});
    windows->unreadableApplications.insert(40);
    EXPECT_FALSE(rescueTrappedWindows(*windows, *server));

    windows->unreadableApplications.clear();
    server->removeDisplay(server->displayIDs()[1]);
    EXPECT_FALSE(rescueTrappedWindows(*windows, *server));
    EXPECT_TRUE(windows->moves.empty());
}

// A window whose edge only touches the glasses' screen covers none of it and
// stays where it is.
TEST_F(WindowRescueTest, TouchingTheEdgeIsNotBeingTrapped) {
    // 712 + 800 = 1512, exactly where the glasses' display begins, so this window covers none of
    // it; at 713 it covers one point.
    const auto touching = windows->addWindow(30, DisplayPoint{712, 100}, DisplayPoint{800, 600});
    const auto overlapping = windows->addWindow(30, DisplayPoint{713, 100}, DisplayPoint{800, 600});
    configureDisplays();
    EXPECT_FALSE(isWindowTrappedInGlassScreen(*windows, *server, touching));
    EXPECT_TRUE(isWindowTrappedInGlassScreen(*windows, *server, overlapping));
}

}  // namespace
