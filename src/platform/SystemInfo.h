#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What the application asks of the machine it runs on.
class SystemInfo {
public:
    virtual ~SystemInfo() = default;

    // The machine field of the kernel's system identification (uname).
    virtual std::string machine() const = 0;
    // The hardware model property as raw bytes, as a registry hands it over
    // (it may end in a zero byte); none when the machine does not say.
    virtual std::optional<std::string> modelProperty() const = 0;
    // The operating system's version numbers.
    virtual int osMajor() const = 0;
    virtual int osMinor() const = 0;
    virtual int osPatch() const = 0;
    // The user's preferred languages, most preferred first, as BCP 47 tags
    // ("en-GB", "zh-Hant-TW").
    virtual std::vector<std::string> preferredLanguages() const = 0;
};

}  // namespace platform
