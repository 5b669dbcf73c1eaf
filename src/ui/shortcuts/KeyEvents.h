#pragma once

#include <cstdint>
#include <optional>

#include <QKeySequence>

#include "hotkeys/ModifierFlags.h"
#include "hotkeys/Shortcut.h"

class QKeyEvent;

namespace HotKeys {

// The package's modifier flags of a Qt event's modifiers: Control, Alt as
// option, Shift, Meta (Super) as command, the keypad flag as numeric pad.
ModifierFlags modifierFlags(Qt::KeyboardModifiers modifiers);
Qt::KeyboardModifiers qtModifiers(ModifierFlags flags);

// The shortcut key code of a key event (through the hot-key layer's
// keyboard), or none when the key has none.
std::optional<std::int64_t> keyCodeOf(const QKeyEvent& event);
// The shortcut of a key-press or key-release event (the four modifiers only).
std::optional<Shortcut> shortcutOf(const QKeyEvent& event);

// The Qt key sequence that shows a shortcut on a menu action, made from its
// menu key equivalent; empty when the key has none.
QKeySequence keySequence(const Shortcut& shortcut);

}  // namespace HotKeys
