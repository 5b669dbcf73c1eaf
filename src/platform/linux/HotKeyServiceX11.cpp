#include "platform/linux/LinuxBackends.h"
#include "platform/linux/HotKeyServiceX11.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/SystemLog.h"
#include "platform/linux/HotKeyKeyNames.h"
#include "runtime/Queue.h"
#include "runtime/Runtime.h"

// X headers last.
#include <xcb/xcb.h>
// xcb-xkb names a member "explicit", a C++ keyword.
#define explicit xcb_explicit
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>
#include "runtime/ThreadName.h"

namespace platform {

namespace {

constexpr xcb_keysym_t kNumLockSym = 0xff7f;
constexpr xcb_keysym_t kScrollLockSym = 0xff14;
// The four modifiers a hot key may hold: Control, Alt (Mod1), Shift, Super (Mod4).
constexpr std::uint16_t kUsedModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4;

constexpr const char* kLostConnectionLog = "HotKeys: the X connection was lost; global shortcuts no longer work.";

std::uint16_t xModifiers(std::uint32_t modifiers) {
    std::uint16_t mask = 0;
    if (modifiers & kHotKeyControl) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & kHotKeyOption) mask |= XCB_MOD_MASK_1;
    if (modifiers & kHotKeyShift) mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & kHotKeyCommand) mask |= XCB_MOD_MASK_4;
    return mask;
}

// The UTF-8 text of a keysym; none for keysyms without text and for control
// characters (Return, Tab, Escape have symbols of their own).
std::optional<std::string> keysymText(xkb_keysym_t sym) {
    if (sym == XKB_KEY_NoSymbol) return std::nullopt;
    char buffer[16] = {};
    const int size = xkb_keysym_to_utf8(sym, buffer, sizeof buffer);
    if (size <= 1) return std::nullopt;
    std::string text(buffer);
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    }
    return text;
}

