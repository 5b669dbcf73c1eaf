/*
 * Declares the message for the OSD update's final result byte. It defaults to 1 so a missing value
 * reads as failure, and each reception is forwarded as an OTA notification.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The OSD update's final result: 3 success, 1 failure.
struct QXOSDUpdateSuccessMsg final : QXHIDMessageProtocol {
    std::uint8_t ack = 1;
    std::vector<std::uint8_t> payload{};

    static std::optional<QXOSDUpdateSuccessMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXOSDUpdateSuccessMsg"; }
};
