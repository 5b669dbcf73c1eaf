#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The notice that the brightness was changed on the glasses themselves
// (the wearer pressed a button); handled like a brightness reply.
struct QXBrightnessUpdateHIDMsg final : QXHIDMessageProtocol {
    std::uint8_t brightness = 0;

    static std::optional<QXBrightnessUpdateHIDMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXBrightnessUpdateHIDMsg"; }
};
