#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The reply to the set-IMU-frequency command; the IMU manager reads the rate back instead.
struct QXSetIMUReportFQHIDMsg final : QXHIDMessageProtocol {
    std::uint8_t frequency = 0;

    static std::optional<QXSetIMUReportFQHIDMsg> init(const QXHIDPackage& package);
    const char* typeName() const override { return "QXSetIMUReportFQHIDMsg"; }
};
