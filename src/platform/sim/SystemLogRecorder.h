/*
 * Two recorders for tests. One keeps every system-log write as a (type, text) pair and reports
 * Debug logging as enabled according to a public flag. The other keeps crash-reporter lines and
 * custom key-value pairs. Each recorder guards its lists with its own mutex and hands out copies,
 * so a test reads a snapshot taken at the time of the call.
 */
#pragma once

#include "platform/sim/Backend.h"

#include <mutex>
#include <utility>
#include <vector>

#include "platform/CrashReporter.h"
#include "platform/SystemLog.h"

namespace platform {

// Records what the application writes to the system log.
class SystemLogRecorder final : public SystemLog {
public:
    bool debugEnabled = true;

    // Only the Debug type depends on debugEnabled; every other type reports enabled.
    bool isEnabled(LogType type) const override { return type != LogType::Debug || debugEnabled; }
    void write(LogType type, const std::string& text) override {
        std::lock_guard lock(mutex_);
        // The entry is recorded whatever isEnabled says, so a Debug write still lands when
        // debugEnabled is false.
        entries_.emplace_back(type, text);
    }
    std::vector<std::pair<LogType, std::string>> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<LogType, std::string>> entries_;
};

// Records what the application hands the crash reporter.
class CrashReporterRecorder final : public CrashReporter {
public:
    void log(const std::string& line) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    void setCustomValue(const std::string& key, const std::string& value) override {
        std::lock_guard lock(mutex_);
        // Each call appends, so setting a key again keeps every value in call order rather than
        // replacing the old one.
        keys_.emplace_back(key, value);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::pair<std::string, std::string>> keys() const {
        std::lock_guard lock(mutex_);
        return keys_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::pair<std::string, std::string>> keys_;
};

}  // namespace platform
