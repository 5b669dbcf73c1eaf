#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Value.h"
#include "services/Firmware.h"

// The service's answer to the firmware-list request. Only `data` is used;
// the other fields are decoded and dropped, so a non-zero error number with
// a decodable list still delivers the list.
struct FirmwareList {
    static constexpr const char* kPath = "/api/v1/system/firmwarelist";
    static constexpr double kTimeout = 10.0;

    std::string logid;
    std::int64_t errno_ = 0;  // JSON key "errno" (the name is taken by the C library)
    std::string errmsg;
    std::vector<Firmware> data;

    // Decodes the raw body; none, with the reason in *error, when it is not
    // JSON or any key of the envelope or of any release is missing or
    // mistyped.
    static std::optional<FirmwareList> decode(std::string_view body, std::string* error = nullptr);

    // The description of the connected glasses the list is asked for.
    static rt::Value::Dictionary requestParameters();
};

// Asks the cloud service for the releases of the connected glasses; calls
// the completion once on the main queue with the releases or with nothing.
void fetchFirmwareList(std::function<void(std::optional<std::vector<Firmware>>)> completion);
