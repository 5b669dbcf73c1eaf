// The Qt pieces of the package on the offscreen platform, with key events
// as the window system would deliver them.
#include <QAction>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include "QtFixture.h"
#include "hotkeys/CarbonHotKeys.h"
#include "ui/shortcuts/KeyboardShortcutModifier.h"
#include "ui/shortcuts/MenuItemShortcut.h"
#include "ui/shortcuts/MenuKeyWatch.h"
#include "ui/shortcuts/Recorder.h"
#include "ui/shortcuts/RecorderCocoa.h"

namespace hotkeystest {
namespace {

using HotKeys::EventType;
using HotKeys::RecorderCocoa;

// Shares the HotKeysTest fixture; its drain is called after each change before checking what
// should follow from it.
class ShortcutWidgetsTest : public HotKeysTest {};

// Counts the key events that reach an object.
class KeyCounter final : public QObject {
public:
    // The filter sees each event before its target does. Returning false lets every event through,
    // so the filter only counts.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) ++count;
        return false;
    }
    int count = 0;
};

// An action bound with setShortcut mirrors the name's shortcut as a QKeySequence. Carbon control
// shows as Ctrl, option as Alt and command as Meta.
TEST_F(ShortcutWidgetsTest, AnActionBoundToANameShowsItsShortcutAndFollowsIt) {
    Name increaseVolume("increaseVolume", kF12);
    Name decreaseVolume("decreaseVolume", kF11);
    QAction action("Louder");
    HotKeys::setShortcut(&action, std::optional<Name>(increaseVolume));
    EXPECT_EQ(action.shortcut().toString(), "Ctrl+Alt+F12");

    // Clearing the name's shortcut shows on the action only after drain, so the update reaches the
    // action through queued work.
    increaseVolume.setShortcut(std::nullopt);
    drain();
    EXPECT_TRUE(action.shortcut().isEmpty());
    // Changing the other name must leave this action alone; only increaseVolume's change below
    // should show.
    decreaseVolume.setShortcut(Shortcut(Key::F10, kControlOption));  // another name: no change
    increaseVolume.setShortcut(Shortcut(Key::k, ModifierFlags(ModifierFlags::command | ModifierFlags::shift)));
    drain();
    EXPECT_EQ(action.shortcut().toString(), "Meta+Shift+K");

    // Bound to the second name, the first one's changes no longer reach it.
    HotKeys::setShortcut(&action, std::optional<Name>(decreaseVolume));
    increaseVolume.setShortcut(kF12);
    drain();
    // Rebinding shows decreaseVolume's F10, and the F12 just set on increaseVolume is ignored.
    EXPECT_EQ(action.shortcut().toString(), "Ctrl+Alt+F10");
    // An empty optional unbinds the action: its shortcut is cleared and later changes of either
    // name are not followed.
    HotKeys::setShortcut(&action, std::optional<Name>());
    decreaseVolume.setShortcut(kF11);
    drain();
    EXPECT_TRUE(action.shortcut().isEmpty());
}

// The search takes the menu's actions in order and descends into a submenu where it stands. It
// returns the first action whose shortcut matches, or nullptr when none does.
TEST_F(ShortcutWidgetsTest, MenuSearchIsDepthFirstAndTheFirstMatchWins) {
    QMenu menu;
    QMenu* sub = menu.addMenu("Sub");
    QAction* inner = sub->addAction("Inner");
    inner->setShortcut(QKeySequence("Ctrl+Alt+F12"));
    QAction* quit = menu.addAction("Quit");
    quit->setShortcut(QKeySequence("Meta+Shift+Q"));
    EXPECT_EQ(HotKeys::menuItemWithMatchingShortcut(kF12, &menu), inner);
    EXPECT_EQ(HotKeys::menuItemWithMatchingShortcut(Shortcut(Key::q, ModifierFlags(ModifierFlags::command | ModifierFlags::shift)), &menu),
              quit);
    // Modifiers must match exactly: command alone does not match command-shift Q.
    EXPECT_EQ(HotKeys::menuItemWithMatchingShortcut(Shortcut(Key::q, ModifierFlags(ModifierFlags::command)), &menu), nullptr);
    QAction* top = menu.addAction("Top");
    top->setShortcut(QKeySequence("Ctrl+Alt+F12"));
    // Removing and re-adding the submenu's action moves it to the end, after Top.
    menu.removeAction(sub->menuAction());
    menu.addMenu(sub);  // now after the top-level match
    EXPECT_EQ(HotKeys::menuItemWithMatchingShortcut(kF12, &menu), top);
}

// While a menu is open the hot keys are unregistered. The menu key watch turns a matching key
// event into the name's handlers and eats the event.
TEST_F(ShortcutWidgetsTest, WhileAMenuIsOpenTheShortcutWorksThroughTheMenuAndIsConsumed) {
    // Paired with removeMenuKeyWatch at the end of the test.
    installMenuKeyWatch();
    Name volume("increaseVolume", kF12);
    int ups = 0;
    HotKeys::onKeyUp(volume, [&] { ++ups; });
    // 6144 is kF12's Carbon modifiers, control and option. The id is compared again after the menu
    // closes.
    const auto id = keys_->idOf(kF12.carbonKeyCode, 6144);
    ASSERT_TRUE(id);

    QMenu menu;
    menu.addAction("Item");
    menu.popup(QPoint(10, 10));
    QApplication::processEvents();
    EXPECT_TRUE(HotKeys::CarbonHotKeys::isMenuOpen());
    // Opening the menu takes every hot key off the double's registrations.
    EXPECT_EQ(keys_->registeredCount(), 0u);

    KeyCounter reached;
    menu.installEventFilter(&reached);
    // Both press and release are sent because the release is what fires onKeyUp. Each event
    // carries the key's code as its native code (see sendKey).
    sendKey(&menu, QEvent::KeyPress, Qt::Key_F12, Qt::ControlModifier | Qt::AltModifier, Key::F12);
    sendKey(&menu, QEvent::KeyRelease, Qt::Key_F12, Qt::ControlModifier | Qt::AltModifier, Key::F12);
    EXPECT_EQ(ups, 1);
    EXPECT_EQ(reached.count, 0);  // consumed before the menu saw it
    // Control alone is not kF12's modifiers, so the press passes through to the menu's filter.
    sendKey(&menu, QEvent::KeyPress, Qt::Key_F12, Qt::ControlModifier, Key::F12);
    EXPECT_EQ(reached.count, 1);  // not a shortcut: the menu gets it

    menu.hide();
    QApplication::processEvents();
    EXPECT_FALSE(HotKeys::CarbonHotKeys::isMenuOpen());
    // After the menu closes, the key is registered again under the id it had before.
    EXPECT_EQ(keys_->idOf(kF12.carbonKeyCode, 6144), id);
    removeMenuKeyWatch();
}

// Handlers bound to a widget listen only while it is shown; showing and hiding take effect after
// drain.
TEST_F(ShortcutWidgetsTest, TheViewModifierListensWhileTheWidgetIsShown) {
    Name volume("increaseVolume", kF12);
    QWidget widget;
    std::vector<EventType> all;
    int ups = 0;
    HotKeys::onKeyboardShortcut(&widget, volume, [&](EventType type) { all.push_back(type); });
    // This overload calls back only for the event type given, here key up.
    HotKeys::onKeyboardShortcut(&widget, volume, EventType::keyUp, [&] { ++ups; });
    // press returns true here and below; only the handlers' records tell whether the widget
    // listened.
    EXPECT_TRUE(press(kF12));
    EXPECT_TRUE(all.empty());  // not shown yet

    widget.show();
    drain();
    EXPECT_TRUE(press(kF12));
    // One press delivers key down and then key up to the handler that takes every type.
    EXPECT_EQ(all, (std::vector<EventType>{EventType::keyDown, EventType::keyUp}));
    EXPECT_EQ(ups, 1);

    widget.hide();
    drain();
    EXPECT_TRUE(press(kF12));
    EXPECT_EQ(ups, 1);
}

// A Recorder builds a field, and a label only when given a title. Its field shows the bound name's
// shortcut text.
TEST_F(ShortcutWidgetsTest, RecorderViewsWithAndWithoutALabel) {
    Name volume("increaseVolume", kF12);
    Name brightness("increaseBrightness", Shortcut(Key::F2, kControlOption));
    int changes = 0;
    auto dialogs = std::make_shared<DialogsRecorder>();
    HotKeys::Recorder bare(dialogs, volume, [&](const std::optional<Shortcut>&) { ++changes; });
    EXPECT_FALSE(bare.hasLabel());
    EXPECT_EQ(bare.field()->text(), "⌃⌥F12");
    // A short shortcut text leaves the field at its minimum width.
    EXPECT_EQ(bare.field()->sizeHint().width(), RecorderCocoa::kMinimumWidth);

    HotKeys::Recorder titled(dialogs, QString("Volume up"), volume);
    ASSERT_TRUE(titled.hasLabel());
    EXPECT_EQ(static_cast<QLabel*>(titled.label())->text(), "Volume up");

    // setName rebinds the field to another name and updates its text at once.
    bare.setName(brightness);
    EXPECT_EQ(bare.field()->text(), "⌃⌥F2");
    // Both recorders of one name follow a change made anywhere.
    HotKeys::Recorder second(dialogs, brightness);
    // The fields show the change with no drain in between.
    brightness.setShortcut(Shortcut(Key::F3, kControlOption));
    EXPECT_EQ(bare.field()->text(), "⌃⌥F3");
    EXPECT_EQ(second.field()->text(), "⌃⌥F3");
    // titled is still bound to volume, so it keeps F12.
    EXPECT_EQ(titled.field()->text(), "⌃⌥F12");
    EXPECT_EQ(changes, 0);  // changes made elsewhere are not reported
}

// The recorder field, focused in an active window.
class RecorderFieldTest : public ShortcutWidgetsTest {
protected:
    // SetUp shows and activates the window, then runs events and drain before focusing the field.
    // Recording starts with the focus, which the last assertion checks.
    void SetUp() override {
        // beep() is a settable static hook, so the test counts beeps instead of sounding them.
        // TearDown puts QApplication::beep back.
        RecorderCocoa::beep() = [this] { ++beeps_; };
        window_.setCentralWidget(field_ = new RecorderCocoa(dialogs_, name_, [this](const std::optional<Shortcut>& s) { changes_.push_back(s); }));
        window_.show();
        window_.activateWindow();
        QApplication::setActiveWindow(&window_);
        QApplication::processEvents();
        drain();  // the field may take the focus now
        field_->setFocus();
        QApplication::processEvents();
        ASSERT_TRUE(field_->isRecording());
    }
    void TearDown() override { RecorderCocoa::beep() = [] { QApplication::beep(); }; }

