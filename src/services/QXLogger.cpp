#include "services/QXLogger.h"

#include <sys/utsname.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>

#include "platform/CrashReporter.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "runtime/Application.h"
#include "runtime/LocalFile.h"
#include "runtime/LocalTime.h"
#include "runtime/Paths.h"
#include "runtime/Runtime.h"
#include "services/Bundle.h"
#include "services/SystemInformation.h"
#include "services/Utf8.h"

namespace {

// The build type printed in the banner: the case name of this build's type.
enum class QXBuildType { debug, release, appStore };
constexpr QXBuildType kBuildType = QXBuildType::release;

const char* buildTypeName(QXBuildType type) {
    switch (type) {
        case QXBuildType::debug: return "debug";
        case QXBuildType::release: return "release";
        case QXBuildType::appStore: return "appStore";
    }
    return "release";
}

const char* levelName(OSLogType type) {
    switch (type) {
        case OSLogType::Info: return "Info";
        case OSLogType::Error: return "Error";
        case OSLogType::Fault: return "Fault";
        default: return "";
    }
}

bool reachesFile(OSLogType type) {
    return type == OSLogType::Info || type == OSLogType::Error || type == OSLogType::Fault;
}

std::string infoOrUnknown(const char* key) { return Bundle::infoValue(key).value_or("Unknown Version"); }

// The logger's services in a runtime. Lines come from any thread while the
// world may hand over its services, so they are read and set under a lock;
// they stay until the runtime's workers have ended, for a line logged by a
// block still finishing on a worker.
class LogServices {
public:
    // Until the world hands its services over, those the runtime has
    // installed when its first line is logged.
    LogServices()
        : services_{platform::find<platform::SystemLog>(), platform::find<platform::CrashReporter>(),
                     platform::find<platform::SystemInfo>()} {}

    QXLogger::Services get() {
        std::lock_guard lock(mutex_);
        return services_;
    }
    void set(QXLogger::Services services) {
        std::lock_guard lock(mutex_);
        services_ = std::move(services);
    }

private:
    std::mutex mutex_;
    QXLogger::Services services_;
};

// The services of the current runtime; none without a runtime or while one
// of them is missing.
std::optional<QXLogger::Services> logServices() {
    rt::Runtime* runtime = rt::Runtime::currentOrNull();
    if (!runtime) return std::nullopt;
    auto services = runtime->sharedUntilWorkersEnd<LogServices>()->get();
    if (!services.systemLog || !services.crashReporter || !services.systemInfo) return std::nullopt;
    return services;
}

}  // namespace

void QXLogger::setServices(Services services) {
    rt::Runtime::current().sharedUntilWorkersEnd<LogServices>()->set(std::move(services));
}

void QXLogger::log(OSLogType type, const std::string& message) { logAs("QXLogger", type, message); }
void OTALogger::log(OSLogType type, const std::string& message) { logAs("OTALogger", type, message); }
void AILogger::log(OSLogType type, const std::string& message) { logAs("AILogger", type, message); }

void QXLogger::logAs(const char* className, OSLogType type, const std::string& message) {
    const std::string prefix = std::string(className) == "QXLogger" ? "" : "[" + std::string(className) + "] - ";
    const auto services = logServices();
    if (!services) {
        // Before the runtime and its services exist or after they are gone
        // only stderr is left: one call per line, so that another thread's
        // line cannot land inside it.
        std::fprintf(stderr, "%s%s\n", prefix.c_str(), message.c_str());
        return;
    }
    if (services->systemLog->isEnabled(type)) services->systemLog->write(type, prefix + message);
    if (!reachesFile(type)) return;
    services->crashReporter->log(message);
    shared()->appendLineOnMain(type, message);
}