bool isAscii(const std::string& text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

class HotKeyServiceX11 final : public HotKeyService, public std::enable_shared_from_this<HotKeyServiceX11> {
public:
    HotKeyServiceX11(rt::Queue& main, std::shared_ptr<SystemLog> log, xcb_connection_t* connection, int screenNumber)
        : main_(main), log_(std::move(log)), connection_(connection) {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        auto screens = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
        root_ = screens.data ? screens.data->root : 0;
        minKeycode_ = setup->min_keycode;
        maxKeycode_ = setup->max_keycode;
        context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        std::uint8_t eventBase = 0;
        hasXkb_ = context_ && xkb_x11_setup_xkb_extension(connection_, XKB_X11_MIN_MAJOR_XKB_VERSION,
                                                          XKB_X11_MIN_MINOR_XKB_VERSION, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS,
                                                          nullptr, nullptr, &eventBase, nullptr);
        if (hasXkb_) {
            xkbEventBase_ = eventBase;
            deviceID_ = xkb_x11_get_core_keyboard_device_id(connection_);
            hasXkb_ = deviceID_ >= 0;
        }
        if (hasXkb_) {
            // A held key then sends presses and one release, not release
            // after release.
            auto flags = xcb_xkb_per_client_flags(connection_, XCB_XKB_ID_USE_CORE_KBD,
                                                  XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                                  XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0);
            std::free(xcb_xkb_per_client_flags_reply(connection_, flags, nullptr));
            // Layout changes mark the keymap for reloading.
            xcb_xkb_select_events_details_t details = {};
            details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
            details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
            const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
            const std::uint16_t parts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                        XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                        XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                        XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
            xcb_xkb_select_events_aux(connection_, static_cast<xcb_xkb_device_spec_t>(deviceID_), events, 0, 0, parts,
                                      parts, &details);
        }
        xcb_flush(connection_);
        wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }

    ~HotKeyServiceX11() override {
        stop_ = true;
        wake();
        if (reader_.joinable()) reader_.join();
        if (keymap_) xkb_keymap_unref(keymap_);
        if (context_) xkb_context_unref(context_);
        if (wakeFd_ >= 0) close(wakeFd_);
        xcb_disconnect(connection_);
    }

    void start() {
        std::weak_ptr<HotKeyServiceX11> weak = weak_from_this();
        reader_ = std::thread([this, weak] {
            rt::nameCurrentThread("hotkeys-x11");
            readEvents(weak);
        });
    }

    void setHandler(Handler handler) override { handler_ = std::move(handler); }

    bool registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, std::uint32_t hotKeyID) override {
        if (!checkAlive()) return false;
        const auto keycode = resolve(keyCode);
        if (!keycode) return false;
        const std::uint16_t mods = xModifiers(modifiers);
        const Combination combination{*keycode, mods};
        {
            std::lock_guard lock(mutex_);
            auto held = holders_.find(combination);
            if (held != holders_.end()) {
                held->second.ids.push_back(hotKeyID);
                byID_[hotKeyID] = combination;
                return true;
            }
        }
        // One grab per combination of the lock modifiers, so that the key
        // works whatever Caps Lock or Num Lock say; all of them or none.
        const auto ignored = ignoredCombinations();
        std::vector<xcb_void_cookie_t> cookies;
        for (std::uint16_t extra : ignored)
            cookies.push_back(xcb_grab_key_checked(connection_, 1, root_, mods | extra, *keycode, XCB_GRAB_MODE_ASYNC,
                                                   XCB_GRAB_MODE_ASYNC));
        std::vector<std::uint16_t> granted;
        bool refused = false;
        for (std::size_t i = 0; i < cookies.size(); ++i) {
            if (xcb_generic_error_t* error = xcb_request_check(connection_, cookies[i])) {
                refused = true;
                std::free(error);
            } else {
                granted.push_back(ignored[i]);
            }
        }
        if (refused) {
            for (std::uint16_t extra : granted) xcb_ungrab_key(connection_, *keycode, root_, mods | extra);
            xcb_flush(connection_);
        }
        wake();  // the checks may have queued events the reader has not seen
        if (refused || !checkAlive()) return false;
        std::lock_guard lock(mutex_);
        holders_[combination] = Holders{{hotKeyID}, ignored};
        byID_[hotKeyID] = combination;
        return true;
    }

    void unregisterHotKey(std::uint32_t hotKeyID) override {
        std::vector<std::uint16_t> release;
        Combination combination{};
        {
            std::lock_guard lock(mutex_);
            auto found = byID_.find(hotKeyID);
            if (found == byID_.end()) return;
            combination = found->second;
            byID_.erase(found);
            auto& holders = holders_[combination];
            std::erase(holders.ids, hotKeyID);
            if (!holders.ids.empty()) return;
            release = holders.grabbed;
            holders_.erase(combination);
        }
        if (!alive_) return;
        for (std::uint16_t extra : release)
            xcb_ungrab_key(connection_, combination.keycode, root_, combination.modifiers | extra);
        xcb_flush(connection_);
    }

    std::optional<std::string> keyText(std::int64_t keyCode) override {
        if (!checkAlive()) return std::nullopt;
        const auto keycode = resolve(keyCode);
        if (!keycode) return std::nullopt;
        if (!keymap_) {
            // The core mapping: the first keysym of the key.
            if (*keycode < minKeycode_ || *keycode > maxKeycode_ || symsPerCode_ == 0) return std::nullopt;
            return keysymText(coreSyms_[static_cast<std::size_t>(*keycode - minKeycode_) * symsPerCode_]);
        }
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap_, *keycode);
        if (layouts == 0) return std::nullopt;
        xkb_layout_index_t current = 0;
        auto stateCookie = xcb_xkb_get_state(connection_, static_cast<xcb_xkb_device_spec_t>(deviceID_));
        if (auto* state = xcb_xkb_get_state_reply(connection_, stateCookie, nullptr)) {
            current = state->group;
            std::free(state);
        }
        wake();
        auto levelOne = [&](xkb_layout_index_t layout) -> std::optional<std::string> {
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(keymap_, *keycode, layout, 0, &syms);
            if (count < 1) return std::nullopt;
            return keysymText(syms[0]);
        };
        if (auto text = levelOne(current % layouts)) return text;
        for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
            auto text = levelOne(layout);
            if (text && isAscii(*text)) return text;
        }
        return std::nullopt;
    }

    std::optional<std::int64_t> keyCodeForNativeKey(std::uint32_t nativeKeyCode) override {
        if (!checkAlive()) return std::nullopt;
        std::optional<std::int64_t> found;
        forEachXKeyName([&](std::int64_t keyCode, const XKeyName&) {
            if (!found && resolve(keyCode) == nativeKeyCode) found = keyCode;
        });
        return found;
    }

    std::vector<SystemHotKey> systemHotKeys() override {
        // X keeps no list of the combinations the desktop has claimed.
        return {};
    }

    bool connected() const { return alive_; }
    void breakConnection() { shutdown(xcb_get_file_descriptor(connection_), SHUT_RDWR); }

