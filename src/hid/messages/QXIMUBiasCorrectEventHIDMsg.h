#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The glasses' notice of their IMU bias correction; 1 means corrected.
struct QXIMUBiasCorrectEventHIDMsg final : QXHIDMessageProtocol {
    std::uint8_t state = 0;

    static std::optional<QXIMUBiasCorrectEventHIDMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXIMUBiasCorrectEventHIDMsg"; }
};
