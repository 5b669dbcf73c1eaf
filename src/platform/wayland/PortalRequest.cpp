#include "platform/wayland/PortalRequest.h"

#include <atomic>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace platform {

namespace {

// How long a property read may block the main thread at most.
constexpr int kPropertyTimeoutMilliseconds = 2000;

// The request object the portal makes for a handle token: its path names
// the caller's unique bus name without the colon, dots as underscores.
QString requestPath(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService();
    sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

}  // namespace

QString PortalRequest::newToken() {
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("stereovane%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
}

PortalRequest::PortalRequest(QDBusConnection bus, Completion completion, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), completion_(std::move(completion)) {}

PortalRequest* PortalRequest::start(QDBusConnection bus, const QString& interface, const QString& method,
                                    QVariantList arguments, QVariantMap options, int timeoutMilliseconds,
                                    Completion completion, QObject* parent) {
    auto* request = new PortalRequest(bus, std::move(completion), parent);
    if (!bus.isConnected()) {
        request->finish({PortalResponse::Kind::callFailed, {}, QStringLiteral("no session bus")});
        return request;
    }
    const QString token = newToken();
    options.insert(QStringLiteral("handle_token"), token);
    request->path_ = requestPath(bus, token);
    // Listened for before the call, so a quick answer is not missed.
    bus.connect(kPortalService, request->path_, QStringLiteral("org.freedesktop.portal.Request"),
                QStringLiteral("Response"), request, SLOT(onResponse(uint, QVariantMap)));
    request->timeout_.setSingleShot(true);
    connect(&request->timeout_, &QTimer::timeout, request,
            [request] { request->finish({PortalResponse::Kind::timedOut, {}, {}}); });
    request->timeout_.start(timeoutMilliseconds);

    QDBusMessage message = QDBusMessage::createMethodCall(kPortalService, kPortalPath, interface, method);
    arguments.append(options);
    message.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, timeoutMilliseconds), request);
    connect(watcher, &QDBusPendingCallWatcher::finished, request, [request](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        if (call->isError())
            request->finish({PortalResponse::Kind::callFailed, {}, call->error().message()});
    });
    return request;
}

void PortalRequest::onResponse(uint code, const QVariantMap& results) {
    PortalResponse response;
    response.kind = code == 0   ? PortalResponse::Kind::success
                    : code == 1 ? PortalResponse::Kind::cancelled
                                : PortalResponse::Kind::refused;
    response.results = results;
    finish(response);
}

void PortalRequest::finish(const PortalResponse& response) {
    if (done_) return;
    done_ = true;
    timeout_.stop();
    if (!path_.isEmpty())
        bus_.disconnect(kPortalService, path_, QStringLiteral("org.freedesktop.portal.Request"),
                        QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
    // The completion may release whoever owns this request: it runs last,
    // and the request itself goes on a later turn of the loop.
    auto completion = std::move(completion_);
    deleteLater();
    if (completion) completion(response);
}

QVariant portalProperty(QDBusConnection bus, const QString& interface, const QString& name, QString* error) {
    if (!bus.isConnected()) {
        if (error) *error = QStringLiteral("no session bus: ") + bus.lastError().message();
        return {};
    }
    QDBusMessage message = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
    message.setArguments({interface, name});
    const QDBusMessage reply = bus.call(message, QDBus::Block, kPropertyTimeoutMilliseconds);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        if (error) *error = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
        return {};
    }
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

void closePortalSession(QDBusConnection bus, const QString& sessionHandle) {
    if (sessionHandle.isEmpty() || !bus.isConnected()) return;
    bus.asyncCall(QDBusMessage::createMethodCall(kPortalService, sessionHandle,
                                                 QStringLiteral("org.freedesktop.portal.Session"),
                                                 QStringLiteral("Close")));
}

}  // namespace platform
