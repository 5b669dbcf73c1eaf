/*
 * Declares the bias-correct flag reply: state starts closed, meaning not corrected, and init
 * replaces it with the reported state.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// Whether the glasses' IMU bias is corrected, only logged.
struct QXGetIMUBiasCorrectFlagHIDMsg final : QXHIDMessageProtocol {
    QXHIDControlState state = QXHIDControlState::close;

    static std::optional<QXGetIMUBiasCorrectFlagHIDMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXGetIMUBiasCorrectFlagHIDMsg"; }
};
