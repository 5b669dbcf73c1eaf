/*
 * A read-only line edit that records a keyboard shortcut for a name. Focusing it starts recording:
 * hot keys are paused, and an application event monitor sends each key press and each left or
 * right mouse release to handleRecordingEvent. Recording ends on loss of focus, a click outside
 * the field, Tab, Escape, or a stored shortcut. A recorded shortcut is checked against the
 * application's menu bars and the system's reserved shortcuts, asking through the dialogs where
 * needed, and is then stored for the name and passed to onChange. The shared alive_ pointer lets
 * queued and monitor callbacks tell that the field is gone.
 */
#include "ui/shortcuts/RecorderCocoa.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

#include "hotkeys/CarbonHotKeys.h"
#include "hotkeys/PackageBundle.h"
#include "platform/Platform.h"
#include "runtime/Runtime.h"
#include "services/Dialogs.h"
#include "ui/shortcuts/KeyEvents.h"
#include "ui/shortcuts/LocalEventMonitor.h"
#include "ui/shortcuts/MenuItemShortcut.h"

namespace HotKeys {

namespace {

// The modifiers that decide what a key press means; Caps Lock, the keypad
// flag and the function flag take no part.
Qt::KeyboardModifiers decidingModifiers(Qt::KeyboardModifiers modifiers) {
    // For example, Shift with the keypad flag reduces to Shift alone.
    return modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier);
}

QAction* mainMenuItem(const Shortcut& shortcut) {
    // Every top-level widget is searched: a top-level menu bar first, then the menu bars inside
    // that widget. The first match in any window wins.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        QList<QMenuBar*> bars = top->findChildren<QMenuBar*>();
        if (auto* bar = qobject_cast<QMenuBar*>(top)) bars.prepend(bar);
        for (QMenuBar* bar : bars) {
            if (QAction* found = menuItemWithMatchingShortcut(shortcut, bar)) return found;
        }
    }
    return nullptr;
}

}  // namespace

std::function<void()>& RecorderCocoa::beep() {
    // A single static handler shared by every recorder; replacing it changes the beep for all of
    // them.
    static std::function<void()> handler = [] { QApplication::beep(); };
    return handler;
}

RecorderCocoa::RecorderCocoa(std::shared_ptr<Dialogs> dialogs, Name name, OnChange onChange, QWidget* parent)
    : QLineEdit(parent), dialogs_(std::move(dialogs)), onChange_(std::move(onChange)), shortcutName_(std::move(name)) {
    setReadOnly(true);  // the text is the shortcut, never typed
    setPlaceholderText(QString::fromStdString(localized("record_shortcut")));
    setAlignment(Qt::AlignCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The trailing clear action empties the text, and textDidChange turns that into removing the
    // name's stored shortcut.
    cancelButton_ = addAction(style()->standardIcon(QStyle::SP_LineEditClearButton), QLineEdit::TrailingPosition);
    std::weak_ptr<bool> alive = alive_;
    connect(cancelButton_, &QAction::triggered, this, [this] {
        clear();
        textDidChange(text());
    });
    // The name's stored shortcut is shown right away, before any change notification arrives.
    setStringValue();
    shortcutsNameChangeObserver_ = rt::Runtime::current().notificationCenter().addObserver(
        kShortcutByNameDidChange, [this, alive](const rt::Notification& notification) {
            // After the destructor has reset alive_, this callback does nothing.
            if (alive.expired()) return;
            const auto* changed = notification.info("name");
            if (changed && changed->asString() == shortcutName_.rawValue) setStringValue();
        });
}

RecorderCocoa::~RecorderCocoa() {
    // alive_ is reset first so that queued blocks and the monitor's callback see the field as
    // gone.
    alive_.reset();
    if (eventMonitor_) {
        eventMonitor_.reset();
        // Recording had paused the hot keys, and endRecording is not called here, so they are
        // resumed directly.
        setIsPaused(false);
    }
}

void RecorderCocoa::setShortcutName(const Name& name) {
    // The same raw value keeps the current text; a different name reloads it.
    const bool changed = name.rawValue != shortcutName_.rawValue;
    shortcutName_ = name;
    if (changed) setStringValue();
}

QSize RecorderCocoa::sizeHint() const { return {kMinimumWidth, QLineEdit::sizeHint().height()}; }

void RecorderCocoa::setStringValue() {
    const auto shortcut = getShortcut(shortcutName_);
    setText(shortcut ? QString::fromStdString(shortcut->description()) : QString());
    showClearButtonAsTextRequires();
}

void RecorderCocoa::showClearButtonAsTextRequires() { cancelButton_->setVisible(!text().isEmpty()); }

void RecorderCocoa::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    startRecording();
}