private:
    struct Combination {
        xcb_keycode_t keycode = 0;
        std::uint16_t modifiers = 0;
        auto operator<=>(const Combination&) const = default;
    };
    struct Holders {
        std::vector<std::uint32_t> ids;       // the first one is told of presses
        std::vector<std::uint16_t> grabbed;   // the lock modifiers grabbed with it
    };

    void wake() {
        if (wakeFd_ < 0) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(wakeFd_, &one, sizeof one);
    }

    // A lost connection is noticed by the reader or by the next call; either
    // way it is logged once and every call answers as refused from then on.
    bool checkAlive() {
        if (alive_ && xcb_connection_has_error(connection_)) markLost();
        return alive_;
    }

    void markLost() {
        if (!alive_.exchange(false)) return;
        main_.async([log = log_] { log->write(LogType::Error, kLostConnectionLog); });
    }

    void reloadKeyboardIfStale() {
        if (!keymapStale_.exchange(false)) return;
        if (hasXkb_) {
            if (auto* keymap = xkb_x11_keymap_new_from_device(context_, connection_, deviceID_, XKB_KEYMAP_COMPILE_NO_FLAGS)) {
                if (keymap_) xkb_keymap_unref(keymap_);
                keymap_ = keymap;
            }
        }
        const std::uint8_t count = static_cast<std::uint8_t>(maxKeycode_ - minKeycode_ + 1);
        auto cookie = xcb_get_keyboard_mapping(connection_, minKeycode_, count);
        if (auto* reply = xcb_get_keyboard_mapping_reply(connection_, cookie, nullptr)) {
            const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
            coreSyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
            symsPerCode_ = reply->keysyms_per_keycode;
            std::free(reply);
        }
        wake();
    }

    std::optional<xcb_keycode_t> resolve(std::int64_t keyCode) {
        const auto name = xKeyNameForKeyCode(keyCode);
        if (!name) return std::nullopt;
        reloadKeyboardIfStale();
        std::uint32_t code = 0;
        if (keymap_) {
            code = xkb_keymap_key_by_name(keymap_, name->xkbName);
            if (code == XKB_KEYCODE_INVALID) return std::nullopt;
        } else {
            code = name->evdevCode + 8;
        }
        if (code < minKeycode_ || code > maxKeycode_) return std::nullopt;
        return static_cast<xcb_keycode_t>(code);
    }

    bool keycodeHasSym(xcb_keycode_t keycode, xcb_keysym_t sym) const {
        if (keycode < minKeycode_ || keycode > maxKeycode_ || symsPerCode_ == 0) return false;
        const std::size_t first = static_cast<std::size_t>(keycode - minKeycode_) * symsPerCode_;
        for (std::size_t i = 0; i < symsPerCode_ && first + i < coreSyms_.size(); ++i) {
            if (coreSyms_[first + i] == sym) return true;
        }
        return false;
    }

    // Every combination of Lock and the modifiers that Num_Lock and
    // Scroll_Lock sit on in the server's modifier map.
    std::vector<std::uint16_t> ignoredCombinations() {
        reloadKeyboardIfStale();
        std::vector<std::uint16_t> locks{XCB_MOD_MASK_LOCK};
        auto cookie = xcb_get_modifier_mapping(connection_);
        if (auto* reply = xcb_get_modifier_mapping_reply(connection_, cookie, nullptr)) {
            const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(reply);
            const int perModifier = reply->keycodes_per_modifier;
            for (int modifier = 0; modifier < 8; ++modifier) {
                const std::uint16_t mask = static_cast<std::uint16_t>(1u << modifier);
                if (mask & (kUsedModifiers | XCB_MOD_MASK_LOCK)) continue;
                for (int i = 0; i < perModifier; ++i) {
                    const xcb_keycode_t keycode = keycodes[modifier * perModifier + i];
                    if (keycode && (keycodeHasSym(keycode, kNumLockSym) || keycodeHasSym(keycode, kScrollLockSym))) {
                        if (std::find(locks.begin(), locks.end(), mask) == locks.end()) locks.push_back(mask);
                    }
                }
            }
            std::free(reply);
        }
        std::vector<std::uint16_t> combinations;
        for (unsigned subset = 0; subset < (1u << locks.size()); ++subset) {
            std::uint16_t mask = 0;
            for (std::size_t i = 0; i < locks.size(); ++i) {
                if (subset & (1u << i)) mask |= locks[i];
            }
            combinations.push_back(mask);
        }
        return combinations;
    }

    void readEvents(std::weak_ptr<HotKeyServiceX11> weak) {
        const int xFd = xcb_get_file_descriptor(connection_);
        while (!stop_) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                handle(event, weak);
                std::free(event);
            }
            if (xcb_connection_has_error(connection_)) {
                markLost();
                return;
            }
            pollfd fds[2] = {{xFd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto got = read(wakeFd_, &count, sizeof count);
            }
        }
    }

    void handle(const xcb_generic_event_t* event, const std::weak_ptr<HotKeyServiceX11>& weak) {
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_PRESS) {
            const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
            std::uint32_t id = 0;
            {
                std::lock_guard lock(mutex_);
                auto held = holders_.find(Combination{key->detail, static_cast<std::uint16_t>(key->state & kUsedModifiers)});
                if (held == holders_.end() || held->second.ids.empty() || down_.count(key->detail)) return;
                id = held->second.ids.front();
                down_[key->detail] = id;
            }
            post(weak, id, HotKeyEventKind::pressed);
        } else if (type == XCB_KEY_RELEASE) {
            const auto* key = reinterpret_cast<const xcb_key_release_event_t*>(event);
            std::uint32_t id = 0;
            {
                // The release belongs to the press, whatever modifiers were
                // let go first.
                std::lock_guard lock(mutex_);
                auto down = down_.find(key->detail);
                if (down == down_.end()) return;
                id = down->second;
                down_.erase(down);
            }
            post(weak, id, HotKeyEventKind::released);
        } else if (type == XCB_MAPPING_NOTIFY || (hasXkb_ && type == xkbEventBase_)) {
            keymapStale_ = true;
        }
    }

    void post(const std::weak_ptr<HotKeyServiceX11>& weak, std::uint32_t id, HotKeyEventKind kind) {
        main_.async([weak, id, kind] {
            auto self = weak.lock();
            if (self && self->handler_) self->handler_(id, kind);
        });
    }

    rt::Queue& main_;
    std::shared_ptr<SystemLog> log_;
    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    xcb_keycode_t minKeycode_ = 8;
    xcb_keycode_t maxKeycode_ = 255;
    xkb_context* context_ = nullptr;
    bool hasXkb_ = false;
    std::uint8_t xkbEventBase_ = 0;
    std::int32_t deviceID_ = -1;

    // Main thread only.
    Handler handler_;
    xkb_keymap* keymap_ = nullptr;
    std::vector<xcb_keysym_t> coreSyms_;
    std::uint8_t symsPerCode_ = 0;

    std::atomic<bool> keymapStale_{true};
    std::atomic<bool> alive_{true};
    std::atomic<bool> stop_{false};
    int wakeFd_ = -1;

    // Shared with the reader.
    std::mutex mutex_;
    std::map<Combination, Holders> holders_;
    std::map<std::uint32_t, Combination> byID_;
    std::map<xcb_keycode_t, std::uint32_t> down_;

    std::thread reader_;
};

}  // namespace

