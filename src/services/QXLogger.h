#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/SystemLog.h"
#include "runtime/NotificationCenter.h"

namespace platform {
class CrashReporter;
class SystemInfo;
}  // namespace platform

// The log type of a line: the system log's own levels. Callers use debug,
// info, error and fault; only info, error and fault reach the session file.
using OSLogType = platform::LogType;

// The application's one logging entry. Every line goes to the system log;
// info, error and fault lines also go to the crash reporter and are buffered
// on the main queue for the session log file, which is written in one batch
// when the application resigns active or terminates.
class QXLogger : public std::enable_shared_from_this<QXLogger> {
public:
    // Where a runtime's lines go (the system log and the crash reporter) and
    // what the session banner describes the machine with.
    struct Services {
        std::shared_ptr<platform::SystemLog> systemLog;
        std::shared_ptr<platform::CrashReporter> crashReporter;
        std::shared_ptr<platform::SystemInfo> systemInfo;
    };

    // The program's world hands the logger of the current runtime its
    // services once it has installed them; they serve until the runtime's
    // workers have ended. A runtime whose world never does so (a test) gets
    // the ones installed in it when its first line is logged. While any of
    // the three is missing, lines go to standard error only, as without a
    // runtime.
    static void setServices(Services services);

    // Logs as QXLogger: no prefix in the system log.
    static void log(OSLogType type, const std::string& message);

    // A line for the system log alone, as it is: no prefix, whatever the
    // log's levels, never in the session file or the crash reporter.
    static void writeToSystemLog(OSLogType type, const std::string& line);

    // The one instance whose buffer receives lines.
    static std::shared_ptr<QXLogger> shared();

    // "Logs/Stereovane" under the user's Library folder, created when missing;
    // none when there is no Library folder.
    static std::optional<std::filesystem::path> logDirectoryURL();
    static constexpr const char* kLogFileName = "Stereovane.log";

    // Reads at most the last 1,000,000 bytes of the log file on the main queue
    // and hands them, decoded as UTF-8, to the completion on the main queue.
    // The completion is always called: with empty text when there is no file.
    static void readLogContent(std::function<void(std::string)> completion);
    static constexpr std::uintmax_t kMaxReadBackBytes = 1000000;

    QXLogger();
    ~QXLogger();

    void appendLineOnMain(OSLogType type, const std::string& message);
    void flush(bool isEnding);
    // The buffered lines of the current batch, oldest first.
    const std::vector<std::string>& logs() const { return logs_; }

protected:
    static void logAs(const char* className, OSLogType type, const std::string& message);

private:
    void appendLine(OSLogType type, const std::string& message);
    void writeLogsToFile(bool isEnding);
    void observeApplicationLifecycle();
    std::string timestamp() const;

    std::vector<std::string> logs_;
    std::vector<rt::ObserverToken> observers_;
};

// Firmware-update lines: "[OTALogger] - " before the message in the system log.
class OTALogger : public QXLogger {
public:
    static void log(OSLogType type, const std::string& message);
};

// 3D-conversion lines: "[AILogger] - " before the message in the system log.
class AILogger : public QXLogger {
public:
    static void log(OSLogType type, const std::string& message);
};
