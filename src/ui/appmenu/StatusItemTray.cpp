#include "ui/appmenu/StatusItemTray.h"

#include <QCursor>
#include <QIcon>

namespace ui {

void StatusItemTray::Deleter::operator()(QSystemTrayIcon* icon) const {
    if (!icon) return;
    icon->hide();
    icon->deleteLater();
}

StatusItemTray::StatusItemTray() : icon_(new QSystemTrayIcon()) {
    icon_->setToolTip(QStringLiteral("Stereovane"));
    icon_->setIcon(QIcon(imageOrMark({})));
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context) return;
        // A copy: the action may release the item.
        auto run = action_;
        if (run) run();
    });
}

StatusItemTray::~StatusItemTray() { QObject::disconnect(icon_.get(), nullptr, nullptr, nullptr); }

void StatusItemTray::setVisible(bool visible) { icon_->setVisible(visible); }

bool StatusItemTray::isVisible() const { return icon_->isVisible(); }

void StatusItemTray::setImage(const QPixmap& image) { icon_->setIcon(QIcon(imageOrMark(image))); }

void StatusItemTray::setAction(std::function<void()> action) { action_ = std::move(action); }

std::optional<StatusItemAnchor> StatusItemTray::button() const {
    const QRect geometry = icon_->geometry();
    if (geometry.isValid() && !geometry.isEmpty()) return StatusItemAnchor{geometry, nullptr};
    return StatusItemAnchor{QRect(QCursor::pos(), QSize(1, 1)), nullptr};
}

}  // namespace ui
