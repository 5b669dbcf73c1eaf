#pragma once

#include <functional>

#include "hotkeys/HotKeys.h"

class QWidget;

namespace HotKeys {

// Runs an action for a name's shortcut events while the widget is shown:
// showing it subscribes to the name's events, hiding or destroying it ends
// the subscription. Actions run on the main queue, one at a time, in order.
void onKeyboardShortcut(QWidget* widget, const Name& name, std::function<void(EventType)> action);
// Only events of one type; the action takes no argument.
void onKeyboardShortcut(QWidget* widget, const Name& name, EventType type, std::function<void()> action);

}  // namespace HotKeys
