#pragma once

#include "platform/sim/Backend.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/HotKeyService.h"

namespace platform {

// Hot keys pressed by a test. A US keyboard layout gives the key texts
// unless a test sets others; combinations that "another application" holds
// are refused; the system's claimed combinations are the test's list.
// Presses reach the handler at once, on the calling (main) thread.
class HotKeyServiceSim final : public HotKeyService {
public:
    HotKeyServiceSim();

    // The keyboard: press and release a combination, as a user would while
    // another application is in front. False when no hot key holds it.
    bool press(std::int64_t keyCode, std::uint32_t modifiers);
    bool release(std::int64_t keyCode, std::uint32_t modifiers);

    // Another application holds the combination: registering it is refused.
    void holdElsewhere(std::int64_t keyCode, std::uint32_t modifiers);
    void setKeyText(std::int64_t keyCode, std::optional<std::string> text);
    std::vector<SystemHotKey> systemShortcuts;

    // What the package holds now, and how often it asked.
    std::size_t registeredCount() const { return registered_.size(); }
    bool isRegistered(std::int64_t keyCode, std::uint32_t modifiers) const;
    std::optional<std::uint32_t> idOf(std::int64_t keyCode, std::uint32_t modifiers) const;
    std::size_t registerCalls = 0;

    void setHandler(Handler handler) override { handler_ = std::move(handler); }
    bool registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, std::uint32_t hotKeyID) override;
    void unregisterHotKey(std::uint32_t hotKeyID) override;
    std::optional<std::string> keyText(std::int64_t keyCode) override;
    // The simulated native code of a key is its key code.
    std::optional<std::int64_t> keyCodeForNativeKey(std::uint32_t nativeKeyCode) override;
    std::vector<SystemHotKey> systemHotKeys() override { return systemShortcuts; }

private:
    Handler handler_;
    std::map<std::uint32_t, std::pair<std::int64_t, std::uint32_t>> registered_;  // by ID, in ID order
    std::set<std::pair<std::int64_t, std::uint32_t>> elsewhere_;
    std::map<std::int64_t, std::optional<std::string>> texts_;
};

}  // namespace platform
