#pragma once

#include <cstdint>
#include <optional>

// The glasses' display modes; each travels as an ASCII digit.
enum class QXDisplayMode : std::uint8_t {
    mode2D = 0x31,     // "1"
    mode3D = 0x32,     // "2": side by side
    mode2D90 = 0x33,   // "3"
    mode2D120 = 0x34,  // "4"
};

// Exactly 0x31 to 0x34 make a mode.
std::optional<QXDisplayMode> QXDisplayModeFromRaw(std::uint8_t rawValue);
// The case name, for log lines: "mode2D", "mode3D", "mode2D90", "mode2D120".
const char* caseName(QXDisplayMode mode);
