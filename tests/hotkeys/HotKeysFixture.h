#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hotkeys/HotKeys.h"
#include "platform/Platform.h"
#include "platform/sim/HotKeyServiceSim.h"
#include "runtime/Runtime.h"
#include "support/TestWorld.h"

namespace hotkeystest {

using HotKeys::Key;
using HotKeys::ModifierFlags;
using HotKeys::Name;
using HotKeys::Shortcut;

inline constexpr ModifierFlags kControlOption{ModifierFlags::control | ModifierFlags::option};
inline constexpr ModifierFlags kControlOptionCommand{ModifierFlags::control | ModifierFlags::option | ModifierFlags::command};
inline const Shortcut kF12(Key::F12, kControlOption);
inline const Shortcut kF11(Key::F11, kControlOption);

// A virtual runtime with the simulated hot keys, counting the change
// notifications by name.
class HotKeysTest : public testsupport::WorldTest {
protected:
    HotKeysTest() { install(); }

    void install() {
        keys_ = std::make_shared<platform::HotKeyServiceSim>();
        platform::install<platform::HotKeyService>(keys_);
        changes_.clear();
        changesObserver_ = runtime().notificationCenter().addObserver(
            HotKeys::kShortcutByNameDidChange, [this](const rt::Notification& n) {
                if (const auto* name = n.info("name")) changes_.push_back(name->asString().value_or("?"));
            });
    }

    // The program stops and starts again on the same settings file.
    void restart() {
        rt::RuntimeOptions options;
        options.defaultsDirectory = home_.path() / "defaults";
        restartRuntime(options);
        install();
    }

    rt::UserDefaults& defaults() { return runtime().standardUserDefaults(); }

    bool press(const Shortcut& shortcut) {
        const auto modifiers = static_cast<std::uint32_t>(shortcut.carbonModifiers);
        const bool down = keys_->press(shortcut.carbonKeyCode, modifiers);
        const bool up = keys_->release(shortcut.carbonKeyCode, modifiers);
        drain();
        return down && up;
    }

    bool held(const Shortcut& shortcut) const {
        return keys_->isRegistered(shortcut.carbonKeyCode, static_cast<std::uint32_t>(shortcut.carbonModifiers));
    }

    std::size_t changesOf(const std::string& name) const {
        std::size_t count = 0;
        for (const auto& changed : changes_) count += changed == name;
        return count;
    }

    std::shared_ptr<platform::HotKeyServiceSim> keys_;
    std::vector<std::string> changes_;
    rt::ObserverToken changesObserver_;
};

}  // namespace hotkeystest
