#pragma once

#include <memory>
#include <string>

namespace platform {

enum class LogType { Debug, Info, Default, Error, Fault };

// The system log: the journal or syslog on Linux.
class SystemLog {
public:
    virtual ~SystemLog() = default;
    virtual bool isEnabled(LogType type) const = 0;
    virtual void write(LogType type, const std::string& text) = 0;
};

}  // namespace platform
