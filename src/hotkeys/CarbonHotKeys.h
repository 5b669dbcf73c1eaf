#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hotkeys/Shortcut.h"
#include "platform/HotKeyService.h"
#include "runtime/NotificationCenter.h"

namespace HotKeys {

// Event handler answers.
inline constexpr int kNoErr = 0;
inline constexpr int kEventNotHandledErr = -9874;

// Posted (by the toolkit's menu watch) when a menu of the application starts
// and ends tracking; the hot keys step aside while a menu is open.
inline constexpr const char* kMenuDidBeginTrackingNotification = "NSMenuDidBeginTrackingNotification";
inline constexpr const char* kMenuDidEndTrackingNotification = "NSMenuDidEndTrackingNotification";

// One registration of a shortcut as a system-wide hot key.
struct HotKey {
    Shortcut shortcut;
    std::int64_t carbonHotKeyId = 0;
    bool carbonHotKey = false;  // held by the system now
    std::function<void(const Shortcut&)> onKeyDown;
    std::function<void(const Shortcut&)> onKeyUp;
};

// The system-wide hot keys: one record per registration, the presses mapped
// back to their callbacks, and three states: enabled, menu open (hot keys
// released, the application's own key events watched instead) and disabled.
// Knows nothing of names or storage. State per runtime, main thread only.
class CarbonHotKeys {
public:
    static void register_(const Shortcut& shortcut, std::function<void(const Shortcut&)> onKeyDown,
                          std::function<void(const Shortcut&)> onKeyUp);
    static void unregister(const Shortcut& shortcut);

    static bool isEnabled();
    static void setIsEnabled(bool enabled);
    static bool isMenuOpen();
    static void setIsMenuOpen(bool open);

    // Once per runtime: follow the menu-tracking notifications.
    static void initialize();

    // A key event of the application's own windows while a menu is open:
    // kNoErr when a hot key took it (the event is then consumed).
    static int handleRawKeyEvent(std::int64_t keyCode, std::int64_t carbonModifiers, bool keyDown);
    // A hot-key event from the system.
    static int handleHotKeyEvent(std::uint32_t hotKeyID, platform::HotKeyEventKind kind);

    static std::vector<Shortcut> systemShortcuts();

    // The keyboard layout of the layer's hot-key service: the text of a key
    // alone, and the shortcut key code of a native key of the application's
    // own key events.
    static std::optional<std::string> keyText(std::int64_t keyCode);
    static std::optional<std::int64_t> keyCodeForNativeKey(std::uint32_t nativeKeyCode);

    // For tests and the recorder: the records by ID.
    static const std::map<std::int64_t, HotKey>& hotKeys();

private:
    static void updateEventHandler();
    static void registerAll();
    static void unregisterAll();
};

}  // namespace HotKeys
