/*
 * Checks QXMouseManager and EventMonitor against the simulated pointer of DisplayTest. The mouse
 * fixture places a built-in display and the glasses, turns on the player flag in the shell, and
 * records the uptime of each moved and stationary notification. The manager starts watching when
 * shared() first creates it. It warps the cursor back when a move would bring it within reach of
 * the glasses' screen, posts one moved notification for the first move after a stationary period,
 * and posts stationary after one second without movement. EventMonitor tests show that a local
 * handler decides whether an event passes on, that a monitor missing its handler never starts, and
 * that stop and destruction remove it.
 */
#include <gtest/gtest.h>

#include "display/DisplayManager.h"
#include "display/EventMonitor.h"
#include "display/QXMouseManager.h"
#include "DisplayFixture.h"
#include "runtime/Runtime.h"

namespace {

using displaytest::DisplayTest;
using platform::DisplayPoint;

// A built-in display of 1512 x 982 at the origin and the glasses' display
// right of it: in screen coordinates the glasses' screen spans x 1512 to
// 3432 and y -98 to 982.
class MouseManagerTest : public DisplayTest {
protected:
    // Setting framePlayer before the manager exists is what turns its watching on for these tests.
    MouseManagerTest() {
        addBuiltIn(1512, 982);
        addGlasses();
        configureDisplays();
        shell->framePlayer = true;
        auto& center = runtime().notificationCenter();
        observers_.push_back(
            center.addObserver(QXMouseMovedNotification, [this](const rt::Notification&) { moved.push_back(uptime()); }));
        observers_.push_back(center.addObserver(QXMouseBecomeStationaryNotification,
                                                [this](const rt::Notification&) { stationary.push_back(uptime()); }));
    }

