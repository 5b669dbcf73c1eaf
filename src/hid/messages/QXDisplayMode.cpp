/*
 * Converts raw ASCII-digit bytes to display modes and names modes for log lines.
 */
#include "hid/messages/QXDisplayMode.h"

std::optional<QXDisplayMode> QXDisplayModeFromRaw(std::uint8_t rawValue) {
    // Bounds check before the cast: 0x30 or 0x35, for example, gives no mode.
    if (rawValue < 0x31 || rawValue > 0x34) return std::nullopt;
    return static_cast<QXDisplayMode>(rawValue);
}

const char* caseName(QXDisplayMode mode) {
    switch (mode) {
        case QXDisplayMode::mode2D: return "mode2D";
        case QXDisplayMode::mode3D: return "mode3D";
        case QXDisplayMode::mode2D90: return "mode2D90";
        case QXDisplayMode::mode2D120: return "mode2D120";
    }
    return "mode2D";
}
