/*
 * Declares the display mode confirmed by the glasses; mode2D is only the value a message holds
 * before init fills it.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The glasses' reply to the set-display-mode command.
struct QXSetDisplayModeHIDMsg final : QXHIDMessageProtocol {
    QXDisplayMode mode = QXDisplayMode::mode2D;

    static std::optional<QXSetDisplayModeHIDMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXSetDisplayModeHIDMsg"; }
};
