#include "ui/shortcuts/LocalEventMonitor.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace HotKeys {

LocalEventMonitor::LocalEventMonitor(unsigned events, Callback callback) : events_(events), callback_(std::move(callback)) {}

LocalEventMonitor::~LocalEventMonitor() {
    if (started_ && qApp) qApp->removeEventFilter(this);
}

void LocalEventMonitor::start() {
    if (started_ || !qApp) return;
    started_ = true;
    qApp->installEventFilter(this);
}

bool LocalEventMonitor::wants(const QEvent& event) const {
    switch (event.type()) {
        case QEvent::KeyPress: return events_ & kKeyDownMask;
        case QEvent::KeyRelease: return events_ & kKeyUpMask;
        case QEvent::MouseButtonRelease: {
            const auto button = static_cast<const QMouseEvent&>(event).button();
            if (button == Qt::LeftButton) return events_ & kLeftMouseUpMask;
            if (button == Qt::RightButton) return events_ & kRightMouseUpMask;
            return false;
        }
        default: return false;
    }
}

bool LocalEventMonitor::eventFilter(QObject* watched, QEvent* event) {
    // Events bound for widgets only (the window system's own objects see
    // the same event first).
    if (!watched->isWidgetType() || !wants(*event)) return false;
    return callback_(watched, event);
}

bool isFunctionKey(int qtKey) { return qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F35; }

}  // namespace HotKeys
