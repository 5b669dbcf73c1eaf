// The X11 hot keys under a private X server: real key grabs, real key
// presses through XTest, read on the backend's own thread.
#include <cstdlib>
#include <memory>
#include <optional>

#include "X11Fixture.h"
#include "hid/HidTestSupport.h"
#include "hid/QXGlass.h"
#include "hid/QXHIDManager.h"
#include "hotkeys/CarbonHotKeys.h"
#include "hotkeys/GlobalShortcutUtil.h"
#include "platform/sim/HidSimulatedGlasses.h"
#include "services/QXPreferences.h"

namespace hotkeystest {
namespace {

using HotKeys::CarbonHotKeys;
using HotKeys::Key;
using HotKeys::Shortcut;
using platform::SimulatedGlasses;

const Shortcut kIncreaseVolume = Shortcut::fromCarbon(24, 6400);

class HotKeysX11 : public hidtest::HidTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(keyboard_.display()) << "no X server";
        keyboard_.freeFunctionKeys();
        hotKeys_ = platform::openHotKeyServiceX11(runtime().main(), log_);
        ASSERT_TRUE(hotKeys_);
        platform::install<platform::HotKeyService>(hotKeys_);
    }
    void TearDown() override {
        platform::install<platform::HotKeyService>(nullptr);
        hotKeys_.reset();
    }

    void startGlasses(SimulatedGlasses::Configuration configuration = {}) {
        configuration.vendorID = QXHIDManager::kVendorID;
        glasses_ = std::make_shared<SimulatedGlasses>(configuration);
        platform::install<platform::HidService>(glasses_);
        QXHIDManager::shared();
        advance(1.0);
    }

    // Waits for the backend to hand over what the key presses caused.
    bool waitFor(const std::function<bool()>& done) { return hotkeystest::waitFor(runtime(), done); }

    // Presses go round through the server and the backend's thread: once a
    // marker key that a test handler watches has come back, every earlier
    // press has been handed over too.
    void settle() {
        if (!marker_) {
            marker_.emplace("marker");
            marker_->setShortcut(Shortcut::fromCarbon(Key::F9.rawValue, 6144));
            HotKeys::onKeyUp(*marker_, [this] { ++markers_; });
        }
        const int expected = markers_ + 1;
        keyboard_.press({kControl, kAlt}, XK_F9);
        ASSERT_TRUE(waitFor([&] { return markers_ == expected; }));
    }

    bool hasRecordFor(const Shortcut& shortcut) {
        for (const auto& [id, hotKey] : CarbonHotKeys::hotKeys()) {
            if (hotKey.shortcut == shortcut && hotKey.carbonHotKey) return true;
        }
        return false;
    }

    XKeyboard keyboard_;
    std::shared_ptr<platform::HotKeyService> hotKeys_;
    std::shared_ptr<SimulatedGlasses> glasses_;
    std::optional<HotKeys::Name> marker_;
    int markers_ = 0;
};

