#include "ui/ApplicationStateWatch.h"

#include <QGuiApplication>
#include <QMetaObject>

#include "runtime/Application.h"
#include "runtime/Runtime.h"

namespace {

struct Watch {
    QMetaObject::Connection connection;
    // What was last posted; the launch posts the first activation.
    bool active = true;
};

Watch& watch() {
    static Watch w;
    return w;
}

}  // namespace

void applicationStateDidChange(int state) {
    const bool active = state == Qt::ApplicationActive;
    auto& w = watch();
    if (active == w.active) return;
    w.active = active;
    rt::Runtime::current().notificationCenter().post(active ? rt::app::kDidBecomeActive : rt::app::kWillResignActive);
}

void installApplicationStateWatch() {
    auto& w = watch();
    if (w.connection) return;
    w.active = true;
    w.connection = QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged,
                                    [](Qt::ApplicationState state) { applicationStateDidChange(state); });
}

void removeApplicationStateWatch() {
    auto& w = watch();
    if (w.connection) QObject::disconnect(w.connection);
    w.connection = {};
}
