/*
 * Declares the get-volume reply; volume is one byte, posted as an int under "volume".
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The glasses' reply to the get-volume request.
struct QXGetVolumeHIDMsg final : QXHIDMessageProtocol {
    std::uint8_t volume = 0;

    static std::optional<QXGetVolumeHIDMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXGetVolumeHIDMsg"; }
};
