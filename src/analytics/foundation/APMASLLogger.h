#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// The console levels of the SDK's console logger, most severe first.
enum class RULLoggerLevel { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

// The SDK's console logger: prints one tagged line per report, with the
// message code, when the console level lets it through. Lines go to standard
// error unless a sink is set (tests set one).
class APMASLLogger {
public:
    using Sink = std::function<void(RULLoggerLevel level, const std::string& line)>;

    static RULLoggerLevel RULLoggerLevelFromLogLevel(std::int64_t logLevel);

    // Whether a line of this console level is printed at the current setting.
    bool isLoggableLevel(RULLoggerLevel level) const;
    void setLoggerLevel(RULLoggerLevel level) { loggerLevel_ = level; }
    RULLoggerLevel loggerLevel() const { return loggerLevel_; }

    // Prints "<tag>[I-ACS000123] message"; a level-7 report is printed
    // whatever the console level.
    void logMessage(const std::string& message, const std::string& logTag, std::int64_t messageCode,
                    std::int64_t logLevel);

    void setSink(Sink sink);

private:
    std::atomic<RULLoggerLevel> loggerLevel_{RULLoggerLevel::Notice};
    std::mutex sinkMutex_;
    Sink sink_;
};
