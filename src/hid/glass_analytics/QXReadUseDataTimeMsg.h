/*
 * Declares six unsigned 32-bit use counters, each zero until the static init fills them from a
 * package; init may return no message instead.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The glasses' use counters.
struct QXReadUseDataTimeMsg final : QXHIDMessageProtocol {
    std::uint32_t keyPressTime = 0;
    std::uint32_t plugInTime = 0;
    std::uint32_t otaTime = 0;
    std::uint32_t _23DSwitchTime = 0;
    std::uint32_t displayFilmTime = 0;
    std::uint32_t imuOpenTime = 0;

    static std::optional<QXReadUseDataTimeMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXReadUseDataTimeMsg"; }
};
