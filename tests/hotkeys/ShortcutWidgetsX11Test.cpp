// The Qt pieces with real key events: Qt on xcb and the X11 hot keys under
// a private X server, keys pressed through XTest.
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QWindow>

#include <QMenuBar>

#include "HotKeysFixture.h"
#include "QtFixture.h"
#include "hotkeys/CarbonHotKeys.h"
#include "platform/SystemLog.h"
#include "ui/shortcuts/MenuKeyWatch.h"
#include "ui/shortcuts/RecorderCocoa.h"
// X headers last.
#include "X11Fixture.h"

namespace hotkeystest {
namespace {

using HotKeys::CarbonHotKeys;
using HotKeys::RecorderCocoa;

// Control and Shift: Qt's menus close when Alt is pressed (the style's
// Alt-key navigation), which would end the menu before F12 comes.
const Shortcut kControlShiftF12(Key::F12, ModifierFlags(ModifierFlags::control | ModifierFlags::shift));

// Runs under WorldTest, whose runtime's main queue receives what the X11 hot-key service hands
// over. Each test installs that service as the HotKeyService and adds the menu key watch.
class ShortcutWidgetsX11 : public testsupport::WorldTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(keyboard_.display());
        ASSERT_EQ(QApplication::platformName(), "xcb");
        // The function keys are freed first so that Control with an F key reaches the client as a
        // plain press.
        keyboard_.freeFunctionKeys();
        hotKeys_ = platform::openHotKeyServiceX11(runtime().main(), platform::use<platform::SystemLog>());
        ASSERT_TRUE(hotKeys_);
        platform::install<platform::HotKeyService>(hotKeys_);
        installMenuKeyWatch();
    }
    // Undoes SetUp in reverse: the watch goes before the service is uninstalled.
    void TearDown() override {
        removeMenuKeyWatch();
        platform::install<platform::HotKeyService>(nullptr);
    }

    // There is no window manager: the test gives the window the X focus.
    void activate(QWidget& window) {
        window.show();
        // The window must be exposed before XSetInputFocus, since X refuses focus to a window that
        // is not viewable.
        ASSERT_TRUE(waitFor([&] { return window.isVisible() && window.windowHandle() && window.windowHandle()->isExposed(); }));
        XSetInputFocus(keyboard_.display(), static_cast<::Window>(window.winId()), RevertToParent, CurrentTime);
        // XSync flushes the focus request so the wait below sees its effect.
        XSync(keyboard_.display(), False);
        ASSERT_TRUE(waitFor([&] { return window.isActiveWindow(); }));
    }

    bool waitFor(const std::function<bool()>& done) {
        // Each round also runs Qt's event processing, which the xcb events need, for at most 5
        // seconds.
        return hotkeystest::waitFor(runtime(), done, 5.0, [] { QApplication::processEvents(); });
    }

    XKeyboard keyboard_;
    std::shared_ptr<platform::HotKeyService> hotKeys_;
};

