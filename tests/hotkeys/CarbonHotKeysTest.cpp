/*
 * Tests CarbonHotKeys, which keeps a table of registered shortcuts by id and grabs each one
 * through the fixture's fake key service. Ids are counted per registration attempt, and a grab the
 * service refuses removes its record. Disabling, or an open menu, releases every grab but keeps
 * the records. While a menu is open, raw key events are matched against those records instead.
 * When the state changes back, the grabs return under their old ids, and any that fail are
 * dropped.
 */
#include <string>
#include <vector>

#include "HotKeysFixture.h"
#include "hotkeys/CarbonHotKeys.h"

namespace hotkeystest {
namespace {

using HotKeys::CarbonHotKeys;


class CarbonHotKeysTest : public HotKeysTest {
protected:
    // Records each down and up callback as text with the shortcut's JSON, so tests can compare the
    // full order of events.
    void registerRecording(const Shortcut& shortcut) {
        CarbonHotKeys::register_(
            shortcut, [this](const Shortcut& s) { events_.push_back("down " + s.json()); },
            [this](const Shortcut& s) { events_.push_back("up " + s.json()); });
    }
    // Lists the ids in the current table, in the table's order.
    std::vector<std::int64_t> ids() const {
        std::vector<std::int64_t> found;
        for (const auto& [id, hotKey] : CarbonHotKeys::hotKeys()) found.push_back(id);
        return found;
    }
    std::vector<std::string> events_;
};

// F11 is held elsewhere, so its grab fails and its record goes. The id it took is not reused, so
// F12 gets 2 and the only record left is 2.
TEST_F(CarbonHotKeysTest, IdsCountEveryRegistrationAndARefusedOneLeavesNoRecord) {
    keys_->holdElsewhere(kF11.carbonKeyCode, static_cast<std::uint32_t>(kF11.carbonModifiers));
    registerRecording(kF11);  // refused: id 1 is used up
    registerRecording(kF12);
    EXPECT_EQ(ids(), std::vector<std::int64_t>{2});
    EXPECT_FALSE(held(kF11));
    EXPECT_EQ(keys_->idOf(kF12.carbonKeyCode, 6144), 2u);

    // One press gives a down callback, then an up callback.
    EXPECT_TRUE(press(kF12));
    EXPECT_EQ(events_, (std::vector<std::string>{"down " + kF12.json(), "up " + kF12.json()}));
}

// Codes and modifiers are 64-bit in JSON. A value outside uint32, whether 2^32 or negative, is
// refused before the key service is called and takes no id.
TEST_F(CarbonHotKeysTest, CodesThatDoNotFitThirtyTwoBitsAreRefusedBeforeTheCall) {
    registerRecording(*Shortcut::fromJSON(R"({"carbonKeyCode":4294967296,"carbonModifiers":6144})"));
    registerRecording(*Shortcut::fromJSON(R"({"carbonKeyCode":-3,"carbonModifiers":6144})"));
    registerRecording(*Shortcut::fromJSON(R"({"carbonKeyCode":111,"carbonModifiers":-1})"));
    EXPECT_EQ(keys_->registerCalls, 0u);
    EXPECT_TRUE(ids().empty());
}

// Unregister removes every record matching the shortcut, not only the first.
TEST_F(CarbonHotKeysTest, TwoRegistrationsOfOneShortcutAreBothRemovedByUnregister) {
    registerRecording(kF12);
    registerRecording(kF12);
    EXPECT_EQ(ids().size(), 2u);
    CarbonHotKeys::unregister(kF12);
    EXPECT_TRUE(ids().empty());
    EXPECT_FALSE(held(kF12));
}

// Disabling releases the grab but keeps record 1. Setting the same value again makes no register
// call, and re-enabling grabs F12 again under id 1.
TEST_F(CarbonHotKeysTest, DisablingReleasesEveryKeyAndKeepsTheRecords) {
    registerRecording(kF12);
    CarbonHotKeys::setIsEnabled(false);
    EXPECT_EQ(keys_->registeredCount(), 0u);
    EXPECT_EQ(ids(), std::vector<std::int64_t>{1});
    EXPECT_FALSE(press(kF12));
    const auto calls = keys_->registerCalls;
    CarbonHotKeys::setIsEnabled(false);  // the same value: nothing
    EXPECT_EQ(keys_->registerCalls, calls);
    CarbonHotKeys::setIsEnabled(true);
    EXPECT_EQ(keys_->idOf(kF12.carbonKeyCode, 6144), 1u);
}

// A disabled package must not take keys from other applications: a
// registration then only records, and the key is held once enabled.
TEST_F(CarbonHotKeysTest, RegisteringWhileDisabledOrInAMenuGrabsNothingUntilTheStateChanges) {
    CarbonHotKeys::initialize();
    CarbonHotKeys::setIsEnabled(false);
    registerRecording(kF12);
    EXPECT_EQ(keys_->registerCalls, 0u);
    EXPECT_EQ(ids(), std::vector<std::int64_t>{1});
    CarbonHotKeys::setIsEnabled(true);
    EXPECT_TRUE(held(kF12));

    // While a menu is tracked nothing is grabbed. F11, registered meanwhile, takes id 2 and is
    // grabbed only when the menu closes.
    runtime().notificationCenter().post(HotKeys::kMenuDidBeginTrackingNotification);
    registerRecording(kF11);
    EXPECT_FALSE(held(kF11));
    runtime().notificationCenter().post(HotKeys::kMenuDidEndTrackingNotification);
    EXPECT_EQ(keys_->idOf(kF11.carbonKeyCode, 6144), 2u);
}

TEST_F(CarbonHotKeysTest, WhileAMenuIsOpenKeysComeThroughTheApplicationAndGrabsReturnUnderTheirIds) {
    CarbonHotKeys::initialize();
    registerRecording(kF11);
    registerRecording(kF12);
    // With no menu open, raw key events are not handled here; they go through the hot key path
    // instead.
    EXPECT_EQ(CarbonHotKeys::handleRawKeyEvent(kF12.carbonKeyCode, 6144, true), HotKeys::kEventNotHandledErr);

    runtime().notificationCenter().post(HotKeys::kMenuDidBeginTrackingNotification);
    EXPECT_TRUE(CarbonHotKeys::isMenuOpen());
    EXPECT_EQ(keys_->registeredCount(), 0u);
    // Caps Lock (1024) takes no part; other combinations are passed on.
    EXPECT_EQ(CarbonHotKeys::handleRawKeyEvent(kF12.carbonKeyCode, 6144 | 1024, true), HotKeys::kNoErr);
    EXPECT_EQ(CarbonHotKeys::handleRawKeyEvent(kF12.carbonKeyCode, 6144, false), HotKeys::kNoErr);
    // Modifier value 4096 matches no record, so the event is passed on unhandled.
    EXPECT_EQ(CarbonHotKeys::handleRawKeyEvent(kF12.carbonKeyCode, 4096, true), HotKeys::kEventNotHandledErr);
    EXPECT_EQ(events_, (std::vector<std::string>{"down " + kF12.json(), "up " + kF12.json()}));

    // A combination taken by another application meanwhile is dropped.
    keys_->holdElsewhere(kF11.carbonKeyCode, 6144);
    runtime().notificationCenter().post(HotKeys::kMenuDidEndTrackingNotification);
    // F11 fails to come back and loses its record, F12 returns under id 2, and once the menu is
    // closed raw events are no longer handled.
    EXPECT_EQ(ids(), std::vector<std::int64_t>{2});
    EXPECT_EQ(keys_->idOf(kF12.carbonKeyCode, 6144), 2u);
    EXPECT_EQ(CarbonHotKeys::handleRawKeyEvent(kF12.carbonKeyCode, 6144, true), HotKeys::kEventNotHandledErr);
}

// With no registrations, state changes make no register calls, and a hot key event for id 1 finds
// no record to handle.
TEST_F(CarbonHotKeysTest, BeforeAnyRegistrationStateChangesTouchNothing) {
    CarbonHotKeys::setIsEnabled(false);
    CarbonHotKeys::setIsEnabled(true);
    CarbonHotKeys::setIsMenuOpen(true);
    CarbonHotKeys::setIsMenuOpen(false);
    EXPECT_EQ(keys_->registerCalls, 0u);
    EXPECT_EQ(CarbonHotKeys::handleHotKeyEvent(1, platform::HotKeyEventKind::pressed), HotKeys::kEventNotHandledErr);
}

}  // namespace
}  // namespace hotkeystest
