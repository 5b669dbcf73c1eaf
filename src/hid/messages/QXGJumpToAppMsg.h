#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The acknowledgement of the switch from boot loader to application.
struct QXGJumpToAppMsg final : QXHIDMessageProtocol {
    std::uint8_t ack = 1;

    static std::optional<QXGJumpToAppMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXGJumpToAppMsg"; }
};
