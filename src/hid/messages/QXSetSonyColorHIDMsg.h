/*
 * Declares the colour reply, whose single byte stays 0 until init parses one; no notification is
 * posted for it.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The reply to the set-colour command, only logged.
struct QXSetSonyColorHIDMsg final : QXHIDMessageProtocol {
    std::uint8_t value = 0;

    static std::optional<QXSetSonyColorHIDMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXSetSonyColorHIDMsg"; }
};
