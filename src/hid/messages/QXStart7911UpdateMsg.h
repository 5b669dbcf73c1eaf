/*
 * Declares the 7911 start acknowledgement. Its ack defaults to 1, so an empty reply counts as a
 * refusal; only 0 lets the 7911 util go on.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The acknowledgement of the 7911 update's start.
struct QXStart7911UpdateMsg final : QXHIDMessageProtocol {
    std::uint8_t ack = 1;

    static std::optional<QXStart7911UpdateMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXStart7911UpdateMsg"; }
};