TEST_F(HotKeysX11, TheDefaultsStepTheGlassesOnReleaseAndFlipTheDepthView) {
    SimulatedGlasses::Configuration configuration;
    configuration.volume = 7;
    configuration.brightness = 1;
    startGlasses(configuration);
    GlobalShortcutUtil::shared();
    auto glass = QXGlass::shared();
    ASSERT_EQ(glass->volume, 7);

    int downs = 0;
    HotKeys::onKeyDown(GlobalShortcutUtil::increaseVolume(), [&] { ++downs; });
    keyboard_.press({kControl, kAlt, kSuper}, XK_equal, /*release=*/false);
    ASSERT_TRUE(waitFor([&] { return downs == 1; }));
    EXPECT_EQ(glass->volume, 7);  // held: nothing yet
    keyboard_.key(XK_equal, false);
    keyboard_.key(kSuper, false);
    keyboard_.key(kAlt, false);
    keyboard_.key(kControl, false);
    ASSERT_TRUE(waitFor([&] { return glass->volume == 8; }));
    advance(1.0);
    EXPECT_EQ(glasses_->state().volume, 8);

    keyboard_.press({kControl, kAlt, kSuper}, XK_equal);  // already at the top (9 levels)
    keyboard_.press({kControl, kAlt, kSuper}, XK_minus);
    ASSERT_TRUE(waitFor([&] { return glass->volume == 7; }));
    keyboard_.press({kControl, kAlt, kSuper}, XK_bracketleft);
    keyboard_.press({kControl, kAlt, kSuper}, XK_bracketleft);  // already at the bottom
    keyboard_.press({kControl, kAlt, kSuper}, XK_bracketright);
    keyboard_.press({kControl, kAlt, kSuper}, XK_bracketright);
    ASSERT_TRUE(waitFor([&] { return glass->brightness == 2; }));
    advance(1.0);
    EXPECT_EQ(glasses_->state().volume, 7);
    EXPECT_EQ(glasses_->state().brightness, 2);

    const bool depth = QXPreferences::shared()->isShowRealtimeDepth();
    keyboard_.press({kControl, kAlt, kSuper}, XK_d);
    ASSERT_TRUE(waitFor([&] { return QXPreferences::shared()->isShowRealtimeDepth() != depth; }));
    EXPECT_EQ(runtime().standardUserDefaults().boolean("qx_isShowRealtimeDepth"), !depth);

    settle();
    const auto stored = runtime().standardUserDefaults().dictionaryRepresentation();
    const auto writes = glasses_->writes().size();
    keyboard_.press({kControl, kAlt, kSuper}, XK_r);
    settle();
    advance(1.0);
    EXPECT_EQ(glasses_->writes().size(), writes);
    EXPECT_EQ(runtime().standardUserDefaults().dictionaryRepresentation(), stored);
}

TEST_F(HotKeysX11, TheDefaultsReachTheProgramThroughTheServersStandardKeymap) {
    // The standard keymap, in which Control-Alt with a function key switches
    // to a text console and never reaches a client.
    ASSERT_EQ(std::system("setxkbmap -layout us"), 0);
    startGlasses();
    GlobalShortcutUtil::shared();
    const HotKeys::Name* names[] = {&GlobalShortcutUtil::increaseVolume(), &GlobalShortcutUtil::decreaseVolume(),
                                    &GlobalShortcutUtil::increaseBrightness(), &GlobalShortcutUtil::decreaseBrightness(),
                                    &GlobalShortcutUtil::debug(), &GlobalShortcutUtil::reset()};
    const KeySym keys[] = {XK_equal, XK_minus, XK_bracketright, XK_bracketleft, XK_d, XK_r};
    int downs[std::size(names)] = {};
    for (std::size_t i = 0; i < std::size(names); ++i) HotKeys::onKeyDown(*names[i], [&downs, i] { ++downs[i]; });
    for (std::size_t i = 0; i < std::size(names); ++i) {
        keyboard_.press({kControl, kAlt, kSuper}, keys[i]);
        EXPECT_TRUE(waitFor([&] { return downs[i] == 1; })) << names[i]->rawValue;
    }
}

TEST_F(HotKeysX11, ShortcutsWorkWithCapsLockAndNumLockLocked) {
    startGlasses();
    GlobalShortcutUtil::shared();
    auto glass = QXGlass::shared();
    const int volume = glass->volume;
    const unsigned locks = LockMask | keyboard_.numLockMask();
    ASSERT_NE(keyboard_.numLockMask(), 0u);
    keyboard_.lock(locks, true);
    keyboard_.press({kControl, kAlt, kSuper}, XK_equal);
    const bool stepped = waitFor([&] { return glass->volume == volume + 1; });
    keyboard_.lock(locks, false);
    EXPECT_TRUE(stepped);
}

int gXErrors = 0;
int countXError(::Display*, XErrorEvent*) {
    ++gXErrors;
    return 0;
}

