/*
 * Shows hot-key shortcuts on Qt menu actions and finds actions by shortcut. Binding an action to a
 * name sets the name's current shortcut on it and attaches one named child observer. On each
 * change notification for that name, the observer re-reads the shortcut on the main queue.
 * Rebinding or unbinding first deletes that child. Searches turn a Shortcut into a key sequence
 * and compare it with each action's first key combination.
 */
#include "ui/shortcuts/MenuItemShortcut.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include "runtime/Runtime.h"
#include "ui/shortcuts/KeyEvents.h"

namespace HotKeys {

namespace {

// This object name lets dropObserver find only these observers among the action's children.
constexpr const char* kObserverObjectName = "HotKeys.shortcutObserver";

// The change observer an action holds; removing it from the notification
// centre is tied to its life.
class ShortcutObserver final : public QObject {
public:
    ShortcutObserver(QAction* action, Name name) : QObject(action), name_(std::move(name)) {
        setObjectName(kObserverObjectName);
        // The action may be destroyed before the queued update runs; the QPointer is null in that
        // case.
        QPointer<QAction> weakAction = action;
        const Name bound = name_;
        // The token is kept in this object, and the action owns this object as a QObject child.
        token_ = rt::Runtime::current().notificationCenter().addObserver(
            kShortcutByNameDidChange, [weakAction, bound](const rt::Notification& notification) {
                const auto* changed = notification.info("name");
                // Notifications for other names are ignored; names are compared by their raw
                // value.
                if (!changed || changed->asString() != bound.rawValue) return;
                // The shortcut is read again only when the queued block runs, so the action shows
                // the value current at that moment.
                rt::Runtime::current().main().async([weakAction, bound] {
                    if (weakAction) setShortcut(weakAction.data(), getShortcut(bound));
                });
            });
    }
private:
    Name name_;
    rt::ObserverToken token_;
};

void dropObserver(QAction* action) {
    for (auto* child : action->findChildren<ShortcutObserver*>(kObserverObjectName, Qt::FindDirectChildrenOnly))
        delete child;
}

bool matches(const QAction* action, const QKeySequence& wanted) {
    const QKeySequence own = action->shortcut();
    // Only the first key combination is compared. An action with no shortcut, or an empty wanted
    // sequence, never matches.
    return !own.isEmpty() && !wanted.isEmpty() && own[0] == wanted[0];
}

QAction* search(const QList<QAction*>& actions, const QKeySequence& wanted) {
    for (QAction* action : actions) {
        if (matches(action, wanted)) return action;
        // The action itself is checked before its submenu, and the first hit anywhere ends the
        // search.
        if (QMenu* submenu = action->menu()) {
            if (QAction* found = search(submenu->actions(), wanted)) return found;
        }
    }
    return nullptr;
}

}  // namespace

void setShortcut(QAction* action, const std::optional<Shortcut>& shortcut) {
    if (!action) return;
    action->setShortcut(shortcut ? keySequence(*shortcut) : QKeySequence());
}

void setShortcut(QAction* action, const std::optional<Name>& name) {
    if (!action) return;
    if (!name) {
        setShortcut(action, std::optional<Shortcut>());
        dropObserver(action);
        return;
    }
    setShortcut(action, getShortcut(*name));
    // Dropping before adding keeps at most one observer per action, even when the action is bound
    // twice to the same name.
    dropObserver(action);
    new ShortcutObserver(action, *name);
}

QAction* menuItemWithMatchingShortcut(const Shortcut& shortcut, const QMenu* menu) {
    if (!menu) return nullptr;
    // The key sequence is built from a Shortcut remade from just the carbon key code and
    // modifiers.
    return search(menu->actions(), keySequence(Shortcut::fromCarbon(shortcut.carbonKeyCode, shortcut.carbonModifiers)));
}

QAction* menuItemWithMatchingShortcut(const Shortcut& shortcut, const QMenuBar* menuBar) {
    if (!menuBar) return nullptr;
    return search(menuBar->actions(), keySequence(Shortcut::fromCarbon(shortcut.carbonKeyCode, shortcut.carbonModifiers)));
}

}  // namespace HotKeys
