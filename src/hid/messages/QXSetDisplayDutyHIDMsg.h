#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The reply to the set-display-duty command; it carries no value.
struct QXSetDisplayDutyHIDMsg final : QXHIDMessageProtocol {
    std::uint8_t value = 0;

    static std::optional<QXSetDisplayDutyHIDMsg> init(const QXHIDPackage& package);
    const char* typeName() const override { return "QXSetDisplayDutyHIDMsg"; }
};
