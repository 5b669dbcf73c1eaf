#include "ui/QtMainLoop.h"

#include <algorithm>
#include <cmath>

#include <QMetaObject>

QtMainLoop::QtMainLoop(rt::Runtime& runtime, QObject* parent) : QObject(parent), runtime_(runtime) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { drain(); });
    // Called from any thread; the drain itself runs on Qt's thread.
    runtime_.setMainWakeHandler([this] { QMetaObject::invokeMethod(this, [this] { drain(); }, Qt::QueuedConnection); });
    QMetaObject::invokeMethod(this, [this] { drain(); }, Qt::QueuedConnection);
}

QtMainLoop::~QtMainLoop() { runtime_.setMainWakeHandler({}); }

void QtMainLoop::drain() {
    runtime_.drainMainQueue();
    auto deadline = runtime_.nextMainDeadline();
    if (!deadline) {
        timer_.stop();
        return;
    }
    const double wait = std::max(0.0, *deadline - runtime_.clock().uptime());
    timer_.start(static_cast<int>(std::ceil(wait * 1000.0)));
}
