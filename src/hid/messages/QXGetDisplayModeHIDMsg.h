/*
 * Declares the display-mode reply; mode defaults to mode2D and init sets it from the payload,
 * failing when no mode can be read.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The glasses' reply to the get-display-mode request.
struct QXGetDisplayModeHIDMsg final : QXHIDMessageProtocol {
    QXDisplayMode mode = QXDisplayMode::mode2D;

    static std::optional<QXGetDisplayModeHIDMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXGetDisplayModeHIDMsg"; }
};
