/*
 * Declares the brightness reply type, which holds one byte filled by init; receiving it is only
 * logged.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The glasses' reply to the set-brightness command.
struct QXSetBrightnessHIDMsg final : QXHIDMessageProtocol {
    // Stays 0 unless init accepted a reply.
    std::uint8_t brightness = 0;

    static std::optional<QXSetBrightnessHIDMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXSetBrightnessHIDMsg"; }
};
