#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include <QApplication>
#include <QKeyEvent>

#include "HotKeysFixture.h"
#include "services/Dialogs.h"

namespace hotkeystest {

// Answers alerts with the button a test chose, and keeps them.
class DialogsRecorder final : public Dialogs {
public:
    std::optional<std::size_t> runModal(const Alert& alert) override {
        alerts.push_back(alert);
        return answer;
    }
    void openURL(const std::string&) override {}
    std::vector<Alert> alerts;
    std::size_t answer = 0;
};

// A key event as the window system delivers it; the simulated keyboard's
// native code of a key is its shortcut key code.
inline void sendKey(QObject* receiver, QEvent::Type type, int qtKey, Qt::KeyboardModifiers modifiers, const Key& key) {
    QKeyEvent event(type, qtKey, modifiers, static_cast<quint32>(key.rawValue), 0, 0);
    QApplication::sendEvent(receiver, &event);
}

}  // namespace hotkeystest
