#pragma once

#include "platform/linux/Backend.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform {

// Where a shortcut key code sits on a PC keyboard: the XKB name of the key
// and its Linux input code (the X key code is that plus 8 under the evdev
// rules, the fallback when the server has no XKB).
struct XKeyName {
    const char* xkbName;
    std::uint32_t evdevCode;
};

// None for key codes without a key on a PC keyboard (function, keypad clear).
std::optional<XKeyName> xKeyNameForKeyCode(std::int64_t keyCode);

struct XKeyNameRow {
    std::int64_t keyCode;
    XKeyName name;
};
const XKeyNameRow* xKeyNameRows(std::size_t& count);

// Calls visit(keyCode, name) for every key of the table.
template <class Visit>
void forEachXKeyName(Visit visit) {
    std::size_t count = 0;
    const XKeyNameRow* rows = xKeyNameRows(count);
    for (std::size_t i = 0; i < count; ++i) visit(rows[i].keyCode, rows[i].name);
}

}  // namespace platform
