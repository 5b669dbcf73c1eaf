#include "platform/wayland/PortalDouble.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QPair>

using StreamList = QList<QPair<uint, QVariantMap>>;
Q_DECLARE_METATYPE(StreamList)

namespace testsupport {

// A session bus that starts no services of its own: the machine's desktop
// portal, if installed, must not answer for the test's double, nor for its
// absence.
constexpr const char* kBusConfiguration = R"(<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

PrivateSessionBus::PrivateSessionBus() {
    char path[] = "/tmp/stereovane-bus-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return;
    FILE* file = ::fdopen(fd, "w");
    std::fputs(kBusConfiguration, file);
    std::fclose(file);
    const std::string command = std::string("dbus-daemon --config-file=") + path + " --fork --print-address=1 --print-pid=1";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return;
    char line[512];
    if (std::fgets(line, sizeof line, out)) address_ = std::string(line, std::strcspn(line, "\n"));
    if (std::fgets(line, sizeof line, out)) pid_ = std::atoi(line);
    ::pclose(out);
    ::unlink(path);
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateSessionBus::~PrivateSessionBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
}

class ScreenCastPortalDouble::Object : public QDBusVirtualObject {
public:
    explicit Object(QDBusConnection bus) : bus_(std::move(bus)) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            const QString name = message.arguments().value(1).toString();
            const uint value = name == QLatin1String("version") ? 4 : name == QLatin1String("AvailableCursorModes") ? 3 : 7;
            bus_.send(message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)))));
            return true;
        }
        if (message.interface() != QLatin1String("org.freedesktop.portal.ScreenCast")) return false;
        const std::string method = message.member().toStdString();
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().constLast());
        unsigned code = 0;
        {
            std::lock_guard lock(mutex);
            calls.push_back({method, options});
            if (auto it = codes.find(method); it != codes.end()) code = it->second;
            if (method == "SelectSources" && options.contains(QStringLiteral("restore_token")) && tokenCode)
                code = *tokenCode;
        }
        if (method == "OpenPipeWireRemote") {
            bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                               QStringLiteral("no PipeWire in this test")));
            return true;
        }
        QString sender = message.service();
        sender.remove(0, 1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                 .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        bus_.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
        QVariantMap results;
        if (method == "CreateSession")
            results.insert(QStringLiteral("session_handle"), QStringLiteral("/org/freedesktop/portal/desktop/session/%1/s")
                                                                 .arg(sender));
        if (method == "Start" && code == 0) {
            results.insert(QStringLiteral("streams"), QVariant::fromValue(StreamList{{42u, QVariantMap{}}}));
            std::lock_guard lock(mutex);
            tokens.push_back("token-" + std::to_string(tokens.size() + 1));
            results.insert(QStringLiteral("restore_token"), QString::fromStdString(tokens.back()));
        }
        QDBusMessage response = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                           QStringLiteral("Response"));
        response << QVariant::fromValue(uint(code)) << results;
        {
            std::lock_guard lock(mutex);
            if (holding) {
                held.push_back(response);
                return true;
            }
        }
        bus_.send(response);
        return true;
    }

    QDBusConnection bus_;
    mutable std::mutex mutex;
    std::vector<Call> calls;
    std::vector<std::string> tokens;
    std::map<std::string, unsigned> codes;
    std::optional<unsigned> tokenCode;
    bool holding = false;
    std::vector<QDBusMessage> held;
};

ScreenCastPortalDouble::ScreenCastPortalDouble(const std::string& busAddress) {
    qDBusRegisterMetaType<QPair<uint, QVariantMap>>();
    qDBusRegisterMetaType<StreamList>();
    static std::atomic<int> instances{0};
    connectionName_ = QStringLiteral("portal-double-%1").arg(++instances);
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(busAddress), connectionName_);
    object_ = new Object(bus);
    object_->moveToThread(&thread_);
    thread_.start();
    const bool a = bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), object_);
    const bool b = bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    EXPECT_TRUE(a && b) << qPrintable(bus.lastError().message());
}

ScreenCastPortalDouble::~ScreenCastPortalDouble() {
    QDBusConnection bus(connectionName_);
    bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    thread_.quit();
    thread_.wait();
    delete object_;
    QDBusConnection::disconnectFromBus(connectionName_);
}

void ScreenCastPortalDouble::setResponse(const std::string& method, unsigned code) {
    std::lock_guard lock(object_->mutex);
    object_->codes[method] = code;
}

void ScreenCastPortalDouble::setResponseToRestoreToken(unsigned code) {
    std::lock_guard lock(object_->mutex);
    object_->tokenCode = code;
}

std::vector<ScreenCastPortalDouble::Call> ScreenCastPortalDouble::calls() const {
    std::lock_guard lock(object_->mutex);
    return object_->calls;
}

std::vector<std::string> ScreenCastPortalDouble::tokensHandedOut() const {
    std::lock_guard lock(object_->mutex);
    return object_->tokens;
}

void ScreenCastPortalDouble::holdAnswers() {
    std::lock_guard lock(object_->mutex);
    object_->holding = true;
}

void ScreenCastPortalDouble::releaseAnswers() {
    std::vector<QDBusMessage> answers;
    {
        std::lock_guard lock(object_->mutex);
        object_->holding = false;
        answers.swap(object_->held);
    }
    for (const QDBusMessage& answer : answers) object_->bus_.send(answer);
}

void ScreenCastPortalDouble::roundTrip(QDBusConnection client) const {
    QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                      QStringLiteral("/org/freedesktop/portal/desktop"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.portal.ScreenCast") << QStringLiteral("version");
    const QDBusMessage reply = client.call(get, QDBus::Block);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
}

}  // namespace testsupport
