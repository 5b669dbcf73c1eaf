#include <string>
#include <vector>

#include "HotKeysFixture.h"

namespace hotkeystest {
namespace {

using HotKeys::EventType;


class HandlersTest : public HotKeysTest {
protected:
    std::vector<std::string> ran_;
};

TEST_F(HandlersTest, HandlersRunInOrderOnTheirEdgeForEveryNameHoldingTheShortcut) {
    Name volume("volume", kF12);
    Name other("other");
    HotKeys::onKeyUp(volume, [this] { ran_.push_back("up 1"); });
    HotKeys::onKeyUp(volume, [this] { ran_.push_back("up 2"); });
    HotKeys::onKeyDown(volume, [this] { ran_.push_back("down"); });
    HotKeys::onKeyUp(other, [this] { ran_.push_back("other"); });
    EXPECT_TRUE(press(kF12));
    EXPECT_EQ(ran_, (std::vector<std::string>{"down", "up 1", "up 2"}));

    // The stored shortcut is read at each press.
    ran_.clear();
    defaults().set("HotKeys_other", rt::Value(kF12.json()));
    EXPECT_TRUE(press(kF12));
    EXPECT_EQ(ran_, (std::vector<std::string>{"down", "up 1", "up 2", "other"}));
}

TEST_F(HandlersTest, AHandlerRegistersTheStoredShortcutAndANameWithoutOneWaits) {
    Name later("later");
    HotKeys::onKeyUp(later, [this] { ran_.push_back("later"); });
    EXPECT_EQ(keys_->registeredCount(), 0u);
    later.setShortcut(kF11);
    EXPECT_TRUE(press(kF11));
    EXPECT_EQ(ran_, std::vector<std::string>{"later"});
}

TEST_F(HandlersTest, PausedRunsNothingAndTheKeysStayHeld) {
    Name volume("volume", kF12);
    HotKeys::onKeyUp(volume, [this] { ran_.push_back("up"); });
    auto stream = HotKeys::events(volume);
    drain();
    HotKeys::setIsPaused(true);
    EXPECT_TRUE(press(kF12));
    EXPECT_TRUE(ran_.empty());
    EXPECT_EQ(stream->buffered(), 0u);
    HotKeys::setIsPaused(false);
    EXPECT_TRUE(press(kF12));
    EXPECT_EQ(ran_, std::vector<std::string>{"up"});
}

TEST_F(HandlersTest, DisableAndEnableReleaseAndHoldTheNamesShortcuts) {
    Name volume("volume", kF12);
    HotKeys::onKeyUp(volume, [this] { ran_.push_back("up"); });
    HotKeys::disable({volume});
    EXPECT_FALSE(press(kF12));
    HotKeys::enable({volume});
    EXPECT_TRUE(press(kF12));
    EXPECT_EQ(ran_, std::vector<std::string>{"up"});
}

TEST_F(HandlersTest, StreamsYieldEventsInOrderAndTheFilteredOneOnlyItsType) {
    Name volume("volume", kF12);
    auto all = HotKeys::events(volume);
    auto ups = HotKeys::events(volume, EventType::keyUp);
    EXPECT_TRUE(press(kF12));  // before the streams have joined: nothing
    EXPECT_EQ(all->buffered(), 0u);
    drain();
    EXPECT_TRUE(press(kF12));
    EXPECT_EQ(all->next(), EventType::keyDown);
    EXPECT_EQ(all->next(), EventType::keyUp);
    EXPECT_FALSE(all->next());
    EXPECT_EQ(ups->next(), EventType::keyUp);
    EXPECT_FALSE(ups->next());

    std::vector<EventType> consumed;
    all->setConsumer([&](EventType type) { consumed.push_back(type); });
    EXPECT_TRUE(press(kF12));
    EXPECT_EQ(consumed, (std::vector<EventType>{EventType::keyDown, EventType::keyUp}));
}

TEST_F(HandlersTest, AStreamOnlyNameKeepsItsShortcutHeldAfterTheStreamEnds) {
    Name volume("volume");
    auto stream = HotKeys::events(volume);
    drain();
    volume.setShortcut(kF12);
    stream.reset();
    drain();
    // The name stays a key of the stream tables, so its shortcut is in use.
    EXPECT_TRUE(held(kF12));
}

TEST_F(HandlersTest, RemoveAllHandlersReleasesTheShortcutsOfStreamsToo) {
    Name volume("volume", kF12);
    Name streamed("streamed", kF11);
    HotKeys::onKeyUp(volume, [this] { ran_.push_back("up"); });
    auto stream = HotKeys::events(streamed);
    drain();
    HotKeys::removeAllHandlers();
    EXPECT_EQ(keys_->registeredCount(), 0u);
    HotKeys::enable({streamed});
    EXPECT_TRUE(press(kF11));
    EXPECT_EQ(stream->buffered(), 2u);
    EXPECT_TRUE(ran_.empty());
}

}  // namespace
}  // namespace hotkeystest