TEST_F(ShortcutWidgetsX11, WithAMenuOpenTheShortcutWorksIsConsumedAndTheGrabsReturn) {
    Name volume("increaseVolume", kControlShiftF12);
    int ups = 0;
    HotKeys::onKeyUp(volume, [&] { ++ups; });
    // Exactly one hot key is registered for the name; its id is the map's key.
    ASSERT_EQ(CarbonHotKeys::hotKeys().size(), 1u);
    const auto id = CarbonHotKeys::hotKeys().begin()->first;

    QMainWindow window;
    window.resize(200, 200);
    activate(window);
    QMenu menu(&window);
    QAction* item = menu.addAction("Item");
    int triggered = 0;
    QObject::connect(item, &QAction::triggered, [&] { ++triggered; });
    menu.popup(window.mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(waitFor([&] { return menu.isVisible() && CarbonHotKeys::isMenuOpen(); }));
    // With the menu open the hot key has no Carbon registration, as in the offscreen test.
    EXPECT_FALSE(CarbonHotKeys::hotKeys().at(id).carbonHotKey);

    keyboard_.press({kControl, XK_Shift_L}, XK_F12);
    ASSERT_TRUE(waitFor([&] { return ups == 1; }));
    // The handler fired and the menu is still open, so the key never reached the menu.
    EXPECT_TRUE(menu.isVisible());

    menu.hide();
    ASSERT_TRUE(waitFor([&] { return !CarbonHotKeys::isMenuOpen(); }));
    ASSERT_EQ(CarbonHotKeys::hotKeys().count(id), 1u);
    // Closing the menu brings back the registration under the same id, and the next press works
    // through it again.
    EXPECT_TRUE(CarbonHotKeys::hotKeys().at(id).carbonHotKey);
    keyboard_.press({kControl, XK_Shift_L}, XK_F12);
    EXPECT_TRUE(waitFor([&] { return ups == 2; }));
    // Neither press triggered the menu item.
    EXPECT_EQ(triggered, 0);
}

// The same rules as the offscreen recorder test, with keys from XTest: plain and shift-only k
// beep, and F5 alone is taken.
TEST_F(ShortcutWidgetsX11, TheRecorderFieldRecordsRealKeyPresses) {
    Name name("custom");
    int beeps = 0;
    RecorderCocoa::beep() = [&] { ++beeps; };
    QMainWindow window;
    auto* field = new RecorderCocoa(std::make_shared<DialogsRecorder>(), name);
    window.setCentralWidget(field);
    activate(window);
    field->setFocus();
    ASSERT_TRUE(waitFor([&] { return field->isRecording(); }));

    keyboard_.press({}, XK_k);
    keyboard_.press({XK_Shift_L}, XK_k);
    ASSERT_TRUE(waitFor([&] { return beeps == 2; }));
    EXPECT_TRUE(field->isRecording());
    keyboard_.press({}, XK_F5);
    // The recorded shortcut arrives through the queue, so the test waits for it before checking
    // the text.
    ASSERT_TRUE(waitFor([&] { return name.shortcut().has_value(); }));
    EXPECT_EQ(name.shortcut(), Shortcut(Key::F5, ModifierFlags()));
    EXPECT_EQ(field->text(), "F5");
    EXPECT_FALSE(field->isRecording());
    RecorderCocoa::beep() = [] { QApplication::beep(); };
}

TEST_F(ShortcutWidgetsX11, AShortcutOfAMenuItemInTheRecordersWindowGoesToTheRecorder) {
    auto dialogs = std::make_shared<DialogsRecorder>();
    Name name("custom");
    QMainWindow window;
    // A non-native menu bar keeps the menu inside the window, so its shortcut belongs to the same
    // window as the recorder.
    window.menuBar()->setNativeMenuBar(false);
    QAction* item = window.menuBar()->addMenu("File")->addAction("Open Recent");
    item->setShortcut(QKeySequence("Ctrl+Shift+K"));
    int triggered = 0;
    QObject::connect(item, &QAction::triggered, [&] { ++triggered; });
    auto* field = new RecorderCocoa(dialogs, name);
    window.setCentralWidget(field);
    activate(window);

    field->setFocus();
    ASSERT_TRUE(waitFor([&] { return field->isRecording(); }));
    // While recording, the keys go to the recorder, which alerts about the conflict instead of
    // triggering the item.
    keyboard_.press({kControl, XK_Shift_L}, XK_k);
    ASSERT_TRUE(waitFor([&] { return dialogs->alerts.size() == 1; }));
    EXPECT_NE(dialogs->alerts[0].messageText.find("Open Recent"), std::string::npos);
    EXPECT_FALSE(name.shortcut());
    EXPECT_EQ(triggered, 0);
    EXPECT_TRUE(field->isRecording());

    // Recording ended, the menu item's shortcut works as usual.
    keyboard_.press({}, XK_Escape);
    // Once recording ends, the same keys trigger the item and raise no second alert.
    ASSERT_TRUE(waitFor([&] { return !field->isRecording(); }));
    keyboard_.press({kControl, XK_Shift_L}, XK_k);
    ASSERT_TRUE(waitFor([&] { return triggered == 1; }));
    EXPECT_EQ(dialogs->alerts.size(), 1u);
}

}  // namespace
}  // namespace hotkeystest
