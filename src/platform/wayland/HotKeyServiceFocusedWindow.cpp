// Hot keys where the desktop offers no global shortcuts to a Wayland client:
// the registered combinations are caught while one of the application's
// own windows has the keyboard focus. The key codes are the keyboard's
// (evdev codes plus 8, as Qt reports them on Wayland and on X); the key
// texts come from the session's XKB layout (XKB_DEFAULT_* or US).
#include "platform/wayland/WaylandBackends.h"

#include <map>
#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QObject>

#include "platform/HotKeyService.h"
#include "platform/linux/HotKeyKeyNames.h"
#include "platform/wayland/XkbDefaultKeymap.h"
#include "runtime/Queue.h"

namespace platform {

namespace {

// The X (and Wayland xkb) key code of a key is its evdev code plus this.
constexpr std::uint32_t kEvdevOffset = 8;

std::uint32_t modifiersOf(Qt::KeyboardModifiers qt) {
    std::uint32_t modifiers = 0;
    if (qt & Qt::ControlModifier) modifiers |= kHotKeyControl;
    if (qt & Qt::AltModifier) modifiers |= kHotKeyOption;
    if (qt & Qt::ShiftModifier) modifiers |= kHotKeyShift;
    if (qt & Qt::MetaModifier) modifiers |= kHotKeyCommand;
    return modifiers;
}

class HotKeyServiceFocusedWindow final : public QObject, public HotKeyService {
public:
    explicit HotKeyServiceFocusedWindow(rt::Queue& main) : main_(main) {
        if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
    }
    ~HotKeyServiceFocusedWindow() override {
        if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
    }

    void setHandler(Handler handler) override { handler_ = std::move(handler); }

    bool registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, std::uint32_t hotKeyID) override {
        const auto name = xKeyNameForKeyCode(keyCode);
        if (!name) return false;
        const std::pair<std::uint32_t, std::uint32_t> combination{name->evdevCode + kEvdevOffset, modifiers};
        for (const auto& [id, held] : held_)
            if (held == combination && id != hotKeyID) return false;
        held_[hotKeyID] = combination;
        return true;
    }

    void unregisterHotKey(std::uint32_t hotKeyID) override { held_.erase(hotKeyID); }

    std::optional<std::string> keyText(std::int64_t keyCode) override { return keymap_.keyText(keyCode); }

    std::optional<std::int64_t> keyCodeForNativeKey(std::uint32_t nativeKeyCode) override {
        std::optional<std::int64_t> found;
        forEachXKeyName([&](std::int64_t keyCode, const XKeyName& name) {
            if (!found && name.evdevCode + kEvdevOffset == nativeKeyCode) found = keyCode;
        });
        return found;
    }

    // The desktop keeps its own combinations out of a client's sight.
    std::vector<SystemHotKey> systemHotKeys() override { return {}; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
            return QObject::eventFilter(watched, event);
        // A press passes the application's filter once per object it is
        // sent to: the one sent to the focused window counts. The shortcut
        // check goes to the focus widget alone.
        if (type != QEvent::ShortcutOverride && !watched->isWindowType())
            return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        const std::pair<std::uint32_t, std::uint32_t> combination{key->nativeScanCode(),
                                                                  modifiersOf(key->modifiers())};
        for (const auto& [id, held] : held_) {
            if (held != combination) continue;
            if (type == QEvent::ShortcutOverride) {
                // Claimed, so no widget's own shortcut takes the press.
                event->accept();
                return true;
            }
            if (!key->isAutoRepeat()) {
                const HotKeyEventKind kind =
                    type == QEvent::KeyPress ? HotKeyEventKind::pressed : HotKeyEventKind::released;
                main_.async([handler = handler_, hotKeyID = id, kind] {
                    if (handler) handler(hotKeyID, kind);
                });
            }
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    rt::Queue& main_;
    Handler handler_;
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> held_;  // by ID: key code, modifiers
    XkbDefaultKeymap keymap_;
};

}  // namespace

std::shared_ptr<HotKeyService> makeHotKeyServiceFocusedWindow(rt::Queue& mainQueue) {
    return std::make_shared<HotKeyServiceFocusedWindow>(mainQueue);
}

}  // namespace platform
