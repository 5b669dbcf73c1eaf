/*
 * Declares the display-duty reply, a single byte set by init from byteReply and only logged by
 * didReceived.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The glasses' display duty, only logged.
struct QXGetDisplayDutyHIDMsg final : QXHIDMessageProtocol {
    std::uint8_t value = 0;

    static std::optional<QXGetDisplayDutyHIDMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXGetDisplayDutyHIDMsg"; }
};
