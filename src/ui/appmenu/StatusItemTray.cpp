#include "ui/appmenu/StatusItemTray.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QIcon>

namespace ui {

// Redraws the icon when the desktop switches between light and dark.
class StatusItemTray::PaletteWatch final : public QObject {
public:
    explicit PaletteWatch(std::function<void()> changed) : changed_(std::move(changed)) {
        if (qApp) qApp->installEventFilter(this);
    }
    ~PaletteWatch() override {
        if (qApp) qApp->removeEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) changed_();
        return false;
    }

private:
    std::function<void()> changed_;
};

void StatusItemTray::Deleter::operator()(QSystemTrayIcon* icon) const {
    if (!icon) return;
    icon->hide();
    icon->deleteLater();
}

StatusItemTray::StatusItemTray() : icon_(new QSystemTrayIcon()) {
    icon_->setToolTip(QStringLiteral("Stereovane"));
    shape_ = imageOrMark({});
    showShape();
    paletteWatch_ = std::make_unique<PaletteWatch>([this] { showShape(); });
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context) return;
        // A copy: the action may release the item.
        auto run = action_;
        if (run) run();
    });
}

StatusItemTray::~StatusItemTray() {
    paletteWatch_.reset();
    QObject::disconnect(icon_.get(), nullptr, nullptr, nullptr);
}

void StatusItemTray::showShape() { icon_->setIcon(QIcon(tinted(shape_, panelTextColour()))); }

void StatusItemTray::setVisible(bool visible) { icon_->setVisible(visible); }

bool StatusItemTray::isVisible() const { return icon_->isVisible(); }

void StatusItemTray::setImage(const QPixmap& image) {
    shape_ = imageOrMark(image);
    showShape();
}

void StatusItemTray::setAction(std::function<void()> action) { action_ = std::move(action); }

std::optional<StatusItemAnchor> StatusItemTray::button() const {
    const QRect geometry = icon_->geometry();
    if (geometry.isValid() && !geometry.isEmpty()) return StatusItemAnchor{geometry, nullptr};
    return StatusItemAnchor{QRect(QCursor::pos(), QSize(1, 1)), nullptr};
}

}  // namespace ui
