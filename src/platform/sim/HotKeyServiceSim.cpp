/*
 * Simulates the hot-key service for tests. Registrations are kept by ID, and a simulated press or
 * release finds its ID by matching the combination before calling the handler. Registering a
 * combination held by another application is refused. Key texts come from a US layout table seeded
 * at construction, and a test can override each key.
 */
#include "platform/sim/HotKeyServiceSim.h"

namespace platform {

namespace {

// The characters of a US layout, by shortcut key code.
constexpr std::pair<std::int64_t, const char*> kUSLayout[] = {
    {0, "a"},  {1, "s"},  {2, "d"},  {3, "f"},  {4, "h"},  {5, "g"},  {6, "z"},  {7, "x"},  {8, "c"},  {9, "v"},
    {11, "b"}, {12, "q"}, {13, "w"}, {14, "e"}, {15, "r"}, {16, "y"}, {17, "t"}, {18, "1"}, {19, "2"}, {20, "3"},
    {21, "4"}, {22, "6"}, {23, "5"}, {24, "="}, {25, "9"}, {26, "7"}, {27, "-"}, {28, "8"}, {29, "0"}, {30, "]"},
    {31, "o"}, {32, "u"}, {33, "["}, {34, "i"}, {35, "p"}, {37, "l"}, {38, "j"}, {39, "'"}, {40, "k"}, {41, ";"},
    {42, "\\"}, {43, ","}, {44, "/"}, {45, "n"}, {46, "m"}, {47, "."}, {49, " "}, {50, "`"},
};

}  // namespace

HotKeyServiceSim::HotKeyServiceSim() {
    // Codes missing from the table, such as 10, 36 and 48, have no entry, so keyText gives nullopt
    // for them until setKeyText stores one.
    for (const auto& [code, text] : kUSLayout) texts_[code] = text;
}

// If no handler is set, a registered combination still returns true; the event is simply not
// delivered.
bool HotKeyServiceSim::press(std::int64_t keyCode, std::uint32_t modifiers) {
    auto id = idOf(keyCode, modifiers);
    if (!id) return false;
    if (handler_) handler_(*id, HotKeyEventKind::pressed);
    return true;
}

bool HotKeyServiceSim::release(std::int64_t keyCode, std::uint32_t modifiers) {
    auto id = idOf(keyCode, modifiers);
    if (!id) return false;
    if (handler_) handler_(*id, HotKeyEventKind::released);
    return true;
}

void HotKeyServiceSim::holdElsewhere(std::int64_t keyCode, std::uint32_t modifiers) { elsewhere_.insert({keyCode, modifiers}); }

void HotKeyServiceSim::setKeyText(std::int64_t keyCode, std::optional<std::string> text) { texts_[keyCode] = std::move(text); }

bool HotKeyServiceSim::isRegistered(std::int64_t keyCode, std::uint32_t modifiers) const {
    return idOf(keyCode, modifiers).has_value();
}

std::optional<std::uint32_t> HotKeyServiceSim::idOf(std::int64_t keyCode, std::uint32_t modifiers) const {
    // This is a linear scan in ascending ID order, so if two IDs hold the same combination, the
    // lower ID is returned.
    for (const auto& [id, combination] : registered_) {
        if (combination == std::make_pair(keyCode, modifiers)) return id;
    }
    return std::nullopt;
}

// The counter also counts refused calls. Registering an ID that already exists replaces its
// combination.
bool HotKeyServiceSim::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, std::uint32_t hotKeyID) {
    ++registerCalls;
    if (elsewhere_.count({keyCode, modifiers})) return false;
    registered_[hotKeyID] = {keyCode, modifiers};
    return true;
}

void HotKeyServiceSim::unregisterHotKey(std::uint32_t hotKeyID) { registered_.erase(hotKeyID); }

std::optional<std::string> HotKeyServiceSim::keyText(std::int64_t keyCode) {
    auto found = texts_.find(keyCode);
    if (found == texts_.end()) return std::nullopt;
    return found->second;
}

// This always returns a value, because the simulated native code and the key code are the same
// number.
std::optional<std::int64_t> HotKeyServiceSim::keyCodeForNativeKey(std::uint32_t nativeKeyCode) {
    return static_cast<std::int64_t>(nativeKeyCode);
}

}  // namespace platform
