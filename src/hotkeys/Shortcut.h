#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "hotkeys/Key.h"
#include "hotkeys/ModifierFlags.h"

namespace HotKeys {

struct Name;

// A keyboard shortcut: a key by its shortcut key code and a Carbon modifier
// mask. Made by any constructor it holds only the four modifier bits; decoded
// from stored JSON it holds the stored numbers as they are.
struct Shortcut {
    std::int64_t carbonKeyCode = 0;
    std::int64_t carbonModifiers = 0;

    Shortcut(Key key, ModifierFlags modifiers);
    // From Carbon values, keeping only the four modifier bits.
    static Shortcut fromCarbon(std::int64_t carbonKeyCode, std::int64_t carbonModifiers);
    // The shortcut stored for a name.
    static std::optional<Shortcut> fromName(const Name& name);

    // {"carbonKeyCode":15,"carbonModifiers":6400}; decoding needs both members
    // as integers, else none.
    std::string json() const;
    static std::optional<Shortcut> fromJSON(const std::string& text);

    ModifierFlags modifiers() const;
    // The modifier symbols, then the key's text capitalised, or "\uFFFD" when
    // the key has no text.
    std::string description() const;
    // The key's own text (symbol tables first, then the keyboard layout).
    std::optional<std::string> keyToCharacter() const;
    // The text to set as a menu key equivalent: the key text when it is one
    // character, else the key's menu character, else empty.
    std::string keyEquivalent() const;

    bool operator==(const Shortcut&) const = default;
    auto operator<=>(const Shortcut&) const = default;

private:
    Shortcut(std::int64_t keyCode, std::int64_t modifiers, bool) : carbonKeyCode(keyCode), carbonModifiers(modifiers) {}
};

// The text that stands for a key before the keyboard layout is asked, and
// the one-character menu key equivalents of the keys with longer texts.
std::optional<std::string> specialKeyName(std::int64_t keyCode);
std::optional<std::string> keyEquivalentForKey(std::int64_t keyCode);

// The platform's capitalisation of words, and the count of user-perceived
// characters of a UTF-8 text.
std::string capitalized(const std::string& text);
std::size_t characterCount(const std::string& text);

}  // namespace HotKeys

template <>
struct std::hash<HotKeys::Shortcut> {
    std::size_t operator()(const HotKeys::Shortcut& s) const noexcept {
        const std::size_t h = std::hash<std::int64_t>{}(s.carbonKeyCode);
        return h ^ (std::hash<std::int64_t>{}(s.carbonModifiers) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
    }
};
