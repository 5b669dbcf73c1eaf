#pragma once

#include "platform/wayland/Backend.h"

#include <cstdint>
#include <optional>
#include <string>

struct xkb_context;
struct xkb_keymap;

namespace platform {

// The session's keyboard layout as a Wayland client without a keyboard
// focus knows it: the XKB defaults (XKB_DEFAULT_LAYOUT and the like, else
// US). Keys are the application's shortcut key codes.
class XkbDefaultKeymap {
public:
    XkbDefaultKeymap();
    ~XkbDefaultKeymap();
    XkbDefaultKeymap(const XkbDefaultKeymap&) = delete;
    XkbDefaultKeymap& operator=(const XkbDefaultKeymap&) = delete;

    // The key's unshifted text, or none.
    std::optional<std::string> keyText(std::int64_t keyCode) const;
    // The XKB name of the key's unshifted symbol ("s", "F5", "space").
    std::optional<std::string> keysymName(std::int64_t keyCode) const;

private:
    std::uint32_t firstSymbol(std::int64_t keyCode) const;

    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
};

}  // namespace platform
