#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "analytics/foundation/APMASLLogger.h"
#include "analytics/foundation/APMLogContext.h"
#include "analytics/foundation/APMMonitoringSampledData.h"

namespace rt {
class Queue;
class Runtime;
class UserDefaults;
}  // namespace rt

// The SDK's one log. Every report has a level (0-2 error, 3-5 warning,
// 6 notice, 7 debug, 8 verbose), a message code, a fixed message text and
// context objects. Loggable reports are printed on the console; monitorable
// ones are kept, with their contexts reduced to privacy-safe codes, as one
// sampled diagnostic per period for upload. The monitor also owns the debug
// and verbose switches.
class APMMonitor : public std::enable_shared_from_this<APMMonitor> {
public:
    static constexpr const char* kMonitorSuiteName = "com.rureri.analytics.monitor";
    static constexpr const char* kDebugModeKey = "/rureri/measurement/debug_mode";
    static constexpr const char* kVerboseLoggingKey = "/rureri/measurement/verbose_logging";
    static constexpr const char* kHealthMonitorKey = "/rureri/measurement/health_monitor";
    static constexpr const char* kMigrationStateKey = "/rureri/measurement/monitor_migration_state";
    static constexpr const char* kDefaultLogTag = "<VuzIvadaziravu>";
    static constexpr std::int64_t kDefaultLogLevel = 6;
    static constexpr std::int64_t kDebugLogLevel = 7;
    static constexpr std::int64_t kVerboseLogLevel = 8;

    // Made and started: the sample is loaded on the monitor queue and the
    // launch arguments and stored switches are applied.
    static std::shared_ptr<APMMonitor> initWithLibraryVersion(std::int64_t libraryVersion);
    static std::shared_ptr<APMMonitor> initWithLogLevel(std::int64_t logLevel, std::shared_ptr<APMASLLogger> logger,
                                                        std::int64_t libraryVersion);

    // The two halves of initWithLogLevel, for subclasses: construct with
    // make_shared, then start() once.
    APMMonitor(std::int64_t logLevel, std::shared_ptr<APMASLLogger> logger, std::int64_t libraryVersion);
    void start();
    virtual ~APMMonitor();

    void logWithLevel(std::int64_t level, std::int64_t messageCode, const std::string& message);
    void logWithLevel(std::int64_t level, std::int64_t messageCode, const std::string& message,
                      const APMLogContext& context);
    void logWithLevel(std::int64_t level, std::int64_t messageCode, const std::string& message,
                      const APMLogContext& context1, const APMLogContext& context2);
    void logWithLevel(std::int64_t level, std::int64_t messageCode, const std::string& message,
                      const APMLogContext& context1, const APMLogContext& context2, const APMLogContext& context3);
    // The central entry; runs on the caller's thread and never fails.
    virtual void logWithLevel(std::int64_t level, std::int64_t messageCode, const std::string& message,
                              const std::vector<APMLogContext>& contexts);

    // Whether a report at the level reaches the console or the monitoring
    // data at all; callers skip building costly contexts when it does not.
    bool isReportedLevel(std::int64_t level) const;

    std::int64_t logLevel() const { return logLevel_.load(); }
    void setLogLevel(std::int64_t level) { logLevel_ = level; }
    void setDebugModeEnabled(bool enabled);
    void setVerboseLoggingEnabled(bool enabled);
    bool isDebugModeEnabled() const { return debugModeEnabled_.load(); }
    bool isVerboseLoggingEnabled() const { return verboseLoggingEnabled_.load(); }
    bool encodeContexts() const { return encodeContexts_.load(); }
    void setEncodeContexts(bool encode) { encodeContexts_ = encode; }
    std::string logTag() const;
    void setLogTag(const std::string& tag);
    std::int64_t libraryVersion() const { return libraryVersion_; }
    const std::shared_ptr<APMASLLogger>& logger() const { return logger_; }
    bool coreLoggerFlag() const { return coreLogger_; }

    // The sample text due for upload, or nothing; runs synchronously on the
    // monitor queue.
    std::optional<std::string> monitoringDataForDispatchWithSamplePeriod(double samplePeriod,
                                                                         double lastSampledTimestamp);
    void clearMonitoringData();

    static std::optional<std::string> logLevelDescriptionFromLogLevel(std::int64_t level);
    static bool isSilentLevel(std::int64_t level);
    static bool isMonitorableLevel(std::int64_t level);
    static std::string encodedStringWithContextArray(const std::vector<APMLogContext>& contexts, bool insertSpaces);
    static std::string encodedStringWithContextObject(const APMLogContext& context);
    static std::string stringWithLogMessage(const std::optional<std::string>& message, std::int64_t level,
                                            const std::vector<APMLogContext>& contexts, bool encodeContexts);
    static std::string lastAPMSymbolFromException(const APMException& exception);
    static std::string monitoringDataKeyWithMessage(const std::string& message, std::int64_t level,
                                                    std::int64_t libraryVersion);

private:
    void migrateMonitorDataOnMonitorQueue();
    void loadSampledDataOnMonitorQueue();
    void saveSampledDataOnMonitorQueue();
    void insertOrUpdateSampledDataWithKey(const std::string& key, const std::string& encodedContext);
    rt::UserDefaults& appPreferences();

    std::atomic<std::int64_t> logLevel_;
    std::shared_ptr<APMASLLogger> logger_;
    std::optional<APMMonitoringSampledData> sampledData_;  // monitor queue only
    std::shared_ptr<rt::Queue> monitorQueue_;
    std::int64_t libraryVersion_;
    rt::Runtime& runtime_;
    rt::UserDefaults& monitorDefaults_;
    bool coreLogger_ = false;
    std::atomic<bool> debugModeEnabled_{false};
    std::atomic<bool> verboseLoggingEnabled_{false};
    std::atomic<bool> encodeContexts_{false};
    mutable std::mutex tagMutex_;
    std::string logTag_ = kDefaultLogTag;
    std::mt19937_64 random_;  // monitor queue only
};
