#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The host time last written into the glasses, in Unix seconds.
struct QXReadHostTimeMsg final : QXHIDMessageProtocol {
    std::uint32_t timestamp = 0;

    static std::optional<QXReadHostTimeMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXReadHostTimeMsg"; }
};
