#pragma once

#include <cstdint>
#include <string>

namespace HotKeys {

// Modifier flags in the toolkit-neutral form the package works with (the
// bit values of AppKit's modifier flags), and the conversion to and from the
// Carbon mask in which shortcuts are stored. Only control, option, shift
// and command take part in the conversion.
struct ModifierFlags {
    std::uint64_t rawValue = 0;

    static constexpr std::uint64_t capsLock = 0x10000;
    static constexpr std::uint64_t shift = 0x20000;
    static constexpr std::uint64_t control = 0x40000;
    static constexpr std::uint64_t option = 0x80000;
    static constexpr std::uint64_t command = 0x100000;
    static constexpr std::uint64_t numericPad = 0x200000;
    static constexpr std::uint64_t help = 0x400000;
    static constexpr std::uint64_t function = 0x800000;
    static constexpr std::uint64_t deviceIndependentFlagsMask = 0xffff0000;

    constexpr ModifierFlags() = default;
    constexpr explicit ModifierFlags(std::uint64_t raw) : rawValue(raw) {}
    // The flags whose Carbon bits are set; every other bit is dropped.
    static ModifierFlags fromCarbon(std::int64_t carbonMask);

    // The Carbon mask: command 256, shift 512, option 2048, control 4096.
    std::int64_t carbon() const;
    // "⌃⌥⇧⌘" and the globe for function, in that order, of the flags set.
    std::string description() const;

    constexpr bool contains(std::uint64_t flags) const { return (rawValue & flags) == flags; }
    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool operator==(const ModifierFlags&) const = default;
    constexpr ModifierFlags operator|(std::uint64_t flags) const { return ModifierFlags(rawValue | flags); }
};

// The Carbon bits.
inline constexpr std::int64_t kCarbonCmdKey = 0x100;
inline constexpr std::int64_t kCarbonShiftKey = 0x200;
inline constexpr std::int64_t kCarbonOptionKey = 0x800;
inline constexpr std::int64_t kCarbonControlKey = 0x1000;

}  // namespace HotKeys
