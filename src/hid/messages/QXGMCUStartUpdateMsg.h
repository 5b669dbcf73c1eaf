/*
 * Declares the start-update acknowledgement; ack starts at 1 and init overwrites it with the
 * payload's first byte when there is one.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The acknowledgement of an MCU update's start.
struct QXGMCUStartUpdateMsg final : QXHIDMessageProtocol {
    std::uint8_t ack = 1;
    std::vector<std::uint8_t> payload{};

    static std::optional<QXGMCUStartUpdateMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXGMCUStartUpdateMsg"; }
};
