#include "hotkeys/GlobalShortcutUtil.h"

#include <optional>

#include "hid/QXGlass.h"
#include "hid/QXHIDManager.h"
#include "runtime/Runtime.h"
#include "services/QXPreferences.h"

namespace {

using HotKeys::Key;
using HotKeys::ModifierFlags;
using HotKeys::Name;
using HotKeys::Shortcut;

// Control, Alt and Super together. On Linux, Control-Alt with a function
// key switches to a text console (the X server's keymap, and logind under
// Wayland compositors) and Control-Alt with a keypad key changes the video
// mode; GNOME and KDE Plasma hold Control-Alt with arrows, T, L, D, A, K,
// Tab, Escape and Delete, and Super with one other modifier for windows,
// workspaces and zoom. No desktop holds Control-Alt-Super, and applications
// leave Super to the desktop, so these combinations reach the program
// everywhere. The brackets step the brightness, minus and equals the volume.
constexpr ModifierFlags kControlOptionCommand{ModifierFlags::control | ModifierFlags::option | ModifierFlags::command};

// Each name is made once per runtime, on first use; making it stores its
// default when nothing is stored yet.
template <class Tag>
const Name& nameOnce(const char* rawValue, const Shortcut& defaultShortcut) {
    struct Slot {
        std::optional<Name> name;
    };
    auto slot = rt::Runtime::current().shared<Slot>();
    if (!slot->name) slot->name.emplace(rawValue, defaultShortcut);
    return *slot->name;
}

int& levelOf(GlobalShortcutUtil::Level level) {
    auto glass = QXGlass::shared();
    return level == GlobalShortcutUtil::Level::volume ? glass->volume : glass->brightness;
}

void sendVolume(std::uint8_t value) { QXHIDManager::shared()->sendSetVolume(value); }
void sendBrightness(std::uint8_t value) { QXHIDManager::shared()->sendSetBrightness(value); }

}  // namespace

std::shared_ptr<GlobalShortcutUtil> GlobalShortcutUtil::shared() {
    struct Slot {
        std::shared_ptr<GlobalShortcutUtil> instance;
    };
    auto slot = rt::Runtime::current().shared<Slot>();
    if (!slot->instance) {
        slot->instance = std::make_shared<GlobalShortcutUtil>();
        slot->instance->attachHandlers();
    }
    return slot->instance;
}

GlobalShortcutUtil::GlobalShortcutUtil() = default;

void GlobalShortcutUtil::attachHandlers() {
    std::weak_ptr<GlobalShortcutUtil> weak = weak_from_this();
    HotKeys::onKeyUp(reset(), [weak] { onReset(weak); });
    HotKeys::onKeyUp(debug(), onToggleRealtimeDepth);
    HotKeys::onKeyUp(increaseVolume(), onIncreaseVolume);
    HotKeys::onKeyUp(decreaseVolume(), onDecreaseVolume);
    HotKeys::onKeyUp(increaseBrightness(), onIncreaseBrightness);
    HotKeys::onKeyUp(decreaseBrightness(), onDecreaseBrightness);
}

const Name& GlobalShortcutUtil::reset() {
    struct Tag;
    return nameOnce<Tag>("reset", Shortcut(Key::r, kControlOptionCommand));
}
const Name& GlobalShortcutUtil::debug() {
    struct Tag;
    return nameOnce<Tag>("debug", Shortcut(Key::d, kControlOptionCommand));
}
const Name& GlobalShortcutUtil::increaseVolume() {
    struct Tag;
    return nameOnce<Tag>("increaseVolume", Shortcut(Key::equal, kControlOptionCommand));
}
const Name& GlobalShortcutUtil::decreaseVolume() {
    struct Tag;
    return nameOnce<Tag>("decreaseVolume", Shortcut(Key::minus, kControlOptionCommand));
}
const Name& GlobalShortcutUtil::increaseBrightness() {
    struct Tag;
    return nameOnce<Tag>("increaseBrightness", Shortcut(Key::rightBracket, kControlOptionCommand));
}
const Name& GlobalShortcutUtil::decreaseBrightness() {
    struct Tag;
    return nameOnce<Tag>("decreaseBrightness", Shortcut(Key::leftBracket, kControlOptionCommand));
}

void GlobalShortcutUtil::onReset(const std::weak_ptr<GlobalShortcutUtil>& instance) {
    // The combination is held, and pressing it does nothing.
    [[maybe_unused]] auto self = instance.lock();
}

void GlobalShortcutUtil::onToggleRealtimeDepth() {
    auto preferences = QXPreferences::shared();
    preferences->setIsShowRealtimeDepth(!preferences->isShowRealtimeDepth());
}

void GlobalShortcutUtil::onIncreaseVolume() { increaseLevel(Level::volume, sendVolume); }
void GlobalShortcutUtil::onDecreaseVolume() { decreaseLevel(Level::volume, sendVolume); }
void GlobalShortcutUtil::onIncreaseBrightness() { increaseLevel(Level::brightness, sendBrightness); }
void GlobalShortcutUtil::onDecreaseBrightness() { decreaseLevel(Level::brightness, sendBrightness); }

void GlobalShortcutUtil::increaseLevel(Level level, Sender send) {
    int& current = levelOf(level);
    if (current + 1 >= QXGlass::levelCount()) return;
    current += 1;
    send(static_cast<std::uint8_t>(current));
}

void GlobalShortcutUtil::decreaseLevel(Level level, Sender send) {
    int& current = levelOf(level);
    if (current < 1) return;
    current -= 1;
    send(static_cast<std::uint8_t>(current));
}
