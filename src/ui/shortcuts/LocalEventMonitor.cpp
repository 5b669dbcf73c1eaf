/*
 * Filters every event of the Qt application before it is delivered. Only the key and mouse-release
 * types selected by the bit mask reach the callback, which may swallow them. isModifierKey and
 * isFunctionKey classify Qt key codes, both here and for the recorder.
 */
#include "ui/shortcuts/LocalEventMonitor.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace HotKeys {

LocalEventMonitor::LocalEventMonitor(unsigned events, Callback callback) : events_(events), callback_(std::move(callback)) {}

LocalEventMonitor::~LocalEventMonitor() {
    // Only a started monitor installed a filter, and without an application there is none to
    // remove.
    if (started_ && qApp) qApp->removeEventFilter(this);
}

void LocalEventMonitor::start() {
    // Calling start again does nothing. Before a QApplication exists the call also does nothing,
    // and it is not retried later.
    if (started_ || !qApp) return;
    started_ = true;
    qApp->installEventFilter(this);
}

bool LocalEventMonitor::wants(const QEvent& event) const {
    switch (event.type()) {
        // A modifier key alone changes the modifier flags; it is no key press.
        case QEvent::KeyPress: return (events_ & kKeyDownMask) && !isModifierKey(static_cast<const QKeyEvent&>(event).key());
        case QEvent::KeyRelease: return (events_ & kKeyUpMask) && !isModifierKey(static_cast<const QKeyEvent&>(event).key());
        case QEvent::MouseButtonRelease: {
            const auto button = static_cast<const QMouseEvent&>(event).button();
            // Each button needs its own bit: with events 1 << 2, left releases pass and right
            // releases do not. Releases of any other button are never reported.
            if (button == Qt::LeftButton) return events_ & kLeftMouseUpMask;
            if (button == Qt::RightButton) return events_ & kRightMouseUpMask;
            return false;
        }
        default: return false;
    }
}

bool LocalEventMonitor::eventFilter(QObject* watched, QEvent* event) {
    // Events bound for widgets only (the window system's own objects see
    // the same event first).
    if (!watched->isWidgetType() || !wants(*event)) return false;
    // When the callback returns true, the event never reaches its widget.
    return callback_(watched, event);
}

bool isModifierKey(int qtKey) {
    switch (qtKey) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R:
        // The lock keys also count as modifiers, so Caps Lock pressed alone is never reported as a
        // key press.
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
        case Qt::Key_ScrollLock: return true;
        default: return false;
    }
}

bool isFunctionKey(int qtKey) { return qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F35; }

}  // namespace HotKeys
