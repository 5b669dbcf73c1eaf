/*
 * Builds, stores and shows shortcuts. A Shortcut keeps a Carbon key code and a Carbon modifier
 * mask. json() and fromJSON() give the stored form that HotKeys.cpp keeps in the user defaults.
 * description() and keyEquivalent() turn the key code into text, first from a fixed table of
 * special key names and otherwise from CarbonHotKeys::keyText. ICU does the title-casing and the
 * character counting.
 */
#include "hotkeys/Shortcut.h"

#include <map>
#include <memory>

#include <nlohmann/json.hpp>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "hotkeys/CarbonHotKeys.h"
#include "hotkeys/HotKeys.h"
#include "hotkeys/PackageBundle.h"

namespace HotKeys {

namespace {

// Shown in a description when the key code has no text.
constexpr const char* kReplacementCharacter = "\uFFFD";

// Shown in place of the layout's text (the space bar's name is localised).
const std::map<std::int64_t, std::string>& specialKeyNames() {
    // Built on the first lookup. The space entry calls localized(), so that first lookup needs the
    // package bundle and stops the program without it.
    static const std::map<std::int64_t, std::string> names = [] {
        std::map<std::int64_t, std::string> table = {
            {Key::return_.rawValue, "\u21A9"},       {Key::delete_.rawValue, "\u232B"},
            {Key::deleteForward.rawValue, "\u2326"}, {Key::end.rawValue, "\u2198"},
            {Key::escape.rawValue, "\u238B"},        {Key::help.rawValue, "?\u20DD"},
            {Key::home.rawValue, "\u2196"},          {Key::space.rawValue, localized("space_key")},
            {Key::tab.rawValue, "\u21E5"},           {Key::pageUp.rawValue, "\u21DE"},
            {Key::pageDown.rawValue, "\u21DF"},      {Key::upArrow.rawValue, "\u2191"},
            {Key::rightArrow.rawValue, "\u2192"},    {Key::downArrow.rawValue, "\u2193"},
            {Key::leftArrow.rawValue, "\u2190"},     {Key::keypadClear.rawValue, "\u2612\u20E3"},
            {Key::keypadDecimal.rawValue, ".\u20E3"}, {Key::keypadDivide.rawValue, "/\u20E3"},
            {Key::keypadEnter.rawValue, "\u21A9\u20E3"}, {Key::keypadEquals.rawValue, "=\u20E3"},
            {Key::keypadMinus.rawValue, "-\u20E3"},  {Key::keypadMultiply.rawValue, "*\u20E3"},
            {Key::keypadPlus.rawValue, "+\u20E3"},
        };
        const Key functionKeys[] = {Key::F1,  Key::F2,  Key::F3,  Key::F4,  Key::F5,  Key::F6,  Key::F7,
                                    Key::F8,  Key::F9,  Key::F10, Key::F11, Key::F12, Key::F13, Key::F14,
                                    Key::F15, Key::F16, Key::F17, Key::F18, Key::F19, Key::F20};
        // i = 0 maps F1 to "F1", up to i = 19 mapping F20 to "F20".
        for (int i = 0; i < 20; ++i) table[functionKeys[i].rawValue] = "F" + std::to_string(i + 1);
        const Key keypadDigits[] = {Key::keypad0, Key::keypad1, Key::keypad2, Key::keypad3, Key::keypad4,
                                    Key::keypad5, Key::keypad6, Key::keypad7, Key::keypad8, Key::keypad9};
        // Each keypad digit shows as the digit followed by the same mark the other keypad entries
        // carry.
        for (int i = 0; i < 10; ++i) table[keypadDigits[i].rawValue] = std::to_string(i) + "\u20E3";
        return table;
    }();
    return names;
}

std::string utf8Of(char32_t codePoint) {
    std::string out;
    icu::UnicodeString(static_cast<UChar32>(codePoint)).toUTF8String(out);
    return out;
}

const std::map<std::int64_t, std::string>& keyEquivalentTable() {
    // Only the space bar and the function keys have entries. keyEquivalent() turns to this table
    // only when the key's text is longer than one character.
    static const std::map<std::int64_t, std::string> table = [] {
        std::map<std::int64_t, std::string> made = {{Key::space.rawValue, " "}};
        // Example: F1 gets 0xF704 and F20 gets 0xF704 + 19 = 0xF717.
        const Key functionKeys[] = {Key::F1,  Key::F2,  Key::F3,  Key::F4,  Key::F5,  Key::F6,  Key::F7,
                                    Key::F8,  Key::F9,  Key::F10, Key::F11, Key::F12, Key::F13, Key::F14,
                                    Key::F15, Key::F16, Key::F17, Key::F18, Key::F19, Key::F20};
        // The menu characters of F1 to F20.
        for (int i = 0; i < 20; ++i) made[functionKeys[i].rawValue] = utf8Of(0xF704 + i);
        return made;
    }();
    return table;
}

// Accepts signed integers and unsigned ones up to INT64_MAX. Floats, strings, booleans and larger
// unsigned values give nullopt, so a bad stored member reads as no shortcut.
std::optional<std::int64_t> integerMember(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    if (found->is_number_integer() && !found->is_number_unsigned()) return found->get<std::int64_t>();
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    return std::nullopt;
}

}  // namespace

// The modifiers pass through carbon(), so only the four Carbon bits are kept.
Shortcut::Shortcut(Key key, ModifierFlags modifiers) : carbonKeyCode(key.rawValue), carbonModifiers(modifiers.carbon()) {}

// The round trip drops bits outside the four: 0x300 | 0x1 becomes 0x300.
Shortcut Shortcut::fromCarbon(std::int64_t keyCode, std::int64_t modifiers) {
    return Shortcut(keyCode, ModifierFlags::fromCarbon(modifiers).carbon(), true);
}

std::optional<Shortcut> Shortcut::fromName(const Name& name) { return getShortcut(name); }

// Example: key 0 with command gives {"carbonKeyCode":0,"carbonModifiers":256}.
std::string Shortcut::json() const {
    // Member order is part of the stored form.
    return "{\"carbonKeyCode\":" + std::to_string(carbonKeyCode) + ",\"carbonModifiers\":" + std::to_string(carbonModifiers) +
           "}";
}

// Bad text yields a discarded value instead of an exception. Unlike fromCarbon, the stored
// modifiers are kept as they are, without filtering.
std::optional<Shortcut> Shortcut::fromJSON(const std::string& text) {
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    const auto keyCode = integerMember(parsed, "carbonKeyCode");
    const auto modifiers = integerMember(parsed, "carbonModifiers");
    if (!keyCode || !modifiers) return std::nullopt;
    return Shortcut(*keyCode, *modifiers, true);
}

ModifierFlags Shortcut::modifiers() const { return ModifierFlags::fromCarbon(carbonModifiers); }

// A special name wins over the keyboard layout's text.
std::optional<std::string> Shortcut::keyToCharacter() const {
    if (auto special = specialKeyName(carbonKeyCode)) return special;
    return CarbonHotKeys::keyText(carbonKeyCode);
}

// Example: command with a key whose text is "k" gives the command symbol followed by "K". A key
// with no text ends in the replacement character.
std::string Shortcut::description() const {
    const auto text = keyToCharacter();
    return modifiers().description() + (text ? capitalized(*text) : std::string(kReplacementCharacter));
}

std::string Shortcut::keyEquivalent() const {
    const std::string text = keyToCharacter().value_or("");
    // One character or none is used as is. Longer text such as "F5" or the space bar's localised
    // name is replaced from the menu table, and a key missing there gives the empty text.
    if (characterCount(text) < 2) return text;
    return keyEquivalentForKey(carbonKeyCode).value_or("");
}

std::optional<std::string> specialKeyName(std::int64_t keyCode) {
    const auto& names = specialKeyNames();
    auto found = names.find(keyCode);
    if (found == names.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> keyEquivalentForKey(std::int64_t keyCode) {
    const auto& table = keyEquivalentTable();
    auto found = table.find(keyCode);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

std::string capitalized(const std::string& text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    // Word starts upper case, the rest lower case.
    unicode.toTitle(nullptr, icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

// Counts grapheme clusters, so a keypad digit with its combining mark counts as one. Only if the
// iterator cannot be made does it fall back to counting code points.
std::size_t characterCount(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    if (U_FAILURE(status)) return static_cast<std::size_t>(unicode.countChar32());
    characters->setText(unicode);
    std::size_t count = 0;
    while (characters->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

}  // namespace HotKeys