void RecorderCocoa::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    endRecording();
}

void RecorderCocoa::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() != QEvent::ActivationChange) return;
    // Becoming active keeps the field from taking focus for one main-queue turn. Losing activation
    // during recording ends the recording and drops focus, so reactivating the window does not
    // resume it.
    if (isActiveWindow()) {
        preventBecomingKey();
    } else if (eventMonitor_) {
        endRecording();
        clearFocus();
    }
}

void RecorderCocoa::showEvent(QShowEvent* event) {
    QLineEdit::showEvent(event);
    preventBecomingKey();
}

// Qt leaves out the placeholder of a focused field whose text is centred,
// and this field has the focus exactly while it records: the prompt is
// drawn here instead, where the placeholder would be.
void RecorderCocoa::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    // The prompt is drawn only while the field is focused, empty, and has placeholder text.
    if (!hasFocus() || !text().isEmpty() || placeholderText().isEmpty()) return;
    QStyleOptionFrame option;
    initStyleOption(&option);
    QRect area = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const QMargins margins = textMargins();
    area = area.marginsRemoved(margins);
    // The clear button's room stays free, as it does for the text.
    if (cancelButton_->isVisible()) area.setRight(area.right() - area.height());
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(area, Qt::AlignCenter, painter.fontMetrics().elidedText(placeholderText(), Qt::ElideRight, area.width()));
}

// While recording, every key combination is the recorder's: a shortcut of a
// menu item in this window (or any other) must not run first, or the
// menu-conflict check would never see it.
bool RecorderCocoa::event(QEvent* event) {
    // Accepting ShortcutOverride makes Qt deliver the key as an ordinary key press instead of
    // firing a matching QAction. Modifier keys pressed alone are not accepted here.
    if (event->type() == QEvent::ShortcutOverride && eventMonitor_) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!isModifierKey(key->key())) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void RecorderCocoa::startRecording() {
    setPlaceholderText(QString::fromStdString(localized("press_shortcut")));
    showClearButtonAsTextRequires();
    // Hot keys stay paused while the monitor is live, so the combination being pressed does not
    // run its action.
    setIsPaused(true);
    std::weak_ptr<bool> alive = alive_;
    // Key presses and left and right mouse releases are watched; key releases are not.
    eventMonitor_ = std::make_unique<LocalEventMonitor>(
        kKeyDownMask | kLeftMouseUpMask | kRightMouseUpMask, [this, alive](QObject* receiver, QEvent* event) {
            // Once the field is gone, the event is swallowed without touching the field.
            if (alive.expired()) return true;
            return handleRecordingEvent(receiver, event);
        });
    eventMonitor_->start();
}

void RecorderCocoa::endRecording() {
    // A second call, or a call with no recording running, changes nothing, so the hot keys are
    // resumed only once.
    if (!eventMonitor_) return;
    eventMonitor_.reset();
    setPlaceholderText(QString::fromStdString(localized("record_shortcut")));
    showClearButtonAsTextRequires();
    setIsPaused(false);
}

// A window that is being shown or made active must not pick the field as
// its focus by itself; a click or Tab later reaches it normally.
void RecorderCocoa::preventBecomingKey() {
    // The field has NoFocus for one main-queue turn. The queued block restores StrongFocus if the
    // field still exists by then.
    setFocusPolicy(Qt::NoFocus);
    std::weak_ptr<bool> alive = alive_;
    rt::Runtime::current().main().async([this, alive] {
        if (!alive.expired()) setFocusPolicy(Qt::StrongFocus);
    });
}

void RecorderCocoa::blur() {
    if (window()) clearFocus();
    endRecording();
}

void RecorderCocoa::focus() {
    if (!window()) return;
    setFocusPolicy(Qt::StrongFocus);
    // When focus lands here, focusInEvent already starts recording. The check covers a field that
    // already had focus before this call.
    setFocus(Qt::OtherFocusReason);
    if (hasFocus() && !eventMonitor_) startRecording();
}

