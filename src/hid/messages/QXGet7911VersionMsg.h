/*
 * Declares the 7911 version message; init always builds it, taking the whole payload as version
 * text.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The 7911 chip's firmware version.
struct QXGet7911VersionMsg final : QXHIDMessageProtocol {
    std::string version{};

    static std::optional<QXGet7911VersionMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXGet7911VersionMsg"; }
};
