/*
 * Declares the product serial number message; init takes the whole payload as text and never
 * fails.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The glasses' product serial number.
struct QXGlassPSNHIDMsg final : QXHIDMessageProtocol {
    std::string psn{};

    static std::optional<QXGlassPSNHIDMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXGlassPSNHIDMsg"; }
};
