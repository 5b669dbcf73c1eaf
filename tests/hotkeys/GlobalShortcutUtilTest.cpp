#include <memory>
#include <string>

#include "hid/HidTestSupport.h"
#include "hid/QXGlass.h"
#include "hid/QXHIDManager.h"
#include "hotkeys/GlobalShortcutUtil.h"
#include "platform/sim/HidSimulatedGlasses.h"
#include "platform/sim/HotKeyServiceSim.h"
#include "services/QXPreferences.h"

namespace hotkeystest {
namespace {

using HotKeys::Key;
using HotKeys::ModifierFlags;
using HotKeys::Shortcut;
using platform::SimulatedGlasses;

constexpr std::uint32_t kControlOption = 6144;
constexpr std::uint32_t kControlOptionCommand = 6400;

// The application's shortcuts against the simulated glasses, end to end:
// a press and release reaches the HID link and the glasses take the level.
class GlobalShortcutUtilTest : public hidtest::HidTest {
protected:
    void start(SimulatedGlasses::Configuration configuration = {}) {
        platform::install<platform::HotKeyService>(keys_);
        configuration.vendorID = QXHIDManager::kVendorID;
        glasses_ = std::make_shared<SimulatedGlasses>(configuration);
        platform::install<platform::HidService>(glasses_);
        QXHIDManager::shared();
        advance(1.0);  // attached, levels read
        GlobalShortcutUtil::shared();
    }

    void pressAndRelease(Key key, std::uint32_t modifiers) {
        ASSERT_TRUE(keys_->press(key.rawValue, modifiers));
        ASSERT_TRUE(keys_->release(key.rawValue, modifiers));
        advance(1.0);
    }

    std::shared_ptr<platform::HotKeyServiceSim> keys_ = std::make_shared<platform::HotKeyServiceSim>();
    std::shared_ptr<SimulatedGlasses> glasses_;
};

TEST_F(GlobalShortcutUtilTest, FirstStartStoresTheSixDefaultsAndHoldsThem) {
    start();
    auto& defaults = runtime().standardUserDefaults();
    const std::pair<const char*, const char*> stored[] = {
        {"HotKeys_reset", R"({"carbonKeyCode":15,"carbonModifiers":6400})"},
        {"HotKeys_debug", R"({"carbonKeyCode":2,"carbonModifiers":6400})"},
        {"HotKeys_increaseVolume", R"({"carbonKeyCode":111,"carbonModifiers":6144})"},
        {"HotKeys_decreaseVolume", R"({"carbonKeyCode":103,"carbonModifiers":6144})"},
        {"HotKeys_increaseBrightness", R"({"carbonKeyCode":120,"carbonModifiers":6144})"},
        {"HotKeys_decreaseBrightness", R"({"carbonKeyCode":122,"carbonModifiers":6144})"},
    };
    for (const auto& [key, json] : stored) EXPECT_EQ(defaults.string(key), json) << key;
    EXPECT_EQ(keys_->registeredCount(), 6u);
    EXPECT_EQ(GlobalShortcutUtil::increaseVolume().shortcut()->description(), "⌃⌥F12");
    EXPECT_EQ(GlobalShortcutUtil::reset().shortcut()->description(), "⌃⌥⌘R");
}

TEST_F(GlobalShortcutUtilTest, VolumeAndBrightnessStepOneLevelPerReleaseWithinTheGlassesRange) {
    SimulatedGlasses::Configuration configuration;
    configuration.levelCount = 9;
    configuration.volume = 1;
    configuration.brightness = 7;
    start(configuration);
    ASSERT_EQ(QXGlass::levelCount(), 9);
    ASSERT_EQ(QXGlass::shared()->volume, 1);

    // Held down: nothing until the release.
    ASSERT_TRUE(keys_->press(Key::F11.rawValue, kControlOption));
    advance(1.0);
    EXPECT_EQ(glasses_->state().volume, 1);
    ASSERT_TRUE(keys_->release(Key::F11.rawValue, kControlOption));
    advance(1.0);
    EXPECT_EQ(glasses_->state().volume, 0);
    EXPECT_EQ(QXGlass::shared()->volume, 0);

    const auto writes = glasses_->writes().size();
    pressAndRelease(Key::F11, kControlOption);  // at the bottom: nothing sent
    EXPECT_EQ(glasses_->writes().size(), writes);
    pressAndRelease(Key::F12, kControlOption);
    EXPECT_EQ(glasses_->state().volume, 1);

    pressAndRelease(Key::F2, kControlOption);
    EXPECT_EQ(glasses_->state().brightness, 8);
    const auto atTop = glasses_->writes().size();
    pressAndRelease(Key::F2, kControlOption);  // the top is levelCount - 1
    EXPECT_EQ(glasses_->writes().size(), atTop);
    EXPECT_EQ(glasses_->state().brightness, 8);
    pressAndRelease(Key::F1, kControlOption);
    EXPECT_EQ(glasses_->state().brightness, 7);
}

TEST_F(GlobalShortcutUtilTest, SevenLevelGlassesStopAtSix) {
    SimulatedGlasses::Configuration configuration;
    configuration.appVersion = "07.0.00.001_20230101";
    configuration.levelCount = 7;
    configuration.brightness = 5;
    start(configuration);
    ASSERT_EQ(QXGlass::levelCount(), 7);
    pressAndRelease(Key::F2, kControlOption);
    EXPECT_EQ(glasses_->state().brightness, 6);
    const auto writes = glasses_->writes().size();
    pressAndRelease(Key::F2, kControlOption);
    EXPECT_EQ(glasses_->writes().size(), writes);
}

TEST_F(GlobalShortcutUtilTest, DebugFlipsTheStoredRealtimeDepthViewAndResetDoesNothing) {
    start();
    const bool before = QXPreferences::shared()->isShowRealtimeDepth();
    pressAndRelease(Key::d, kControlOptionCommand);
    EXPECT_EQ(QXPreferences::shared()->isShowRealtimeDepth(), !before);
    EXPECT_EQ(runtime().standardUserDefaults().boolean("qx_isShowRealtimeDepth"), !before);
    pressAndRelease(Key::d, kControlOptionCommand);
    EXPECT_EQ(runtime().standardUserDefaults().boolean("qx_isShowRealtimeDepth"), before);

    const auto writes = glasses_->writes().size();
    const auto stored = runtime().standardUserDefaults().dictionaryRepresentation();
    pressAndRelease(Key::r, kControlOptionCommand);
    EXPECT_EQ(glasses_->writes().size(), writes);
    EXPECT_EQ(runtime().standardUserDefaults().dictionaryRepresentation(), stored);
}

}  // namespace
}  // namespace hotkeystest
