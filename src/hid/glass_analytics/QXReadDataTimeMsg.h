#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The glasses' usage times in 2D, in 3D and in all.
struct QXReadDataTimeMsg final : QXHIDMessageProtocol {
    std::uint32_t _2DTime = 0;
    std::uint32_t _3DTime = 0;
    std::uint32_t totalTime = 0;

    static std::optional<QXReadDataTimeMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXReadDataTimeMsg"; }
};
