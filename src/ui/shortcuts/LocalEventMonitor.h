#pragma once

#include <functional>

#include <QObject>

class QEvent;

namespace HotKeys {

// Event types a monitor watches, by bit: key down 1 << 10, key up 1 << 11,
// left mouse up 1 << 2, right mouse up 1 << 4.
inline constexpr unsigned kKeyDownMask = 1u << 10;
inline constexpr unsigned kKeyUpMask = 1u << 11;
inline constexpr unsigned kLeftMouseUpMask = 1u << 2;
inline constexpr unsigned kRightMouseUpMask = 1u << 4;

// Watches the application's own events of the given types before they are
// delivered: the callback answers true to swallow an event. Live from
// start() until destroyed.
class LocalEventMonitor final : public QObject {
public:
    using Callback = std::function<bool(QObject* receiver, QEvent* event)>;
    LocalEventMonitor(unsigned events, Callback callback);
    ~LocalEventMonitor() override;

    void start();
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool wants(const QEvent& event) const;

    unsigned events_;
    Callback callback_;
    bool started_ = false;
};

// The function keys F1 to F35, and the modifier and lock keys.
bool isFunctionKey(int qtKey);
bool isModifierKey(int qtKey);

}  // namespace HotKeys
