#include <optional>
#include <string>

#include "HotKeysFixture.h"
#include "hotkeys/CarbonHotKeys.h"

namespace hotkeystest {
namespace {

const Shortcut kCommandK(Key::k, ModifierFlags(ModifierFlags::command | ModifierFlags::shift));

class NamesTest : public HotKeysTest {};

TEST_F(NamesTest, ADefaultIsStoredAtFirstStartOnlyAndClearingSurvivesARestart) {
    restart();  // on a settings file
    {
        Name name("increaseVolume", kF12);
        EXPECT_EQ(defaults().string("HotKeys_increaseVolume"), R"({"carbonKeyCode":111,"carbonModifiers":6144})");
        EXPECT_TRUE(held(kF12));
        EXPECT_EQ(changesOf("increaseVolume"), 1u);
    }
    restart();
    {
        Name name("increaseVolume", kF12);
        EXPECT_EQ(changesOf("increaseVolume"), 0u);  // nothing written again
        EXPECT_EQ(name.shortcut(), kF12);
        name.setShortcut(std::nullopt);
        EXPECT_EQ(defaults().object("HotKeys_increaseVolume"), rt::Value(false));
        EXPECT_FALSE(held(kF12));
    }
    restart();
    Name name("increaseVolume", kF12);
    EXPECT_FALSE(name.shortcut());
    EXPECT_EQ(defaults().object("HotKeys_increaseVolume"), rt::Value(false));
    EXPECT_EQ(changesOf("increaseVolume"), 0u);

    HotKeys::reset({name});
    EXPECT_EQ(defaults().string("HotKeys_increaseVolume"), kF12.json());
    EXPECT_EQ(changesOf("increaseVolume"), 1u);
    EXPECT_TRUE(held(kF12));
}

TEST_F(NamesTest, ClearingANameWithoutDefaultRemovesItsKeyAndClearingNothingPostsNothing) {
    Name name("custom");
    name.setShortcut(std::nullopt);
    EXPECT_EQ(changesOf("custom"), 0u);
    name.setShortcut(kCommandK);
    EXPECT_EQ(defaults().string("HotKeys_custom"), kCommandK.json());
    name.setShortcut(std::nullopt);
    EXPECT_FALSE(defaults().object("HotKeys_custom"));
    EXPECT_EQ(changesOf("custom"), 2u);
    EXPECT_FALSE(held(kCommandK));
    HotKeys::reset({name});  // nothing stored, no default: nothing happens
    EXPECT_EQ(changesOf("custom"), 2u);
}

TEST_F(NamesTest, SettingTheSameShortcutTwiceHoldsOneHotKeyAndPostsTwice) {
    Name name("custom");
    name.setShortcut(kCommandK);
    name.setShortcut(kCommandK);
    EXPECT_EQ(keys_->registeredCount(), 1u);
    EXPECT_EQ(HotKeys::CarbonHotKeys::hotKeys().size(), 1u);
    EXPECT_EQ(changesOf("custom"), 2u);
}

TEST_F(NamesTest, AStoredValueThatIsNotAShortcutReadsAsNone) {
    defaults().set("HotKeys_custom", rt::Value(std::string("abc")));
    EXPECT_FALSE(HotKeys::getShortcut(Name("custom")));
    defaults().set("HotKeys_custom", rt::Value(std::int64_t{42}));
    EXPECT_FALSE(HotKeys::getShortcut(Name("custom")));
    // A stored value that is there, even unreadable, keeps the default away.
    Name withDefault("custom", kF12);
    EXPECT_FALSE(withDefault.shortcut());
}

TEST_F(NamesTest, NamesAreEqualByTheirStringAlone) {
    EXPECT_EQ(Name("a", kF12), Name("a", kF11));
    EXPECT_FALSE(Name("a") == Name("b"));
}

// Two names holding one shortcut: changing one of them keeps the hot key
// for the other, whose handlers keep running.
TEST_F(NamesTest, ChangingOneOfTwoNamesThatShareAShortcutKeepsItForTheOther) {
    Name first("first");
    Name second("second");
    first.setShortcut(kF12);
    second.setShortcut(kF12);
    int secondRan = 0;
    HotKeys::onKeyUp(second, [&] { ++secondRan; });

    first.setShortcut(kF11);
    EXPECT_TRUE(held(kF12));
    EXPECT_TRUE(press(kF12));
    EXPECT_EQ(secondRan, 1);

    first.setShortcut(std::nullopt);
    HotKeys::reset({first});
    EXPECT_TRUE(press(kF12));
    EXPECT_EQ(secondRan, 2);

    // When the last holder lets go, the hot key goes.
    second.setShortcut(kF11);
    EXPECT_FALSE(held(kF12));
}

}  // namespace
}  // namespace hotkeystest
