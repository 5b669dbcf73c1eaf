#include "platform/linux/LinuxBackends.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <QDBusConnection>
#include <QDBusError>
#include <QObject>

#include "platform/SleepWakeMonitor.h"
#include "platform/SystemLog.h"
#include "runtime/Runtime.h"

namespace platform {

namespace {

constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kPrepareForSleep = "PrepareForSleep";
// Where the system bus listens unless its address is given.
constexpr const char* kSystemBusSocket = "/run/dbus/system_bus_socket";

// Whether a system bus may be there. Without one (a container, a minimal
// session) Qt D-Bus is not started at all, so no thread of its own runs.
bool systemBusMayExist() {
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (address && *address) return true;
    std::error_code error;
    return std::filesystem::exists(kSystemBusSocket, error);
}

void logNotSeen(SystemLog& log, const std::string& why) {
    log.write(LogType::Default, "Waking from sleep is not seen: " + why);
}

// Receives the login manager's PrepareForSleep signal through Qt D-Bus,
// which delivers it on the Qt main thread; the handler then runs on the
// runtime's main queue. The signal carries true before sleeping and false
// after waking: only the second is a wake.
class SleepWakeLogind final : public QObject, public SleepWakeMonitor {
    Q_OBJECT

public:
    explicit SleepWakeLogind(const std::shared_ptr<SystemLog>& log) : main_(rt::Runtime::current().main()) {
        if (!systemBusMayExist()) {
            logNotSeen(*log, std::string("no system bus (") + kSystemBusSocket + " is missing)");
            return;
        }
        auto bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) {
            logNotSeen(*log, "no system bus (" + bus.lastError().message().toStdString() + ")");
            return;
        }
        listening_ = bus.connect(kLogindService, kLogindPath, kLogindManager, kPrepareForSleep, this,
                                 SLOT(prepareForSleep(bool)));
        if (!listening_) logNotSeen(*log, "the login manager's signal cannot be received");
    }
    ~SleepWakeLogind() override {
        if (listening_)
            QDBusConnection::systemBus().disconnect(kLogindService, kLogindPath, kLogindManager, kPrepareForSleep,
                                                    this, SLOT(prepareForSleep(bool)));
        *alive_ = false;
    }

    void setHandler(std::function<void()> handler) override {
        handler_ = std::make_shared<std::function<void()>>(std::move(handler));
    }

private slots:
    void prepareForSleep(bool goingToSleep) {
        if (goingToSleep || !handler_ || !*handler_) return;
        main_.async([handler = handler_, alive = alive_] {
            if (*alive) (*handler)();
        });
    }

private:
    rt::Queue& main_;
    bool listening_ = false;
    std::shared_ptr<std::function<void()>> handler_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::shared_ptr<SleepWakeMonitor> makeSleepWakeLogind(std::shared_ptr<SystemLog> log) {
    return std::make_shared<SleepWakeLogind>(log);
}

}  // namespace platform

#include "SleepWakeLogind.moc"
