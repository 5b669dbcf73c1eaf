/*
 * Declares the OSD start-update acknowledgement; ack starts at 1 and init overwrites it with the
 * payload's first byte when there is one.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The acknowledgement of an OSD update's start.
struct QXOSDStartUpdateMsg final : QXHIDMessageProtocol {
    std::uint8_t ack = 1;
    std::vector<std::uint8_t> payload{};

    static std::optional<QXOSDStartUpdateMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXOSDStartUpdateMsg"; }
};