void QXLogger::writeToSystemLog(OSLogType type, const std::string& line) {
    if (const auto services = logServices())
        services->systemLog->write(type, line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

std::shared_ptr<QXLogger> QXLogger::shared() { return rt::Runtime::current().shared<QXLogger>(); }

QXLogger::QXLogger() { observeApplicationLifecycle(); }

QXLogger::~QXLogger() = default;

void QXLogger::observeApplicationLifecycle() {
    auto& center = rt::Runtime::current().notificationCenter();
    for (const char* name : {rt::app::kWillTerminate, rt::app::kWillResignActive}) {
        observers_.push_back(center.addObserver(name, [this](const rt::Notification&) { flush(true); }));
    }
}

std::string QXLogger::timestamp() const {
    const double now = rt::Runtime::current().clock().now();
    const std::tm local = rt::localTime(static_cast<std::time_t>(now));
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

void QXLogger::appendLineOnMain(OSLogType type, const std::string& message) {
    std::weak_ptr<QXLogger> weak = weak_from_this();
    rt::Runtime::current().main().async([weak, type, message] {
        if (auto self = weak.lock()) self->appendLine(type, message);
    });
}

void QXLogger::appendLine(OSLogType type, const std::string& message) {
    // Lines are queued only while the services are in place, and the world
    // never takes them back: they are here.
    const auto services = logServices();
    if (!services) return;
    if (logs_.empty()) {
        const auto& info = services->systemInfo;
        const std::string model = deviceModel(*info);
        const auto& names = macModelNames();
        auto name = names.find(model);
        logs_.push_back("\n\n[QXLog Session Start: " + timestamp() + "]");
        logs_.push_back("[macOS Device Info]: device model is " + model + ", device name is " +
                        (name == names.end() ? std::string("Unknown") : name->second));
        logs_.push_back("[macOS Device Info]: macOS system version is " + std::to_string(info->osMajor()) + "." +
                        std::to_string(info->osMinor()) + "." + std::to_string(info->osPatch()));
        logs_.push_back("[macOS Device Info]: app version is " + infoOrUnknown("CFBundleShortVersionString"));
        logs_.push_back("[macOS Device Info]: git version is " + infoOrUnknown("QXBundleVersion"));
        logs_.push_back(std::string("[macOS Device Info]: build type is ") + buildTypeName(kBuildType));
        logs_.push_back("[macOS Device Info]: architecture is " + info->machine());
    }
    logs_.push_back("[QXLogLevel " + std::string(levelName(type)) + ", " + timestamp() + "] " + message);
}

void QXLogger::flush(bool isEnding) {
    std::weak_ptr<QXLogger> weak = weak_from_this();
    rt::Runtime::current().main().async([weak, isEnding] {
        if (auto self = weak.lock()) self->writeLogsToFile(isEnding);
    });
}

void QXLogger::writeLogsToFile(bool isEnding) {
    if (isEnding) logs_.push_back("[QXLog Session End: " + timestamp() + "]\n\n");
    std::string text;
    for (std::size_t i = 0; i < logs_.size(); ++i) {
        if (i) text += '\n';
        text += logs_[i];
    }
    auto folder = logDirectoryURL();
    if (!folder) return;  // the lines wait for the next flush
    const auto file = *folder / kLogFileName;
    // A failed write drops the batch and the program runs on; the user hears
    // of it once, with the file and the reason.
    if (auto error = rt::localfile::append(file, text)) rt::localfile::reportWriteFailure(file, *error);
    logs_.clear();
}

std::optional<std::filesystem::path> QXLogger::logDirectoryURL() {
    auto library = rt::Paths::libraryDirectory();
    if (!library) return std::nullopt;
    auto folder = *library / "Logs/Stereovane";
    // The log holds the glasses' serial number: its folder is the user's.
    rt::localfile::makePrivateFolder(folder);
    return folder;
}

void QXLogger::readLogContent(std::function<void(std::string)> completion) {
    rt::Runtime::current().main().async([completion = std::move(completion)] {
        // Every path ends in the completion: the feedback form sends its
        // request from inside it and would otherwise wait for ever.
        auto folder = logDirectoryURL();
        if (!folder) return completion("");
        const auto file = *folder / kLogFileName;
        // Opened the safe way: whatever took the log's place (a folder, a
        // FIFO) must not hold the form; only the newest part is read.
        const auto read = rt::localfile::readTail(file, kMaxReadBackBytes);
        if (read.status == rt::localfile::ReadResult::Status::Failed)
            std::cout << "Error: " << file.string() << ": " << read.error << std::endl;
        if (read.status != rt::localfile::ReadResult::Status::Read) return completion("");
        const std::string& data = read.bytes;
        const bool cut = read.cut;
        // A cut can fall inside a character: the text starts at the next
        // boundary, and bytes that are not UTF-8 become replacement characters
        // instead of emptying the whole text.
        std::size_t start = 0;
        if (cut) start = utf8::skipContinuationBytes(data);
        completion(utf8::decodeLossy(std::string_view(data).substr(start)));
    });
}
