#include <memory>
#include <string>
#include <vector>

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

constexpr std::uint32_t kControl = 4096;
constexpr std::uint32_t kOption = 2048;  // Alt
constexpr std::uint32_t kShift = 512;
constexpr std::uint32_t kCommand = 256;  // Super
constexpr std::uint32_t kControlOption = kControl | kOption;
constexpr std::uint32_t kControlOptionCommand = kControl | kOption | kCommand;

// Combinations the Linux desktops keep for themselves by default, so that a
// program never sees them (or the user leaves the desktop when pressing
// them): the X server's keymap, GNOME Shell and KDE Plasma.
struct Reserved {
    const char* by;
    std::int64_t keyCode;
    std::uint32_t modifiers;
};
std::vector<Reserved> reservedOnLinux() {
    std::vector<Reserved> reserved;
    // Xorg (and logind under Wayland): Control-Alt-F1..F12 switch to a text
    // console; Control-Alt with keypad keys changes the video mode or breaks
    // grabs; Control-Alt-Backspace ends the server where enabled.
    for (Key key : {Key::F1, Key::F2, Key::F3, Key::F4, Key::F5, Key::F6, Key::F7, Key::F8, Key::F9, Key::F10,
                    Key::F11, Key::F12})
        reserved.push_back({"Xorg", key.rawValue, kControlOption});
    reserved.push_back({"Xorg", 69, kControlOption});  // keypad plus
    reserved.push_back({"Xorg", 78, kControlOption});  // keypad minus
    reserved.push_back({"Xorg", 67, kControlOption});  // keypad multiply
    reserved.push_back({"Xorg", 75, kControlOption});  // keypad divide
    reserved.push_back({"Xorg", 51, kControlOption});  // backspace
    // GNOME: workspaces, terminal, lock, log out, system controls, zoom,
    // screen reader, run dialog, window menu and moves.
    for (Key key : {Key::upArrow, Key::downArrow, Key::leftArrow, Key::rightArrow}) {
        reserved.push_back({"GNOME", key.rawValue, kControlOption});
        reserved.push_back({"GNOME", key.rawValue, kControlOption | kShift});
        reserved.push_back({"GNOME", key.rawValue, kCommand});
        reserved.push_back({"KDE", key.rawValue, kControl | kCommand});
        reserved.push_back({"KDE", key.rawValue, kOption | kCommand});
    }
    for (Key key : {Key::t, Key::l, Key::d, Key::delete_, Key::tab, Key::escape})
        reserved.push_back({"GNOME", key.rawValue, kControlOption});
    reserved.push_back({"GNOME", Key::r.rawValue, kControlOption | kShift});
    for (Key key : {Key::equal, Key::minus, Key::eight, Key::s}) reserved.push_back({"GNOME", key.rawValue, kOption | kCommand});
    for (Key key : {Key::F1, Key::F2, Key::F4, Key::F7, Key::F8, Key::F10})
        reserved.push_back({"GNOME", key.rawValue, kOption});
    for (Key key : {Key::pageUp, Key::pageDown, Key::home, Key::end, Key::l, Key::d, Key::a, Key::v, Key::space})
        reserved.push_back({"GNOME", key.rawValue, kCommand});
    // KDE Plasma: window attention, kill window, layout switch, lock,
    // terminal, log out, halt and reboot, desktops, zoom, KRunner.
    for (Key key : {Key::a, Key::escape, Key::k, Key::l, Key::t, Key::delete_})
        reserved.push_back({"KDE", key.rawValue, kControlOption});
    for (Key key : {Key::delete_, Key::pageUp, Key::pageDown})
        reserved.push_back({"KDE", key.rawValue, kControlOption | kShift});
    for (Key key : {Key::F1, Key::F2, Key::F3, Key::F4, Key::F7, Key::F8, Key::F9, Key::F10})
        reserved.push_back({"KDE", key.rawValue, kControl});
    for (Key key : {Key::equal, Key::minus, Key::zero, Key::e, Key::l, Key::d, Key::tab, Key::period})
        reserved.push_back({"KDE", key.rawValue, kCommand});
    reserved.push_back({"KDE", Key::k.rawValue, kOption | kCommand});
    reserved.push_back({"KDE", Key::F2.rawValue, kOption});
    reserved.push_back({"KDE", Key::space.rawValue, kOption});
    reserved.push_back({"KDE", Key::F12.rawValue, kOption | kShift});
    return reserved;
}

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
        {"HotKeys_increaseVolume", R"({"carbonKeyCode":24,"carbonModifiers":6400})"},
        {"HotKeys_decreaseVolume", R"({"carbonKeyCode":27,"carbonModifiers":6400})"},
        {"HotKeys_increaseBrightness", R"({"carbonKeyCode":30,"carbonModifiers":6400})"},
        {"HotKeys_decreaseBrightness", R"({"carbonKeyCode":33,"carbonModifiers":6400})"},
    };
    for (const auto& [key, json] : stored) EXPECT_EQ(defaults.string(key), json) << key;
    EXPECT_EQ(keys_->registeredCount(), 6u);
    // As the status menu shows them (a US layout).
    EXPECT_EQ(GlobalShortcutUtil::reset().shortcut()->description(), "⌃⌥⌘R");
    EXPECT_EQ(GlobalShortcutUtil::increaseVolume().shortcut()->description(), "⌃⌥⌘=");
    EXPECT_EQ(GlobalShortcutUtil::decreaseVolume().shortcut()->description(), "⌃⌥⌘-");
    EXPECT_EQ(GlobalShortcutUtil::increaseBrightness().shortcut()->description(), "⌃⌥⌘]");
    EXPECT_EQ(GlobalShortcutUtil::decreaseBrightness().shortcut()->description(), "⌃⌥⌘[");
}

