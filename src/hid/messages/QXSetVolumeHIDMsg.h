/*
 * Declares the set-volume reply, whose volume byte stays 0 until init accepts a payload.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The glasses' reply to the set-volume command.
struct QXSetVolumeHIDMsg final : QXHIDMessageProtocol {
    std::uint8_t volume = 0;

    static std::optional<QXSetVolumeHIDMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXSetVolumeHIDMsg"; }
};