TEST_F(HotKeysX11, ACombinationAnotherClientHoldsIsLeftToIt) {
    XKeyboard other;
    const ::Window root = DefaultRootWindow(other.display());
    XGrabKey(other.display(), other.code(XK_equal), ControlMask | Mod1Mask | Mod4Mask, root, True, GrabModeAsync, GrabModeAsync);
    XSync(other.display(), False);

    startGlasses();
    GlobalShortcutUtil::shared();
    EXPECT_FALSE(hasRecordFor(kIncreaseVolume));
    EXPECT_TRUE(hasRecordFor(Shortcut::fromCarbon(27, 6400)));  // minus is ours

    const int volume = QXGlass::shared()->volume;
    keyboard_.press({kControl, kAlt, kSuper}, XK_equal);
    XEvent event{};
    bool otherGotIt = false;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!otherGotIt && std::chrono::steady_clock::now() < limit) {
        XSync(other.display(), False);
        while (XPending(other.display())) {
            XNextEvent(other.display(), &event);
            if (event.type == KeyPress && event.xkey.keycode == other.code(XK_equal)) otherGotIt = true;
        }
        runtime().runUntil([] { return false; }, 0.01);
    }
    EXPECT_TRUE(otherGotIt);
    settle();
    EXPECT_EQ(QXGlass::shared()->volume, volume);
}

TEST_F(HotKeysX11, ADisabledPackageHoldsNoKey) {
    HotKeys::setIsEnabled(false);
    startGlasses();
    GlobalShortcutUtil::shared();

    // Another client can take the application's combinations.
    XKeyboard other;
    gXErrors = 0;
    auto previous = XSetErrorHandler(countXError);
    XGrabKey(other.display(), other.code(XK_equal), ControlMask | Mod1Mask | Mod4Mask, DefaultRootWindow(other.display()), True,
             GrabModeAsync, GrabModeAsync);
    XSync(other.display(), False);
    XSetErrorHandler(previous);
    EXPECT_EQ(gXErrors, 0);

    // Enabled again, the taken one is dropped and the others are held.
    HotKeys::setIsEnabled(true);
    EXPECT_FALSE(hasRecordFor(kIncreaseVolume));
    EXPECT_TRUE(hasRecordFor(Shortcut::fromCarbon(27, 6400)));
}

TEST_F(HotKeysX11, KeyTextComesFromTheServersLayoutInTheCurrentGroup) {
    EXPECT_EQ(hotKeys_->keyText(Key::a.rawValue), "a");
    EXPECT_EQ(hotKeys_->keyText(Key::slash.rawValue), "/");
    EXPECT_FALSE(hotKeys_->keyText(Key::F12.rawValue));       // no character
    EXPECT_FALSE(hotKeys_->keyText(Key::function.rawValue));  // no X key
    EXPECT_EQ(hotKeys_->keyCodeForNativeKey(keyboard_.code(XK_a)), Key::a.rawValue);
    EXPECT_EQ(hotKeys_->keyCodeForNativeKey(keyboard_.code(XK_F12)), Key::F12.rawValue);

    ASSERT_EQ(std::system("setxkbmap -layout us,de"), 0);
    XkbLockGroup(keyboard_.display(), XkbUseCoreKbd, 1);
    XSync(keyboard_.display(), False);
    const bool german = waitFor([&] { return hotKeys_->keyText(Key::y.rawValue) == "z"; });
    XkbLockGroup(keyboard_.display(), XkbUseCoreKbd, 0);
    XSync(keyboard_.display(), False);
    const bool english = german && waitFor([&] { return hotKeys_->keyText(Key::y.rawValue) == "y"; });
    std::system("setxkbmap -layout us");
    EXPECT_TRUE(german);
    EXPECT_TRUE(english);
}

TEST_F(HotKeysX11, ALostConnectionLeavesTheHotKeysInertAndIsLogged) {
    startGlasses();
    GlobalShortcutUtil::shared();
    platform::breakHotKeyServiceX11Connection(*hotKeys_);
    ASSERT_TRUE(waitFor([&] { return !platform::hotKeyServiceX11Connected(*hotKeys_); }));
    ASSERT_TRUE(waitFor([&] { return countLogsStartingWith(platform::LogType::Error, "HotKeys: the X connection was lost") == 1; }));
    EXPECT_FALSE(hotKeys_->registerHotKey(Key::F5.rawValue, 0, 99));
    EXPECT_FALSE(hotKeys_->keyText(Key::a.rawValue));
    HotKeys::Name("later").setShortcut(Shortcut::fromCarbon(Key::F5.rawValue, 6144));
    EXPECT_FALSE(hasRecordFor(Shortcut::fromCarbon(Key::F5.rawValue, 6144)));
}

}  // namespace
}  // namespace hotkeystest