void RecorderCocoa::textDidChange(const QString& text) {
    if (text.isEmpty()) {
        // An empty text clears the stored shortcut and reports nullopt. Focus then returns to the
        // field, which restarts recording.
        setShortcut(std::nullopt, shortcutName_);
        if (onChange_) onChange_(std::nullopt);
    }
    showClearButtonAsTextRequires();
    if (text.isEmpty()) focus();
}

int RecorderCocoa::runAlert(const std::string& title, const std::string& message, const std::vector<std::string>& buttons) {
    Alert alert;
    alert.messageText = title;
    alert.informativeText = message;
    alert.style = AlertStyle::warning;
    alert.buttons = buttons;
    // A field made without dialogs is wired wrongly, as a world without them.
    if (!dialogs_) platform::missingService(typeid(Dialogs));
    const auto chosen = dialogs_->runModal(alert);
    // Button indices count from kFirstButtonReturn, and no choice counts as index 0. For example,
    // index 1 gives kFirstButtonReturn + 1, which is compared below with kSecondButtonReturn.
    return kFirstButtonReturn + static_cast<int>(chosen.value_or(0));
}

bool RecorderCocoa::handleRecordingEvent(QObject* receiver, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Positions are compared in the field's own coordinates, with kClickSlop pixels allowed
        // beyond each edge. A release farther out ends recording and lets the click through.
        const QPoint local = mapFromGlobal(mouse->globalPosition().toPoint());
        if (!rect().adjusted(-kClickSlop, -kClickSlop, kClickSlop, kClickSlop).contains(local)) {
            blur();
            return false;
        }
        // The clear button is the field's own: its click goes through.
        return receiver != this && receiver->parent() == this ? false : true;
    }
    // Key releases are not watched, so any other event that reaches this point is swallowed.
    if (event->type() != QEvent::KeyPress) return true;
    const auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers = decidingModifiers(key->modifiers());
    // Tab ends recording and passes through, so focus moves on. Escape below also ends recording
    // but is swallowed.
    if (modifiers == Qt::NoModifier && key->key() == Qt::Key_Tab) {
        blur();
        return false;
    }
    if (modifiers == Qt::NoModifier && key->key() == Qt::Key_Escape) {
        blur();
        return true;
    }
    // Delete or Backspace alone clears a recorded shortcut through the clear button, and only when
    // one is shown; the key is swallowed either way.
    if (modifiers == Qt::NoModifier && (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace)) {
        if (cancelButton_->isVisible()) cancelButton_->trigger();
        return true;
    }
    // A key with no modifier, or with Shift only, beeps unless it is a function key. For example,
    // Shift+A beeps, while F5 and Shift+F5 go on.
    if ((modifiers & ~Qt::ShiftModifier) == Qt::NoModifier && !isFunctionKey(key->key())) {
        beep()();
        return true;
    }
    const auto shortcut = shortcutOf(*key);
    // A key without a key code, for example an event with no native scan code, also beeps.
    if (!shortcut) {
        beep()();
        return true;
    }
    // A shortcut already used by a menu item is refused. Recording ends, the alert names the item
    // with its ampersands removed, and recording restarts.
    if (QAction* item = mainMenuItem(*shortcut)) {
        blur();
        runAlert(localized("keyboard_shortcut_used_by_menu_item", item->text().remove('&').toStdString()), "", {});
        focus();
        return true;
    }
    // Plain F12 skips the reserved-shortcut check.
    const bool isPlainF12 = shortcut->carbonKeyCode == Key::F12.rawValue && shortcut->carbonModifiers == 0;
    if (!isPlainF12) {
        for (const auto& reserved : CarbonHotKeys::systemShortcuts()) {
            if (reserved.carbonKeyCode != shortcut->carbonKeyCode || reserved.carbonModifiers != shortcut->carbonModifiers)
                continue;
            blur();
            const int response = runAlert(localized("keyboard_shortcut_used_by_system"),
                                          localized("keyboard_shortcuts_can_be_changed"),
                                          {localized("ok"), localized("force_use_shortcut")});
            focus();
            // Only the second button goes on to store the shortcut. Any other answer keeps the old
            // shortcut and goes back to recording.
            if (response != kSecondButtonReturn) return true;
            break;
        }
    }
    // The shortcut is shown, stored for the name and reported to onChange, and then recording
    // ends.
    setText(QString::fromStdString(shortcut->description()));
    showClearButtonAsTextRequires();
    setShortcut(*shortcut, shortcutName_);
    if (onChange_) onChange_(*shortcut);
    blur();
    return true;
}

}  // namespace HotKeys
