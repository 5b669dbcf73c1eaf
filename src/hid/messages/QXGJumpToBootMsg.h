#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The acknowledgement of the switch to the boot loader.
struct QXGJumpToBootMsg final : QXHIDMessageProtocol {
    std::uint8_t ack = 1;

    static std::optional<QXGJumpToBootMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXGJumpToBootMsg"; }
};
