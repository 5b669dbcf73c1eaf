/*
 * Declares the report-rate reply; frequency is the raw one-byte code, posted without any
 * conversion.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/QXHIDMessageProtocol.h"

// The IMU report-rate code the glasses use.
struct QXGetIMUReportFQHIDMsg final : QXHIDMessageProtocol {
    std::uint8_t frequency = 0;

    static std::optional<QXGetIMUReportFQHIDMsg> init(const QXHIDPackage& package);
    void didReceived() const override;
    const char* typeName() const override { return "QXGetIMUReportFQHIDMsg"; }
};
