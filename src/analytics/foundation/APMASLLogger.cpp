#include "analytics/foundation/APMASLLogger.h"

#include <cstdio>

RULLoggerLevel APMASLLogger::RULLoggerLevelFromLogLevel(std::int64_t logLevel) {
    if (logLevel >= 0 && logLevel <= 2) return RULLoggerLevel::Error;
    if (logLevel >= 3 && logLevel <= 5) return RULLoggerLevel::Warning;
    if (logLevel == 6) return RULLoggerLevel::Notice;
    if (logLevel == 7 || logLevel == 8) return RULLoggerLevel::Debug;
    return RULLoggerLevel::Warning;
}

bool APMASLLogger::isLoggableLevel(RULLoggerLevel level) const {
    return static_cast<int>(level) <= static_cast<int>(loggerLevel_.load());
}

void APMASLLogger::logMessage(const std::string& message, const std::string& logTag, std::int64_t messageCode,
                              std::int64_t logLevel) {
    const RULLoggerLevel level = RULLoggerLevelFromLogLevel(logLevel);
    const bool forced = logLevel == 7;
    if (!forced && !isLoggableLevel(level)) return;
    char code[32];
    std::snprintf(code, sizeof code, "I-ACS%06lld", static_cast<long long>(messageCode));
    const std::string line = logTag + "[" + code + "] " + message;
    Sink sink;
    {
        std::lock_guard lock(sinkMutex_);
        sink = sink_;
    }
    if (sink) {
        sink(level, line);
    } else {
        // One call, line and newline together: stdio holds the stream for
        // it, so a line another thread writes meanwhile cannot land inside.
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

void APMASLLogger::setSink(Sink sink) {
    std::lock_guard lock(sinkMutex_);
    sink_ = std::move(sink);
}
