/*
 * Declares the firmware-version message: init fills appVersion from the payload text and
 * didReceived posts and logs it.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The glasses' main MCU firmware version.
struct QXAppVersionHIDMsg final : QXHIDMessageProtocol {
    std::string appVersion{};

    static std::optional<QXAppVersionHIDMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXAppVersionHIDMsg"; }
};
