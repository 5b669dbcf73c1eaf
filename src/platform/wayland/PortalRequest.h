#pragma once

#include "platform/wayland/Backend.h"

#include <functional>

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

namespace platform {

// The desktop portal's bus name and object.
inline const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// What a portal request ended with: the Response signal's code (0 success,
// 1 cancelled by the user, 2 any other end) and results, or a failure of
// the call itself (no portal, no such interface, no answer in time).
struct PortalResponse {
    enum class Kind { success, cancelled, refused, callFailed, timedOut };
    Kind kind = Kind::callFailed;
    QVariantMap results;
    QString error;  // for callFailed: the bus's message
};

// One portal method call that answers through a Request object: the call
// is made with a handle token of ours, the request's Response signal is
// listened for before the call goes out, and the outcome reaches the
// completion once, on the thread of the object (the main one). A request
// not answered within its time-out ends as timedOut; one released before
// its answer never calls its completion.
class PortalRequest : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(const PortalResponse&)>;

    // Calls interface.method(arguments..., options + handle_token).
    static PortalRequest* start(QDBusConnection bus, const QString& interface, const QString& method,
                                QVariantList arguments, QVariantMap options, int timeoutMilliseconds,
                                Completion completion, QObject* parent);

    // A fresh token for handle_token and session_handle_token.
    static QString newToken();

private Q_SLOTS:
    void onResponse(uint code, const QVariantMap& results);

private:
    PortalRequest(QDBusConnection bus, Completion completion, QObject* parent);
    void finish(const PortalResponse& response);

    QDBusConnection bus_;
    QString path_;
    Completion completion_;
    QTimer timeout_;
    bool done_ = false;
};

// A property of the portal, or an invalid value when the portal or the
// interface is missing; then error, when given, gets the bus's error name
// and message ("org.freedesktop.DBus.Error.ServiceUnknown: ..."). Blocks
// for at most the bus's short time-out.
QVariant portalProperty(QDBusConnection bus, const QString& interface, const QString& name, QString* error = nullptr);

// Closes a portal session; safe to call with an empty handle.
void closePortalSession(QDBusConnection bus, const QString& sessionHandle);

}  // namespace platform
