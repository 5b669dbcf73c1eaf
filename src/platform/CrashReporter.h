#pragma once

#include <memory>
#include <string>

namespace platform {

// The crash reporter the application hands log lines and custom keys to.
class CrashReporter {
public:
    virtual ~CrashReporter() = default;
    virtual void log(const std::string& line) = 0;
    virtual void setCustomValue(const std::string& key, const std::string& value) = 0;
};

}  // namespace platform
