#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QTimer>

#include "platform/Platform.h"
#include "platform/SleepWakeMonitor.h"
#include "platform/SystemLog.h"
#include "platform/linux/LinuxBackends.h"
#include "platform/sim/SystemLogRecorder.h"
#include "support/TestRuntime.h"

// Qt keeps one system-bus connection per process, so each case runs in a
// CTest entry of its own: one with no system bus at all, one with a bus of
// the test's own on which the test plays the login manager.
namespace {

// How long a test waits, at most, for a message to cross the bus.
constexpr int kBusTimeoutMilliseconds = 10000;

class SleepWakeTest : public testsupport::VirtualRuntimeTest {
protected:
    SleepWakeTest() { platform::install<platform::SystemLog>(log); }
    std::shared_ptr<platform::SystemLogRecorder> log = std::make_shared<platform::SystemLogRecorder>();
};

TEST_F(SleepWakeTest, WithoutASystemBusItIsLoggedOnceAndNeverCalls) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
    auto monitor = platform::makeSleepWakeLogind(log);
    int wakes = 0;
    monitor->setHandler([&] { ++wakes; });
    QCoreApplication::processEvents();
    drain();
    const auto entries = log->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].second.rfind("Waking from sleep is not seen: no system bus", 0), 0u) << entries[0].second;
    EXPECT_EQ(wakes, 0);
}

// A message bus of the test's own, ended when the test ends.
class PrivateBus {
public:
    PrivateBus() {
        FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        if (!out) return;
        char line[512];
        if (std::fgets(line, sizeof line, out)) address_ = std::string(line, std::strcspn(line, "\n"));
        if (std::fgets(line, sizeof line, out)) pid_ = std::atoi(line);
        ::pclose(out);
    }
    ~PrivateBus() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    const std::string& address() const { return address_; }

private:
    std::string address_;
    int pid_ = 0;
};

TEST_F(SleepWakeTest, OnlyTheWakeHalfOfTheLoginManagersSignalRunsTheHandler) {
    PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon to run a bus of the test's own";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);

    // The login manager, played by the test on a connection of its own.
    auto logind = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "logind");
    ASSERT_TRUE(logind.isConnected());
    ASSERT_TRUE(logind.registerService("org.freedesktop.login1"));

    auto monitor = platform::makeSleepWakeLogind(log);
    int wakes = 0;
    monitor->setHandler([&] { ++wakes; });
    EXPECT_TRUE(log->entries().empty());

    // Signals arrive in the order sent: once the wake has run the handler,
    // the going-to-sleep half before it has been handled too.
    for (const bool goingToSleep : {true, false}) {
        auto signal = QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                                 "PrepareForSleep");
        signal << goingToSleep;
        ASSERT_TRUE(logind.send(signal));
    }
    // Waits for the bus, not for the clock: Qt's loop blocks until an event
    // comes, and the guard's timer is one should the signal never arrive.
    bool timedOut = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { timedOut = true; });
    guard.start(kBusTimeoutMilliseconds);
    while (wakes == 0 && !timedOut) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        drain();
    }
    EXPECT_EQ(wakes, 1);

    monitor.reset();
    QDBusConnection::disconnectFromBus("logind");
}

}  // namespace
