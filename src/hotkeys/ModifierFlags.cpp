/*
 * Converts modifier flags to and from the Carbon mask and renders them as symbols, each by walking
 * one fixed table.
 */
#include "hotkeys/ModifierFlags.h"

namespace HotKeys {

namespace {

// Pairs one flag bit with its Carbon bit.
struct ModifierRow {
    std::uint64_t flag;
    std::int64_t carbon;
};

// The one table both directions use.
constexpr ModifierRow kModifierTable[] = {
    {ModifierFlags::command, kCarbonCmdKey},
    {ModifierFlags::shift, kCarbonShiftKey},
    {ModifierFlags::option, kCarbonOptionKey},
    {ModifierFlags::control, kCarbonControlKey},
};

struct SymbolRow {
    std::uint64_t flag;
    const char* symbol;
};

// The row order, not the bit order, fixes the order of the symbols in description().
constexpr SymbolRow kSymbols[] = {
    {ModifierFlags::control, "\u2303"},
    {ModifierFlags::option, "\u2325"},
    {ModifierFlags::shift, "\u21E7"},
    {ModifierFlags::command, "\u2318"},
    {ModifierFlags::function, "\U0001F310\uFE0E"},
};

}  // namespace

// Example: the Carbon mask 0x300 gives command | shift. Carbon bits without a row are dropped.
ModifierFlags ModifierFlags::fromCarbon(std::int64_t carbonMask) {
    std::uint64_t flags = 0;
    for (const auto& row : kModifierTable) {
        if (carbonMask & row.carbon) flags |= row.flag;
    }
    return ModifierFlags(flags);
}

// capsLock, function and the other flags have no row and vanish, so fromCarbon(carbon()) keeps
// only the four flags.
std::int64_t ModifierFlags::carbon() const {
    std::int64_t mask = 0;
    for (const auto& row : kModifierTable) {
        if (rawValue & row.flag) mask |= row.carbon;
    }
    return mask;
}

std::string ModifierFlags::description() const {
    std::string text;
    for (const auto& row : kSymbols) {
        if (rawValue & row.flag) text += row.symbol;
    }
    return text;
}

}  // namespace HotKeys
