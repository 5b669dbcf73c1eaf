#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/HotKeyService.h"
#include "platform/Platform.h"
#include "platform/linux/HotKeyServiceX11.h"
#include "runtime/Runtime.h"

// X headers last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XKBstr.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace hotkeystest {

// The user's keyboard under the test's own X server: key presses through
// XTest on a connection of the test's, and the waits for what the backend's
// thread hands to the main queue.
class XKeyboard {
public:
    XKeyboard() : display_(XOpenDisplay(nullptr)) {}
    ~XKeyboard() {
        if (display_) XCloseDisplay(display_);
    }
    ::Display* display() const { return display_; }

    KeyCode code(KeySym sym) const { return XKeysymToKeycode(display_, sym); }

    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(display_, code(sym), down ? True : False, 0);
        XSync(display_, False);
    }
    // Holds the modifiers, then presses (and, unless held, releases) the key.
    void press(std::initializer_list<KeySym> modifiers, KeySym sym, bool release = true) {
        for (KeySym m : modifiers) key(m, true);
        key(sym, true);
        if (release) key(sym, false);
        for (auto m = std::rbegin(modifiers); m != std::rend(modifiers); ++m) key(*m, false);
    }
    void lock(unsigned mask, bool locked) {
        XkbLockModifiers(display_, XkbUseCoreKbd, mask, locked ? mask : 0);
        XSync(display_, False);
    }
    unsigned numLockMask() { return XkbKeysymToModifiers(display_, XK_Num_Lock); }

    // The server's keymap turns Control-Alt-F1 to F12 into virtual-terminal
    // switches and swallows the press, as Xorg does. The test's server gets
    // plain function keys on every keyboard device (the XTest device's
    // keymap is copied to the core keyboard at each of its presses).
    void freeFunctionKeys() {
        int count = 0;
        XDeviceInfo* devices = XListInputDevices(display_, &count);
        for (int i = 0; i < count; ++i) {
            if (devices[i].use != IsXKeyboard && devices[i].use != IsXExtensionKeyboard) continue;
            XkbDescPtr xkb = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask,
                                       static_cast<unsigned>(devices[i].id));
            if (!xkb) continue;
            XkbMapChangesRec changes{};
            for (KeySym sym = XK_F1; sym <= XK_F12; ++sym) {
                const KeyCode key = code(sym);
                int oneLevel = XkbOneLevelIndex;
                XkbChangeTypesOfKey(xkb, key, 1, XkbGroup1Mask, &oneLevel, &changes);
                if (XkbKeyHasActions(xkb, key)) XkbKeyActionsPtr(xkb, key)[0].type = XkbSA_NoAction;
            }
            XkbSetMap(display_, XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask, xkb);
            XkbFreeKeyboard(xkb, 0, True);
        }
        if (devices) XFreeDeviceList(devices);
        XSync(display_, False);
    }

private:
    ::Display* display_;
};

inline constexpr KeySym kControl = XK_Control_L;
inline constexpr KeySym kAlt = XK_Alt_L;
inline constexpr KeySym kSuper = XK_Super_L;

// Runs the main queue (and whatever else pump() runs) until done() holds
// or the real-time limit passes.
inline bool waitFor(rt::Runtime& runtime, const std::function<bool()>& done, double seconds = 5.0,
                    const std::function<void()>& pump = {}) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < limit) {
        if (pump) pump();
        if (runtime.runUntil(done, 0.02)) return true;
    }
    if (pump) pump();
    runtime.runUntilIdle();
    return done();
}

}  // namespace hotkeystest
