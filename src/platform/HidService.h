#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/Value.h"

namespace platform {

// One HID interface of a matched device, as long as it stays attached.
using HidDeviceID = std::uint64_t;

// Result codes of the HID service: 0 is success.
using HidResult = std::int32_t;
inline constexpr HidResult kHidSuccess = 0;
inline constexpr HidResult kHidNotOpen = -1;
inline constexpr HidResult kHidNoDevice = -2;
inline constexpr HidResult kHidWriteFailed = -3;
inline constexpr HidResult kHidBadLength = -4;

// The HID device set of one vendor: every HID interface whose vendor ID
// matches is reported when it attaches and detaches, each input report it
// sends is handed over, and output reports are written to it. Callbacks run
// on the runtime's main queue, in the order the events happened.
class HidService {
public:
    struct Callbacks {
        std::function<void(HidResult result, HidDeviceID device)> attach;
        std::function<void(HidResult result, HidDeviceID device)> detach;
        std::function<void(HidResult result, HidDeviceID device, std::vector<std::uint8_t> report)> input;
    };

    static constexpr std::size_t kReportSize = 64;

    virtual ~HidService() = default;

    // Starts matching by vendor ID. Devices already present are reported as
    // attached after the call returns.
    virtual HidResult open(std::uint16_t vendorID, Callbacks callbacks) = 0;
    // Stops matching; no callback runs after it returns.
    virtual void close() = 0;

    // The devices of the current set, in a stable order.
    virtual std::vector<HidDeviceID> copyDevices() = 0;
    // A device property: "ProductID" and "VendorID" as integers; null when
    // the device or the property is unknown.
    virtual rt::Value getProperty(HidDeviceID device, const std::string& key) = 0;
    // Writes one output report (report ID 0) to the device.
    virtual HidResult setReport(HidDeviceID device, const std::uint8_t* data, std::size_t length) = 0;
};

}  // namespace platform
