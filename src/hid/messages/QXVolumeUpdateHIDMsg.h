#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The notice that the volume was changed on the glasses themselves.
struct QXVolumeUpdateHIDMsg final : QXHIDMessageProtocol {
    std::uint8_t volume = 0;

    static std::optional<QXVolumeUpdateHIDMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXVolumeUpdateHIDMsg"; }
};
