#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// Whether the glasses stream IMU samples; drives the IMU manager.
struct QXIMUControlHIDMsg final : QXHIDMessageProtocol {
    QXHIDControlState state = QXHIDControlState::close;

    static std::optional<QXIMUControlHIDMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXIMUControlHIDMsg"; }
};
