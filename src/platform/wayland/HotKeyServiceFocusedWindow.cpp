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

#include <xkbcommon/xkbcommon.h>

#include "platform/HotKeyService.h"
#include "platform/linux/HotKeyKeyNames.h"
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
        context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (context_) keymap_ = xkb_keymap_new_from_names(context_, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
    }
    ~HotKeyServiceFocusedWindow() override {
        if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
        if (keymap_) xkb_keymap_unref(keymap_);
        if (context_) xkb_context_unref(context_);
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

    std::optional<std::string> keyText(std::int64_t keyCode) override {
        const auto name = xKeyNameForKeyCode(keyCode);
        if (!name || !keymap_) return std::nullopt;
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap_, name->evdevCode + kEvdevOffset, 0, 0, &syms) < 1)
            return std::nullopt;
        char text[16] = {};
        if (xkb_keysym_to_utf8(syms[0], text, sizeof text) <= 1) return std::nullopt;
        return std::string(text);
    }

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
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
};

}  // namespace

std::shared_ptr<HotKeyService> makeHotKeyServiceFocusedWindow(rt::Queue& mainQueue) {
    return std::make_shared<HotKeyServiceFocusedWindow>(mainQueue);
}

}  // namespace platform
