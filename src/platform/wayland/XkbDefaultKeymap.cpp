#include "platform/wayland/XkbDefaultKeymap.h"

#include <xkbcommon/xkbcommon.h>

#include "platform/linux/HotKeyKeyNames.h"

namespace platform {

namespace {
// The XKB key code of a key is its evdev code plus this.
constexpr std::uint32_t kEvdevOffset = 8;
}  // namespace

XkbDefaultKeymap::XkbDefaultKeymap() {
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (context_) keymap_ = xkb_keymap_new_from_names(context_, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
}

XkbDefaultKeymap::~XkbDefaultKeymap() {
    if (keymap_) xkb_keymap_unref(keymap_);
    if (context_) xkb_context_unref(context_);
}

std::uint32_t XkbDefaultKeymap::firstSymbol(std::int64_t keyCode) const {
    const auto name = xKeyNameForKeyCode(keyCode);
    if (!name || !keymap_) return XKB_KEY_NoSymbol;
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap_, name->evdevCode + kEvdevOffset, 0, 0, &syms) < 1)
        return XKB_KEY_NoSymbol;
    return syms[0];
}

std::optional<std::string> XkbDefaultKeymap::keyText(std::int64_t keyCode) const {
    const xkb_keysym_t sym = firstSymbol(keyCode);
    if (sym == XKB_KEY_NoSymbol) return std::nullopt;
    char text[16] = {};
    if (xkb_keysym_to_utf8(sym, text, sizeof text) <= 1) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> XkbDefaultKeymap::keysymName(std::int64_t keyCode) const {
    const xkb_keysym_t sym = firstSymbol(keyCode);
    if (sym == XKB_KEY_NoSymbol) return std::nullopt;
    char name[64] = {};
    if (xkb_keysym_get_name(sym, name, sizeof name) <= 0) return std::nullopt;
    return std::string(name);
}

}  // namespace platform
