/*
 * Declares the serial number message; init takes the whole payload as text without failing.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The glasses' serial number.
struct QXGlassSNHIDMsg final : QXHIDMessageProtocol {
    std::string sn{};

    static std::optional<QXGlassSNHIDMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXGlassSNHIDMsg"; }
};