    std::vector<double> moved;
    std::vector<double> stationary;

private:
    // The tokens are kept for the whole fixture, so both observers stay registered through each
    // test.
    std::vector<rt::ObserverToken> observers_;
};

TEST_F(MouseManagerTest, CursorIsKeptOffTheGlassesScreen) {
    // The first call creates the manager, which begins watching the pointer.
    QXMouseManager::shared();
    pointer->moveTo({1400, 500});
    pointer->moveTo({1503, 500});  // 8 points right is still the built-in display
    pointer->moveTo({1505, 500});  // 8 points right is the glasses' screen

    // Only the move to 1505 is warped; the earlier moves stay in the safe area.
    ASSERT_EQ(pointer->warps.size(), 1u);
    // Back to the last safe place, in the top-left coordinates of the warp.
    EXPECT_EQ(pointer->warps[0], (DisplayPoint{1503, 482}));
    EXPECT_EQ(pointer->location(), (DisplayPoint{1503, 500}));
    EXPECT_TRUE(logged("QXMouseManager: Cursor is running out of safe area. Reset cursor current position "
                       "(1505.0, 500.0) to last safe position (1503.0, 500.0)."));
    EXPECT_EQ(QXMouseManager::shared()->lastSafePosition, (DisplayPoint{1503, 500}));
}

TEST_F(MouseManagerTest, NothingIsWatchedWhileTheConversionIsOff) {
    // With the flag off before creation, the manager installs no watching at all.
    shell->framePlayer = false;
    QXMouseManager::shared();
    pointer->moveTo({2000, 500});
    advance(5);
    EXPECT_TRUE(pointer->warps.empty());
    EXPECT_TRUE(moved.empty());
    EXPECT_TRUE(stationary.empty());
}

TEST_F(MouseManagerTest, MovedAndStationaryNotificationsFollowTheMouse) {
    QXMouseManager::shared();
    // Moving for three seconds, every half second: never still long enough.
    for (int i = 0; i < 6; ++i) {
        pointer->moveTo({100.0 + i, 100});
        advance(0.5);
    }
    EXPECT_TRUE(stationary.empty());
    EXPECT_TRUE(moved.empty());  // the first movement after creation is no news
    // The last move came at 2.5 s, so stationary is due one second later, at 3.5 s.
    advance(0.49);
    EXPECT_TRUE(stationary.empty());
    advance(0.01);
    ASSERT_EQ(stationary.size(), 1u);
    EXPECT_DOUBLE_EQ(stationary[0], 3.5);
    EXPECT_TRUE(QXMouseManager::shared()->isStationary);

    advance(3);
    // Time without movement does not repeat the stationary notification.
    EXPECT_EQ(stationary.size(), 1u);
    pointer->moveTo({300, 300});
    pointer->moveTo({301, 300});
    // Two moves after being stationary give one moved notification.
    EXPECT_EQ(moved.size(), 1u);
    advance(1);
    EXPECT_EQ(stationary.size(), 2u);
}

TEST_F(MouseManagerTest, MovementsIntoThisApplicationCountToo) {
    QXMouseManager::shared();
    // A move inside this application, onto the glasses' screen, is still warped back.
    pointer->moveTo({2000, 500}, true);
    EXPECT_EQ(pointer->warps.size(), 1u);
    // The local monitor passes the event on unchanged.
    auto passed = pointer->post({platform::PointerEventType::mouseMoved, {100, 100}}, true);
    ASSERT_TRUE(passed.has_value());
    EXPECT_EQ(passed->location, (DisplayPoint{100, 100}));
}

TEST_F(MouseManagerTest, MissingGlassesScreenIsLoggedAndNothingPosted) {
    QXMouseManager::shared();
    // Removing the glasses' display leaves the manager without a screen to guard.
    server->removeDisplay(DisplayManager::glassDisplay()->identifier);
    pointer->moveTo({2000, 500});
    advance(2);
    EXPECT_TRUE(stationary.empty());
    EXPECT_TRUE(loggedAs(platform::LogType::Error, "QXMouseManager: glassScreen not found"));
    EXPECT_TRUE(logged("Quorix Dislay not found"));
}

TEST_F(MouseManagerTest, LeftClickShowsTheRecordingHintOnce) {
    auto manager = QXMouseManager::shared();
    // The first click comes before shouldMonitorLeftClick is set and shows nothing.
    pointer->post({platform::PointerEventType::leftMouseDown, {10, 10}}, false);
    EXPECT_TRUE(shell->toasts.empty());
    manager->shouldMonitorLeftClick = true;
    pointer->post({platform::PointerEventType::leftMouseDown, {10, 10}}, false);
    pointer->post({platform::PointerEventType::leftMouseDown, {10, 10}}, false);
    EXPECT_EQ(shell->toasts,
              std::vector<std::string>{"Screen recording has started, click the menu bar to end recording"});
    // After the first watched click the flag is cleared, so the second click shows no further
    // toast.
    EXPECT_FALSE(manager->shouldMonitorLeftClick);
    EXPECT_TRUE(loggedAs(platform::LogType::Debug, "leftMouseDown global"));
}

class EventMonitorTest : public DisplayTest {};

TEST_F(EventMonitorTest, LocalHandlerDecidesWhatPassesOn) {
    int seen = 0;
    // The local handler returns nullopt, which swallows every mouse-moved event it sees.
    EventMonitor swallow(pointer, platform::kMouseMovedMask, EventMonitor::MonitorType::local, nullptr,
                         [&](const platform::PointerEvent&) -> std::optional<platform::PointerEvent> {
                             ++seen;
                             return std::nullopt;
                         });
    swallow.start();
    ASSERT_TRUE(swallow.monitor.has_value());
    // A swallowed event comes back from post as nullopt.
    EXPECT_FALSE(pointer->post({platform::PointerEventType::mouseMoved, {1, 1}}, true).has_value());
    // Events of other kinds and events for other applications do not reach it.
    EXPECT_TRUE(pointer->post({platform::PointerEventType::leftMouseDown, {1, 1}}, true).has_value());
    // An event posted for another application never reaches a local monitor.
    pointer->post({platform::PointerEventType::mouseMoved, {1, 1}}, false);
    EXPECT_EQ(seen, 1);

    swallow.stop();
    EXPECT_FALSE(swallow.monitor.has_value());
    // Stopping twice is allowed and changes nothing.
    swallow.stop();
    EXPECT_TRUE(pointer->post({platform::PointerEventType::mouseMoved, {1, 1}}, true).has_value());
    EXPECT_EQ(seen, 1);
}

TEST_F(EventMonitorTest, MonitorWithoutItsHandlerNeverStartsAndDiscardingRemovesIt) {
    // A global monitor with a null global handler does not start, even though it has a local
    // handler.
    EventMonitor noHandler(pointer, platform::kMouseMovedMask, EventMonitor::MonitorType::global, nullptr,
                           [](const platform::PointerEvent& e) { return std::optional<platform::PointerEvent>(e); });
    noHandler.start();
    EXPECT_FALSE(noHandler.monitor.has_value());
    EXPECT_EQ(pointer->monitorCount(), 0u);
    {
        int clicks = 0;
        EventMonitor global(pointer, platform::kLeftMouseDownMask, EventMonitor::MonitorType::global,
                            [&](const platform::PointerEvent&) { ++clicks; });
        global.start();
        pointer->post({platform::PointerEventType::leftMouseDown, {1, 1}}, false);
        EXPECT_EQ(clicks, 1);
        EXPECT_EQ(pointer->monitorCount(), 1u);
    }
    // Leaving the scope destroys the monitor, and with it its registration on the pointer.
    EXPECT_EQ(pointer->monitorCount(), 0u);
}

}  // namespace