    // A press followed by a release of the same key, as one keystroke.
    void type(int qtKey, Qt::KeyboardModifiers modifiers, const Key& key) {
        sendKey(field_, QEvent::KeyPress, qtKey, modifiers, key);
        sendKey(field_, QEvent::KeyRelease, qtKey, modifiers, key);
    }

    Name name_{"custom"};
    std::shared_ptr<DialogsRecorder> dialogs_ = std::make_shared<DialogsRecorder>();
    QMainWindow window_;
    RecorderCocoa* field_ = nullptr;
    std::vector<std::optional<Shortcut>> changes_;
    int beeps_ = 0;
};

// A plain or shift-only letter is refused with a beep and recording goes on. A function key needs
// no modifier.
TEST_F(RecorderFieldTest, AFunctionKeyAloneIsTakenAndPlainLettersBeep) {
    // Global hot keys are paused while the field records, and they resume once it takes a
    // shortcut.
    EXPECT_TRUE(HotKeys::isPaused());
    type(Qt::Key_K, Qt::NoModifier, Key::k);
    type(Qt::Key_K, Qt::ShiftModifier, Key::k);
    EXPECT_EQ(beeps_, 2);
    EXPECT_TRUE(field_->isRecording());
    EXPECT_TRUE(changes_.empty());

    type(Qt::Key_F5, Qt::NoModifier, Key::F5);
    EXPECT_EQ(name_.shortcut(), Shortcut(Key::F5, ModifierFlags()));
    EXPECT_EQ(field_->text(), "F5");
    ASSERT_EQ(changes_.size(), 1u);
    EXPECT_EQ(changes_[0], Shortcut(Key::F5, ModifierFlags()));
    EXPECT_FALSE(field_->isRecording());
    EXPECT_FALSE(HotKeys::isPaused());
    // The new shortcut is registered with the service as F5's raw code with modifiers 0.
    EXPECT_TRUE(keys_->isRegistered(Key::F5.rawValue, 0));
}

// Escape ends recording without changing the name. Backspace, carrying the delete key's code,
// clears the shortcut and reports an empty optional.
TEST_F(RecorderFieldTest, EscapeKeepsTheShortcutAndDeleteClearsIt) {
    name_.setShortcut(kF12);
    type(Qt::Key_Escape, Qt::NoModifier, Key::escape);
    EXPECT_FALSE(field_->isRecording());
    EXPECT_EQ(name_.shortcut(), kF12);

    // Focusing the field again starts recording again.
    field_->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(field_->isRecording());
    type(Qt::Key_Backspace, Qt::NoModifier, Key::delete_);
    EXPECT_FALSE(name_.shortcut());
    ASSERT_EQ(changes_.size(), 1u);
    EXPECT_FALSE(changes_[0]);
    EXPECT_EQ(field_->text(), "");
}

// How many pixels of the field's middle band are drawn over its base
// colour: the prompt's text, drawn or not.
int promptPixels(QWidget* field) {
    // grab renders the field into an image. The counted band runs from a quarter to three quarters
    // of its height, 6 pixels in from each side, where the prompt text sits.
    const QImage image = field->grab().toImage();
    const QColor base = field->palette().color(QPalette::Base);
    int count = 0;
    for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y) {
        for (int x = 6; x < image.width() - 6; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // A pixel counts when its channels differ from the base colour by more than 90 in
            // total; black text on a white base, for instance, differs by 765.
            count += std::abs(pixel.red() - base.red()) + std::abs(pixel.green() - base.green()) +
                         std::abs(pixel.blue() - base.blue()) > 90;
        }
    }
    return count;
}

