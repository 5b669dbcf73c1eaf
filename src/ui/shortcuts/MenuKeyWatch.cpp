/*
 * While any QMenu is visible, an application-wide filter sends raw key events to the hot-key layer
 * and swallows the ones it handles. It posts a begin-tracking notification when the first menu
 * opens and an end-tracking notification when the last one closes. The single instance is held in
 * a QPointer, and the install and remove functions create and delete it.
 */
#include "ui/shortcuts/MenuKeyWatch.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QSet>

#include "hotkeys/CarbonHotKeys.h"
#include "runtime/Runtime.h"
#include "ui/shortcuts/KeyEvents.h"

namespace {

class MenuKeyWatch final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Show:
                if (qobject_cast<QMenu*>(watched)) menuShown(watched);
                break;
            case QEvent::Hide:
                if (qobject_cast<QMenu*>(watched)) menuHidden(watched);
                break;
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
                // Keys are routed only while a menu is open; otherwise they pass untouched.
                if (!open_.isEmpty()) return rawKey(*static_cast<QKeyEvent*>(event));
                break;
            default: break;
        }
        return false;
    }

private:
    void menuShown(QObject* menu) {
        // The set keeps a submenu from posting a second begin. For example, opening a menu and
        // then its submenu posts one begin, and the end is posted only after both are hidden.
        const bool first = open_.isEmpty();
        open_.insert(menu);
        if (first) rt::Runtime::current().notificationCenter().post(HotKeys::kMenuDidBeginTrackingNotification);
    }

    void menuHidden(QObject* menu) {
        // Hiding a menu that was never recorded as shown posts nothing.
        if (!open_.remove(menu)) return;
        if (open_.isEmpty()) rt::Runtime::current().notificationCenter().post(HotKeys::kMenuDidEndTrackingNotification);
    }

    bool rawKey(const QKeyEvent& event) {
        // Auto-repeated keys pass through to the menu.
        if (event.isAutoRepeat()) return false;
        const auto keyCode = HotKeys::keyCodeOf(event);
        if (!keyCode) return false;
        const auto modifiers = HotKeys::modifierFlags(event.modifiers()).carbon();
        // Only a kNoErr result consumes the event.
        return HotKeys::CarbonHotKeys::handleRawKeyEvent(*keyCode, modifiers, event.type() == QEvent::KeyPress) ==
               HotKeys::kNoErr;
    }

    QSet<QObject*> open_;
};

QPointer<MenuKeyWatch>& watch() {
    static QPointer<MenuKeyWatch> instance;
    return instance;
}

}  // namespace

void installMenuKeyWatch() {
    // A second install does nothing while a watch exists.
    if (watch() || !qApp) return;
    watch() = new MenuKeyWatch;
    qApp->installEventFilter(watch());
}

void removeMenuKeyWatch() {
    if (!watch()) return;
    if (qApp) qApp->removeEventFilter(watch());
    delete watch().data();
    watch() = nullptr;
}
