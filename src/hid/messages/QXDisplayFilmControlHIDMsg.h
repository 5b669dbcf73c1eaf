/*
 * Declares the display-film message, whose state starts closed and is set by init; didReceived
 * only logs it.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The display-film state, only logged.
struct QXDisplayFilmControlHIDMsg final : QXHIDMessageProtocol {
    QXHIDControlState state = QXHIDControlState::close;

    static std::optional<QXDisplayFilmControlHIDMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXDisplayFilmControlHIDMsg"; }
};
