/*
 * Declares the pin-mode message; state starts closed and init sets it from the payload, while
 * didReceived only logs it.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The IMU pin-mode state, only logged.
struct QXIMUPinModeControlHIDMsg final : QXHIDMessageProtocol {
    QXHIDControlState state = QXHIDControlState::close;

    static std::optional<QXIMUPinModeControlHIDMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXIMUPinModeControlHIDMsg"; }
};