std::shared_ptr<HotKeyService> openHotKeyServiceX11(rt::Queue& mainQueue, std::shared_ptr<SystemLog> log) {
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection) xcb_disconnect(connection);
        return nullptr;
    }
    auto service = std::make_shared<HotKeyServiceX11>(mainQueue, std::move(log), connection, screen);
    service->start();
    return service;
}

bool hotKeyServiceX11Connected(HotKeyService& service) {
    auto* x11 = dynamic_cast<HotKeyServiceX11*>(&service);
    return x11 && x11->connected();
}

void breakHotKeyServiceX11Connection(HotKeyService& service) {
    if (auto* x11 = dynamic_cast<HotKeyServiceX11*>(&service)) x11->breakConnection();
}

namespace {

// Without an X server every registration is refused and no key has text.
class NoHotKeys final : public HotKeyService {
public:
    void setHandler(Handler) override {}
    bool registerHotKey(std::uint32_t, std::uint32_t, std::uint32_t) override { return false; }
    void unregisterHotKey(std::uint32_t) override {}
    std::optional<std::string> keyText(std::int64_t) override { return std::nullopt; }
    std::optional<std::int64_t> keyCodeForNativeKey(std::uint32_t) override { return std::nullopt; }
    std::vector<SystemHotKey> systemHotKeys() override { return {}; }
};

}  // namespace

std::shared_ptr<HotKeyService> makeHotKeyServiceLinux(std::shared_ptr<SystemLog> log) {
    if (auto service = openHotKeyServiceX11(rt::Runtime::current().main(), std::move(log))) return service;
    return std::make_shared<NoHotKeys>();
}

}  // namespace platform