TEST_F(GlobalShortcutUtilTest, NoDefaultIsACombinationALinuxDesktopKeeps) {
    start();
    const std::vector<const HotKeys::Name*> names = {
        &GlobalShortcutUtil::reset(),          &GlobalShortcutUtil::debug(),
        &GlobalShortcutUtil::increaseVolume(), &GlobalShortcutUtil::decreaseVolume(),
        &GlobalShortcutUtil::increaseBrightness(), &GlobalShortcutUtil::decreaseBrightness(),
    };
    for (const auto* name : names) {
        const auto shortcut = name->shortcut();
        ASSERT_TRUE(shortcut) << name->rawValue;
        for (const auto& reserved : reservedOnLinux()) {
            EXPECT_FALSE(shortcut->carbonKeyCode == reserved.keyCode && shortcut->carbonModifiers == reserved.modifiers)
                << name->rawValue << " is held by " << reserved.by;
        }
    }
}

TEST_F(GlobalShortcutUtilTest, AStoredChoiceIsKeptAndShownAsStored) {
    // The user's own combination, stored by an earlier start in the
    // package's format, wins over the default.
    runtime().standardUserDefaults().set("HotKeys_increaseVolume",
                                         rt::Value(std::string(R"({"carbonKeyCode":111,"carbonModifiers":6144})")));
    start();
    EXPECT_EQ(runtime().standardUserDefaults().string("HotKeys_increaseVolume"),
              R"({"carbonKeyCode":111,"carbonModifiers":6144})");
    EXPECT_EQ(GlobalShortcutUtil::increaseVolume().shortcut()->description(), "⌃⌥F12");
    EXPECT_EQ(runtime().standardUserDefaults().string("HotKeys_decreaseVolume"),
              R"({"carbonKeyCode":27,"carbonModifiers":6400})");
    const int volume = QXGlass::shared()->volume;
    pressAndRelease(Key::F12, kControlOption);
    EXPECT_EQ(QXGlass::shared()->volume, volume + 1);
    pressAndRelease(Key::minus, kControlOptionCommand);
    EXPECT_EQ(QXGlass::shared()->volume, volume);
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
    ASSERT_TRUE(keys_->press(Key::minus.rawValue, kControlOptionCommand));
    advance(1.0);
    EXPECT_EQ(glasses_->state().volume, 1);
    ASSERT_TRUE(keys_->release(Key::minus.rawValue, kControlOptionCommand));
    advance(1.0);
    EXPECT_EQ(glasses_->state().volume, 0);
    EXPECT_EQ(QXGlass::shared()->volume, 0);

    const auto writes = glasses_->writes().size();
    pressAndRelease(Key::minus, kControlOptionCommand);  // at the bottom: nothing sent
    EXPECT_EQ(glasses_->writes().size(), writes);
    pressAndRelease(Key::equal, kControlOptionCommand);
    EXPECT_EQ(glasses_->state().volume, 1);

    pressAndRelease(Key::rightBracket, kControlOptionCommand);
    EXPECT_EQ(glasses_->state().brightness, 8);
    const auto atTop = glasses_->writes().size();
    pressAndRelease(Key::rightBracket, kControlOptionCommand);  // the top is levelCount - 1
    EXPECT_EQ(glasses_->writes().size(), atTop);
    EXPECT_EQ(glasses_->state().brightness, 8);
    pressAndRelease(Key::leftBracket, kControlOptionCommand);
    EXPECT_EQ(glasses_->state().brightness, 7);
}

TEST_F(GlobalShortcutUtilTest, SevenLevelGlassesStopAtSix) {
    SimulatedGlasses::Configuration configuration;
    configuration.appVersion = "07.0.00.001_20230101";
    configuration.levelCount = 7;
    configuration.brightness = 5;
    start(configuration);
    ASSERT_EQ(QXGlass::levelCount(), 7);
    pressAndRelease(Key::rightBracket, kControlOptionCommand);
    EXPECT_EQ(glasses_->state().brightness, 6);
    const auto writes = glasses_->writes().size();
    pressAndRelease(Key::rightBracket, kControlOptionCommand);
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
