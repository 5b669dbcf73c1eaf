#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Modifier bits of a hot key, in the values the stored shortcuts use: command
// 0x100, shift 0x200, option 0x800, control 0x1000.
inline constexpr std::uint32_t kHotKeyCommand = 0x100;
inline constexpr std::uint32_t kHotKeyShift = 0x200;
inline constexpr std::uint32_t kHotKeyOption = 0x800;
inline constexpr std::uint32_t kHotKeyControl = 0x1000;

enum class HotKeyEventKind { pressed, released };

// A key combination the system keeps for itself.
struct SystemHotKey {
    std::int64_t keyCode = 0;
    std::int64_t modifiers = 0;
};

// System-wide hot keys and the keyboard layout. A hot key is a key (named
// by the shortcut key codes of the application, not the platform's own) and
// a set of the four modifiers, registered under an ID of the caller's; its
// presses and releases reach the handler on the main queue with that ID,
// whichever application is in front. Main thread only.
class HotKeyService {
public:
    using Handler = std::function<void(std::uint32_t hotKeyID, HotKeyEventKind kind)>;

    virtual ~HotKeyService() = default;

    // Where presses and releases go; replaces the previous handler.
    virtual void setHandler(Handler handler) = 0;
    // False when the system refuses the combination (another application
    // holds it, the key does not exist): then nothing is held.
    virtual bool registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, std::uint32_t hotKeyID) = 0;
    // Releases what the ID holds; an unknown ID is ignored.
    virtual void unregisterHotKey(std::uint32_t hotKeyID) = 0;

    // The text of the key alone in the current keyboard layout (its
    // unshifted character), or none when the layout has no text for it.
    virtual std::optional<std::string> keyText(std::int64_t keyCode) = 0;
    // The shortcut key code of a key event's native code (the X key code),
    // for key events that reach the application's own windows.
    virtual std::optional<std::int64_t> keyCodeForNativeKey(std::uint32_t nativeKeyCode) = 0;
    // Combinations the system has claimed and enabled.
    virtual std::vector<SystemHotKey> systemHotKeys() = 0;
};

}  // namespace platform
