#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The 7911 chip's firmware version as the MCU reports it.
struct QX7911FWVersionFromMCUHIDMsg final : QXHIDMessageProtocol {
    std::string version{};

    static std::optional<QX7911FWVersionFromMCUHIDMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QX7911FWVersionFromMCUHIDMsg"; }
};
