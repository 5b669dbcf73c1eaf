#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The 7911 update's progress: ack 2 carries a percentage, 3 means done, 1 failed.
struct QXUpdate7911ProgressMsg final : QXHIDMessageProtocol {
    std::uint8_t ack = 1;
    std::uint8_t progress = 0;

    static std::optional<QXUpdate7911ProgressMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXUpdate7911ProgressMsg"; }
};
