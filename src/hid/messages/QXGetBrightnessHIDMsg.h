/*
 * Declares the get-brightness reply; brightness is one byte, widened to int when didReceived posts
 * it to listeners.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The glasses' reply to the get-brightness request.
struct QXGetBrightnessHIDMsg final : QXHIDMessageProtocol {
    std::uint8_t brightness = 0;

    static std::optional<QXGetBrightnessHIDMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXGetBrightnessHIDMsg"; }
};
