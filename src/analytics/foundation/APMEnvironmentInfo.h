#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

// The device facts the SDK reports with its uploads.
class APMEnvironmentInfo {
public:
    static APMEnvironmentInfo& sharedInstance();

    // Worked out once.
    std::string deviceModel();
    std::string deviceOSVersion() const;
    // The user's most preferred language, lower-cased ("en-us").
    std::optional<std::string> userDefaultLanguage() const;
    // The local time zone's offset from GMT in minutes, now.
    std::int32_t timeZoneOffsetMinutes() const;

private:
    std::once_flag modelOnce_;
    std::string deviceModel_;
};
