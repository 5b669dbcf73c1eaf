#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The glasses' reply to the write-host-time command; only logged.
struct QXWriteHostTimeMsg final : QXHIDMessageProtocol {
    std::uint32_t timestamp = 0;

    static std::optional<QXWriteHostTimeMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXWriteHostTimeMsg"; }
};
