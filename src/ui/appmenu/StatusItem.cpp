#include "ui/appmenu/StatusItem.h"

#include <QPainter>
#include <QSystemTrayIcon>

#include "services/QXLogger.h"
#include "ui/appmenu/StatusItemTray.h"
#include "ui/appmenu/StatusItemWindow.h"

namespace ui {

std::unique_ptr<StatusItem> StatusItem::make() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        QXLogger::log(OSLogType::Info, "Status item: an icon in the system tray");
        return std::make_unique<StatusItemTray>();
    }
    QXLogger::log(OSLogType::Info, "Status item: no system tray, a small window at the top of the screen");
    return std::make_unique<StatusItemWindow>();
}

QPixmap StatusItem::imageOrMark(const QPixmap& image) {
    if (!image.isNull()) return image;
    // Two lenses on a bridge.
    QPixmap mark(kButtonWidth, kButtonHeight);
    mark.fill(Qt::transparent);
    QPainter painter(&mark);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 2));
    painter.drawRoundedRect(QRectF(4, 7, 10, 9), 3, 3);
    painter.drawRoundedRect(QRectF(18, 7, 10, 9), 3, 3);
    painter.drawLine(QPointF(14, 10), QPointF(18, 10));
    return mark;
}

QPixmap StatusItem::tinted(const QPixmap& shape, const QColor& colour) {
    QPixmap result = shape;
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.drawPixmap(0, 0, shape);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), colour);
    return result;
}

}  // namespace ui
