/*
 * Unit tests of the shortcut value types. They cover the conversion of ModifierFlags to and from
 * Carbon modifier bits and the symbols those flags print as. They also cover the JSON form a
 * Shortcut is stored in and the texts its decoder refuses. The last group checks the text a
 * shortcut shows as a description and as a menu key equivalent. Those text tests run in the
 * HotKeysTest fixture, whose keys_ double supplies the current layout's key text and the system
 * shortcut list that CarbonHotKeys::systemShortcuts reads.
 */
#include <optional>
#include <string>

#include "hotkeys/CarbonHotKeys.h"
#include "HotKeysFixture.h"

namespace hotkeystest {
namespace {

// The pairs pin each modifier's bit. Command with shift gives 768, and control, option and command
// is 256 more than control and option, so command alone is 256. Caps lock maps to no Carbon bit at
// all.
TEST(ModifierFlagsTest, CarbonConversionKeepsTheFourModifiersBothWays) {
    EXPECT_EQ(ModifierFlags(ModifierFlags::command | ModifierFlags::shift).carbon(), 768);
    EXPECT_EQ(ModifierFlags(ModifierFlags::capsLock).carbon(), 0);
    EXPECT_EQ(kControlOption.carbon(), 6144);
    EXPECT_EQ(kControlOptionCommand.carbon(), 6400);
    EXPECT_EQ(ModifierFlags::fromCarbon(4352), ModifierFlags(ModifierFlags::control | ModifierFlags::command));
    // Bits outside the four modifiers, here 1024 and 1, are dropped on the way in, leaving the
    // same control and command value as 4352 alone.
    EXPECT_EQ(ModifierFlags::fromCarbon(4352 | 1024 | 1), ModifierFlags(ModifierFlags::control | ModifierFlags::command));
}

TEST(ModifierFlagsTest, SymbolsComeInTheirFixedOrder) {
    // The flags are or-ed command first, yet the text below comes out control, option, shift,
    // command: the order is the description's own, not the caller's.
    const ModifierFlags all(ModifierFlags::command | ModifierFlags::shift | ModifierFlags::option | ModifierFlags::control);
    EXPECT_EQ(all.description(), "⌃⌥⇧⌘");
    EXPECT_EQ((all | ModifierFlags::function).description(), "⌃⌥⇧⌘\U0001F310\uFE0E");
    // No flags give an empty string, not a placeholder symbol.
    EXPECT_EQ(ModifierFlags().description(), "");
}

TEST(ShortcutJSONTest, EncodesInTheStoredFormAndDecodesBack) {
    const Shortcut shortcut(Key::r, kControlOptionCommand);
    // The key is stored as its Carbon key code and the modifiers as Carbon bits; Key::r encodes as
    // 15.
    EXPECT_EQ(shortcut.json(), R"({"carbonKeyCode":15,"carbonModifiers":6400})");
    EXPECT_EQ(Shortcut::fromJSON(shortcut.json()), shortcut);
    // Decoded values stay as stored; made ones keep only the modifier bits.
    EXPECT_EQ(Shortcut::fromJSON(R"({"carbonModifiers":7424,"carbonKeyCode":15})")->carbonModifiers, 7424);
    // fromCarbon masks 6400|1024 back to 6400, unlike the JSON decoder above, which keeps 7424
    // (6400 plus 1024) as stored.
    EXPECT_EQ(Shortcut::fromCarbon(15, 6400 | 1024).carbonModifiers, 6400);
}

TEST(ShortcutJSONTest, TextThatIsNotAShortcutDecodesAsNone) {
    // Each text fails a different check: not JSON, not an object, a missing field, a string, a
    // fraction, a number out of range, or null.
    for (const char* text : {"abc", "", "false", "[15,6400]", R"({"carbonKeyCode":15})", R"({"carbonKeyCode":"15","carbonModifiers":0})",
                             R"({"carbonKeyCode":15.5,"carbonModifiers":0})", R"({"carbonKeyCode":18446744073709551615,"carbonModifiers":0})",
                             R"({"carbonKeyCode":15,"carbonModifiers":null})"}) {
        EXPECT_FALSE(Shortcut::fromJSON(text)) << text;
    }
}

class ShortcutTextTest : public HotKeysTest {};

TEST_F(ShortcutTextTest, DescriptionIsModifierSymbolsThenTheKeyCapitalised) {
    struct Case {
        Shortcut shortcut;
        std::string text;
    };
    const Case cases[] = {
        {Shortcut(Key::r, kControlOptionCommand), "⌃⌥⌘R"},
        {Shortcut(Key::upArrow, kControlOption), "⌃⌥↑"},
        {Shortcut(Key::F5, ModifierFlags(ModifierFlags::shift)), "⇧F5"},
        {Shortcut(Key::F5, ModifierFlags(ModifierFlags::shift | ModifierFlags::option)), "⌥⇧F5"},
        {Shortcut(Key::space, ModifierFlags(ModifierFlags::shift | ModifierFlags::option)), "⌥⇧Space"},
        {Shortcut(Key::keypad7, ModifierFlags()), "7\u20E3"},
        {Shortcut(Key::F12, kControlOption), "⌃⌥F12"},
        // Keys without a key on the keyboard, and codes beyond any key.
        {Shortcut(Key::function, kControlOption), "⌃⌥\uFFFD"},
        {*Shortcut::fromJSON(R"({"carbonKeyCode":4294967296,"carbonModifiers":6144})"), "⌃⌥\uFFFD"},
        {*Shortcut::fromJSON(R"({"carbonKeyCode":-1,"carbonModifiers":0})"), "\uFFFD"},
    };
    // The JSON is printed with a failure so the failing case can be told apart.
    for (const auto& c : cases) EXPECT_EQ(c.shortcut.description(), c.text) << c.shortcut.json();
}

TEST_F(ShortcutTextTest, KeyTextComesFromTheCurrentLayout) {
    // The key at the place of Y on a US keyboard is Z on a German one.
    keys_->setKeyText(Key::y.rawValue, "z");
    EXPECT_EQ(Shortcut(Key::y, kControlOption).description(), "⌃⌥Z");
    EXPECT_EQ(Shortcut(Key::y, kControlOption).keyEquivalent(), "z");
}

TEST_F(ShortcutTextTest, MenuKeyEquivalents) {
    // Function keys become single private-use characters, space stays a plain space and return
    // becomes its arrow symbol.
    EXPECT_EQ(Shortcut(Key::F12, kControlOption).keyEquivalent(), "\uF70F");
    EXPECT_EQ(Shortcut(Key::F1, kControlOption).keyEquivalent(), "\uF704");
    EXPECT_EQ(Shortcut(Key::space, kControlOption).keyEquivalent(), " ");
    EXPECT_EQ(Shortcut(Key::return_, kControlOption).keyEquivalent(), "↩");
    EXPECT_EQ(Shortcut(Key::keypad1, kControlOption).keyEquivalent(), "1\u20E3");
    EXPECT_EQ(Shortcut(Key::a, kControlOption).keyEquivalent(), "a");
    EXPECT_EQ(Shortcut(Key::help, kControlOption).keyEquivalent(), "?\u20DD");  // one character
    // A key with no menu equivalent, such as mute, gives an empty string rather than the
    // replacement character that description uses.
    EXPECT_EQ(Shortcut(Key::mute, kControlOption).keyEquivalent(), "");
}

TEST_F(ShortcutTextTest, SystemShortcutsAreTheServicesListNormalised) {
    // The double lists pairs of raw key code and Carbon modifiers. F3's 256|1024 must come back as
    // command alone, the same masking fromCarbon does.
    keys_->systemShortcuts = {{Key::F3.rawValue, 256 | 1024}, {Key::tab.rawValue, 256}};
    const auto listed = HotKeys::CarbonHotKeys::systemShortcuts();
    // Both entries survive, in the order the service listed them.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], Shortcut(Key::F3, ModifierFlags(ModifierFlags::command)));
    EXPECT_EQ(listed[1], Shortcut(Key::tab, ModifierFlags(ModifierFlags::command)));
}

}  // namespace
}  // namespace hotkeystest
