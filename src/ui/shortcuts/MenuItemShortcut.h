#pragma once

#include <optional>

#include "hotkeys/HotKeys.h"

class QAction;
class QMenu;
class QMenuBar;

namespace HotKeys {

// Shows a name's shortcut on a menu action and keeps showing the current
// one: the action holds one change observer, replaced when it is bound to
// another name and dropped when it is bound to none (or destroyed).
void setShortcut(QAction* action, const std::optional<Name>& name);
// Sets the action's shortcut from a value once; no observer.
void setShortcut(QAction* action, const std::optional<Shortcut>& shortcut);

// The first action of a menu, searched depth first (an action before its
// own submenu), whose shortcut is this one; none when no action has it.
QAction* menuItemWithMatchingShortcut(const Shortcut& shortcut, const QMenu* menu);
QAction* menuItemWithMatchingShortcut(const Shortcut& shortcut, const QMenuBar* menuBar);

}  // namespace HotKeys