// The field's placeholder text is its prompt, one while recording and another while idle; the
// pixel counts show each one is drawn.
TEST_F(RecorderFieldTest, WhileRecordingTheEmptyFieldShowsThePrompt) {
    ASSERT_TRUE(field_->hasFocus());
    EXPECT_EQ(field_->placeholderText(), "Press Shortcut");
    const int recording = promptPixels(field_);
    // More than 10 differing pixels means the prompt's text was drawn.
    EXPECT_GT(recording, 10);

    // Idle, the field shows its other prompt in the same place.
    type(Qt::Key_Escape, Qt::NoModifier, Key::escape);
    ASSERT_FALSE(field_->isRecording());
    EXPECT_EQ(field_->placeholderText(), "Record Shortcut");
    EXPECT_GT(promptPixels(field_), 10);

    // With a shortcut shown, only the shortcut is drawn.
    field_->setFocus();
    QApplication::processEvents();
    // A shortcut set while the field has the focus is shown in the field.
    name_.setShortcut(kF12);
    ASSERT_TRUE(field_->hasFocus());
    EXPECT_EQ(field_->text(), "⌃⌥F12");
}

// A shortcut already used by a menu-bar item is refused. One alert names the item and gives no
// buttons, and the name gets no shortcut.
TEST_F(RecorderFieldTest, AMainMenuItemsShortcutIsRefusedWithAnAlert) {
    QMenu* file = window_.menuBar()->addMenu("File");
    file->addAction("Open Recent")->setShortcut(QKeySequence("Ctrl+Alt+K"));
    type(Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, Key::k);
    ASSERT_EQ(dialogs_->alerts.size(), 1u);
    EXPECT_NE(dialogs_->alerts[0].messageText.find("Open Recent"), std::string::npos);
    EXPECT_TRUE(dialogs_->alerts[0].buttons.empty());
    EXPECT_FALSE(name_.shortcut());
    EXPECT_TRUE(field_->isRecording());  // records again after the alert
}

