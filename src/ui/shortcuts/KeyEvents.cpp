/*
 * Translates between Qt key events and the hot-key package's shortcuts. Modifier masks map both
 * ways. A key event's native scan code goes through the hot-key layer to a key code, and that code
 * and the event's modifiers make a Shortcut. A Shortcut's key-equivalent text becomes a
 * QKeySequence for menus, with a symbol table for the keys whose equivalent is not a plain
 * character.
 */
#include "ui/shortcuts/KeyEvents.h"

#include <map>

#include <QKeyEvent>
#include <QString>

#include "hotkeys/CarbonHotKeys.h"

namespace HotKeys {

namespace {

// Key equivalents of more than one code point and the symbols of the keys
// without a character, to their Qt keys.
const std::map<QString, int>& symbolKeys() {
    // The table is built once, on first use. Lookups compare whole strings, so the two-code-point
    // entries match only when the text is exactly those two code points.
    static const std::map<QString, int> keys = {
        {QString::fromUtf8(" "), Qt::Key_Space},        {QString::fromUtf8("\u21A9"), Qt::Key_Return},
        {QString::fromUtf8("\u232B"), Qt::Key_Backspace}, {QString::fromUtf8("\u2326"), Qt::Key_Delete},
        {QString::fromUtf8("\u2198"), Qt::Key_End},     {QString::fromUtf8("\u238B"), Qt::Key_Escape},
        {QString::fromUtf8("\u2196"), Qt::Key_Home},    {QString::fromUtf8("\u21E5"), Qt::Key_Tab},
        {QString::fromUtf8("\u21DE"), Qt::Key_PageUp},  {QString::fromUtf8("\u21DF"), Qt::Key_PageDown},
        {QString::fromUtf8("\u2191"), Qt::Key_Up},      {QString::fromUtf8("\u2192"), Qt::Key_Right},
        {QString::fromUtf8("\u2193"), Qt::Key_Down},    {QString::fromUtf8("\u2190"), Qt::Key_Left},
        {QString::fromUtf8("?\u20DD"), Qt::Key_Help},   {QString::fromUtf8("\u21A9\u20E3"), Qt::Key_Enter},
    };
    return keys;
}

}  // namespace

ModifierFlags modifierFlags(Qt::KeyboardModifiers modifiers) {
    std::uint64_t flags = 0;
    if (modifiers & Qt::ControlModifier) flags |= ModifierFlags::control;
    if (modifiers & Qt::AltModifier) flags |= ModifierFlags::option;
    if (modifiers & Qt::ShiftModifier) flags |= ModifierFlags::shift;
    if (modifiers & Qt::MetaModifier) flags |= ModifierFlags::command;
    // The keypad flag goes one way only: qtModifiers leaves it out, so converting to the package's
    // flags and back drops it.
    if (modifiers & Qt::KeypadModifier) flags |= ModifierFlags::numericPad;
    return ModifierFlags(flags);
}

Qt::KeyboardModifiers qtModifiers(ModifierFlags flags) {
    Qt::KeyboardModifiers modifiers;
    if (flags.contains(ModifierFlags::control)) modifiers |= Qt::ControlModifier;
    if (flags.contains(ModifierFlags::option)) modifiers |= Qt::AltModifier;
    if (flags.contains(ModifierFlags::shift)) modifiers |= Qt::ShiftModifier;
    if (flags.contains(ModifierFlags::command)) modifiers |= Qt::MetaModifier;
    return modifiers;
}

std::optional<std::int64_t> keyCodeOf(const QKeyEvent& event) {
    // A scan code of zero means the event carries no native key, so there is nothing to look up.
    if (event.nativeScanCode() == 0) return std::nullopt;
    return CarbonHotKeys::keyCodeForNativeKey(event.nativeScanCode());
}

std::optional<Shortcut> shortcutOf(const QKeyEvent& event) {
    // Other QKeyEvent types, such as ShortcutOverride, give no shortcut.
    if (event.type() != QEvent::KeyPress && event.type() != QEvent::KeyRelease) return std::nullopt;
    const auto keyCode = keyCodeOf(event);
    if (!keyCode) return std::nullopt;
    return Shortcut::fromCarbon(*keyCode, modifierFlags(event.modifiers()).carbon());
}

QKeySequence keySequence(const Shortcut& shortcut) {
    const QString text = QString::fromStdString(shortcut.keyEquivalent());
    if (text.isEmpty()) return {};
    int key = 0;
    const char32_t first = text.toUcs4().value(0);
    // The code points 0xF704 to 0xF717 map in order onto function keys. For example, 0xF704 gives
    // Key_F1, 0xF70F gives Key_F1 + 11 = Key_F12, and 0xF717 gives Key_F20.
    if (first >= 0xF704 && first <= 0xF717 && text.toUcs4().size() == 1) {
        key = Qt::Key_F1 + static_cast<int>(first - 0xF704);
    } else if (auto found = symbolKeys().find(text); found != symbolKeys().end()) {
        key = found->second;
    } else if (text.size() == 2 && text.at(1) == QChar(0x20E3)) {
        key = text.at(0).unicode();  // a keypad key
    } else {
        // Qt's letter keys carry upper-case codes, so "a" becomes Qt::Key_A. Only the first code
        // point is used.
        key = static_cast<int>(QString(text).toUpper().toUcs4().value(0));
    }
    // Only the four modifiers that qtModifiers maps are combined with the key.
    return QKeySequence(QKeyCombination(qtModifiers(shortcut.modifiers()), static_cast<Qt::Key>(key)));
}

}  // namespace HotKeys
