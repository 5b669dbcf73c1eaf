/*
 * Declares the colour-setting reply, one byte set by init and only logged by didReceived.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The glasses' colour setting, only logged.
struct QXGetSonyColorHIDMsg final : QXHIDMessageProtocol {
    std::uint8_t value = 0;

    static std::optional<QXGetSonyColorHIDMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXGetSonyColorHIDMsg"; }
};