// The double lists command-Tab as a system shortcut, and Qt's Meta arrives as command. The alert
// offers OK and Use Anyway: answer 0 refuses, answer 1 takes the shortcut.
TEST_F(RecorderFieldTest, ASystemShortcutNeedsForceUse) {
    keys_->systemShortcuts = {{Key::tab.rawValue, 256}};
    type(Qt::Key_Tab, Qt::MetaModifier, Key::tab);  // "ok": refused
    ASSERT_EQ(dialogs_->alerts.size(), 1u);
    EXPECT_EQ(dialogs_->alerts[0].buttons, (std::vector<std::string>{"OK", "Use Anyway"}));
    EXPECT_FALSE(name_.shortcut());
    EXPECT_TRUE(field_->isRecording());

    dialogs_->answer = 1;  // "force_use_shortcut"
    type(Qt::Key_Tab, Qt::MetaModifier, Key::tab);
    EXPECT_EQ(name_.shortcut(), Shortcut(Key::tab, ModifierFlags(ModifierFlags::command)));
    // Only the accepted shortcut reaches the change callback; the refused try added nothing.
    EXPECT_EQ(changes_.size(), 1u);
}

// The focused field pauses the volume hot key, so the first press fires nothing. Escape ends
// recording, and the next press fires key up.
TEST_F(RecorderFieldTest, GlobalShortcutsArePausedWhileRecording) {
    Name volume("increaseVolume", kF12);
    int ups = 0;
    HotKeys::onKeyUp(volume, [&] { ++ups; });
    EXPECT_TRUE(press(kF12));
    EXPECT_EQ(ups, 0);
    type(Qt::Key_Escape, Qt::NoModifier, Key::escape);
    EXPECT_TRUE(press(kF12));
    EXPECT_EQ(ups, 1);
}

}  // namespace
}  // namespace hotkeystest
