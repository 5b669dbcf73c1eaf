#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// One head-orientation sample. The angles are big-endian IEEE-754 singles,
// unlike the little-endian frame header: roll at bytes 0-3, pitch at 4-7,
// yaw at 8-11; byte 16 is the angle mode, 1 for Euler angles.
struct QXIMUHIDMsg final : QXHIDMessageProtocol {
    static constexpr std::size_t kMinimumPayload = 17;
    static constexpr std::uint8_t kEulerAngleMode = 1;

    float pitch = 0;
    float yaw = 0;
    float roll = 0;
    std::uint8_t cr = 0;
    std::vector<std::uint8_t> mPayload;
    double receivedTS = 0;  // seconds since 1970 when the message was built

    static std::optional<QXIMUHIDMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXIMUHIDMsg"; }
};
