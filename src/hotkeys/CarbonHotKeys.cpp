#include "hotkeys/CarbonHotKeys.h"

#include <limits>

#include "platform/Platform.h"
#include "runtime/Runtime.h"

namespace HotKeys {

namespace {

// Made in the runtime on first use, with the hot-key service of the
// runtime's world (none in a world without one, where no key is grabbed).
struct LayerState {
    std::shared_ptr<platform::HotKeyService> service = platform::find<platform::HotKeyService>();
    std::map<std::int64_t, HotKey> hotKeys;
    std::int64_t hotKeyId = 0;
    bool eventHandler = false;
    // Which events the handler takes: hot-key events, or the application's
    // own key events (while a menu is open).
    bool hotKeyEvents = false;
    bool rawKeyEvents = false;
    bool isEnabled = true;
    bool isMenuOpen = false;
    bool initialized = false;
    // The menu-tracking observers go with this state, before the runtime's
    // notification centre.
    rt::ObserverToken menuDidBeginTracking;
    rt::ObserverToken menuDidEndTracking;
};

LayerState& state() { return *rt::Runtime::current().shared<LayerState>(); }

// The layer's hot-key service; a world that grabs keys without one is
// wired wrongly.
platform::HotKeyService& service() {
    auto& held = state().service;
    if (!held) platform::missingService(typeid(platform::HotKeyService));
    return *held;
}

bool fitsUnsigned32(std::int64_t value) { return value >= 0 && value <= std::numeric_limits<std::uint32_t>::max(); }

// The system takes key codes, masks and IDs as unsigned 32-bit values; a
// shortcut from edited stored data that does not fit is refused before the call.
bool systemRegister(const Shortcut& shortcut, std::int64_t id) {
    if (!fitsUnsigned32(shortcut.carbonKeyCode) || !fitsUnsigned32(shortcut.carbonModifiers) || !fitsUnsigned32(id))
        return false;
    return service().registerHotKey(static_cast<std::uint32_t>(shortcut.carbonKeyCode),
                                     static_cast<std::uint32_t>(shortcut.carbonModifiers), static_cast<std::uint32_t>(id));
}

void systemUnregister(std::int64_t id) {
    if (fitsUnsigned32(id)) service().unregisterHotKey(static_cast<std::uint32_t>(id));
}

// Whether hot keys may be held now: a disabled package or an open menu
// holds none, so that other applications keep their keys.
bool mayGrab(const LayerState& s) { return s.isEnabled && !s.isMenuOpen; }

}  // namespace

void CarbonHotKeys::register_(const Shortcut& shortcut, std::function<void(const Shortcut&)> onKeyDown,
                              std::function<void(const Shortcut&)> onKeyUp) {
    auto& s = state();
    const std::int64_t id = ++s.hotKeyId;
    HotKey record{shortcut, id, false, std::move(onKeyDown), std::move(onKeyUp)};
    if (mayGrab(s)) {
        if (!systemRegister(shortcut, id)) return;  // refused: no record, nothing reported
        record.carbonHotKey = true;
    } else if (!fitsUnsigned32(shortcut.carbonKeyCode) || !fitsUnsigned32(shortcut.carbonModifiers)) {
        return;
    }
    // Disabled or menu open: kept without a grab, grabbed at the next change of state.
    s.hotKeys.emplace(id, std::move(record));
    if (!s.eventHandler) {
        service().setHandler([](std::uint32_t hotKeyID, platform::HotKeyEventKind kind) {
            handleHotKeyEvent(hotKeyID, kind);
        });
        s.eventHandler = true;
        updateEventHandler();
    }
}

void CarbonHotKeys::unregister(const Shortcut& shortcut) {
    auto& s = state();
    for (auto it = s.hotKeys.begin(); it != s.hotKeys.end();) {
        if (it->second.shortcut == shortcut) {
            systemUnregister(it->first);
            it = s.hotKeys.erase(it);
        } else {
            ++it;
        }
    }
}

bool CarbonHotKeys::isEnabled() { return state().isEnabled; }

void CarbonHotKeys::setIsEnabled(bool enabled) {
    auto& s = state();
    if (s.isEnabled == enabled) return;
    s.isEnabled = enabled;
    updateEventHandler();
}

bool CarbonHotKeys::isMenuOpen() { return state().isMenuOpen; }

void CarbonHotKeys::setIsMenuOpen(bool open) {
    auto& s = state();
    if (s.isMenuOpen == open) return;
    s.isMenuOpen = open;
    updateEventHandler();
}

void CarbonHotKeys::initialize() {
    auto& s = state();
    if (s.initialized) return;
    s.initialized = true;
    auto& center = rt::Runtime::current().notificationCenter();
    s.menuDidBeginTracking =
        center.addObserver(kMenuDidBeginTrackingNotification, [](const rt::Notification&) { setIsMenuOpen(true); });
    s.menuDidEndTracking =
        center.addObserver(kMenuDidEndTrackingNotification, [](const rt::Notification&) { setIsMenuOpen(false); });
}

void CarbonHotKeys::updateEventHandler() {
    auto& s = state();
    if (!s.eventHandler) return;
    if (s.isEnabled && !s.isMenuOpen) {
        registerAll();
        s.rawKeyEvents = false;
        s.hotKeyEvents = true;
    } else if (s.isEnabled) {
        unregisterAll();
        s.hotKeyEvents = false;
        s.rawKeyEvents = true;
    } else {
        unregisterAll();
        s.hotKeyEvents = false;
        s.rawKeyEvents = false;
    }
}

void CarbonHotKeys::unregisterAll() {
    for (auto& [id, hotKey] : state().hotKeys) {
        if (hotKey.carbonHotKey) systemUnregister(id);
        hotKey.carbonHotKey = false;
    }
}

void CarbonHotKeys::registerAll() {
    auto& keys = state().hotKeys;
    for (auto it = keys.begin(); it != keys.end();) {
        if (it->second.carbonHotKey) {
            ++it;
        } else if (systemRegister(it->second.shortcut, it->first)) {
            it->second.carbonHotKey = true;
            ++it;
        } else {
            it = keys.erase(it);  // lost until the package registers it again
        }
    }
}

int CarbonHotKeys::handleHotKeyEvent(std::uint32_t hotKeyID, platform::HotKeyEventKind kind) {
    auto& s = state();
    if (!s.hotKeyEvents) return kEventNotHandledErr;
    auto found = s.hotKeys.find(hotKeyID);
    if (found == s.hotKeys.end()) return kEventNotHandledErr;
    // Copies: a callback may change the table.
    const Shortcut shortcut = found->second.shortcut;
    auto callback = kind == platform::HotKeyEventKind::pressed ? found->second.onKeyDown : found->second.onKeyUp;
    if (callback) callback(shortcut);
    return kNoErr;
}

int CarbonHotKeys::handleRawKeyEvent(std::int64_t keyCode, std::int64_t carbonModifiers, bool keyDown) {
    auto& s = state();
    if (!s.rawKeyEvents) return kEventNotHandledErr;
    const std::int64_t modifiers = ModifierFlags::fromCarbon(carbonModifiers).carbon();
    for (const auto& [id, hotKey] : s.hotKeys) {
        if (hotKey.shortcut.carbonKeyCode == keyCode && hotKey.shortcut.carbonModifiers == modifiers) {
            const Shortcut shortcut = hotKey.shortcut;
            auto callback = keyDown ? hotKey.onKeyDown : hotKey.onKeyUp;
            if (callback) callback(shortcut);
            return kNoErr;
        }
    }
    return kEventNotHandledErr;
}

std::vector<Shortcut> CarbonHotKeys::systemShortcuts() {
    std::vector<Shortcut> shortcuts;
    for (const auto& entry : service().systemHotKeys())
        shortcuts.push_back(Shortcut::fromCarbon(entry.keyCode, entry.modifiers));
    return shortcuts;
}

std::optional<std::string> CarbonHotKeys::keyText(std::int64_t keyCode) { return service().keyText(keyCode); }

std::optional<std::int64_t> CarbonHotKeys::keyCodeForNativeKey(std::uint32_t nativeKeyCode) {
    return service().keyCodeForNativeKey(nativeKeyCode);
}

const std::map<std::int64_t, HotKey>& CarbonHotKeys::hotKeys() { return state().hotKeys; }

}  // namespace HotKeys
