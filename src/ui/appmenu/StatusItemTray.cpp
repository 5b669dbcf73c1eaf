#include "ui/appmenu/StatusItemTray.h"

#include <algorithm>
#include <cmath>

#include <QCursor>
#include <QIcon>
#include <QPainter>

namespace ui {

namespace {

// The panel sizes the icon is drawn for, each at its own pixels: a tray
// host asks for one of them (22 and 32 the usual ones) or scales the
// nearest.
constexpr int kTraySizes[] = {16, 22, 24, 32, 48, 64};
// A light glyph in a dark outline: the glyph stands out on a dark panel,
// the outline on a light one. The tray host, not the application, knows
// the panel's colour, and hosts over D-Bus (swaybar, KDE Plasma, GNOME's
// extension) show the pixels as they are.
const QColor kGlyph(0xFF, 0xFF, 0xFF);
const QColor kOutline(0x10, 0x10, 0x10);

}  // namespace

QPixmap StatusItemTray::outlinedGlyph(const QPixmap& shape, int size) {
    // Drawn at four times the size and reduced: the strokes widen by
    // fractions of a pixel, so that a thin one still shows light at 22.
    constexpr int kScale = 4;
    // The outline's width, and the room it needs inside the square.
    const int outline = std::max(1, size / 22);
    const int box = size - 2 * outline;
    QPixmap large(size * kScale, size * kScale);
    large.fill(Qt::transparent);
    const QPixmap scaled = shape.scaled(box * kScale, box * kScale, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QPoint origin((large.width() - scaled.width()) / 2, (large.height() - scaled.height()) / 2);
    QPainter painter(&large);
    // The image drawn at every offset within the radius: its strokes widened.
    const auto widened = [&](const QPixmap& image, int radius) {
        for (int dy = -radius; dy <= radius; ++dy) {
            for (int dx = -radius; dx <= radius; ++dx) {
                if (dx * dx + dy * dy <= radius * radius) painter.drawPixmap(origin + QPoint(dx, dy), image);
            }
        }
    };
    // The image's strokes are 2 pixels wide at its own width (the button's
    // 32): reduced, they are widened back by what they lost, and the outline
    // goes around them.
    const double reduction = std::max(0.0, 1.0 - double(scaled.width()) / (kScale * std::max(1, shape.width())));
    const int glyphRadius = int(std::lround(kScale * reduction));
    widened(tinted(scaled, kOutline), glyphRadius + kScale * outline);
    widened(tinted(scaled, kGlyph), glyphRadius);
    painter.end();
    return large.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void StatusItemTray::Deleter::operator()(QSystemTrayIcon* icon) const {
    if (!icon) return;
    icon->hide();
    icon->deleteLater();
}

StatusItemTray::StatusItemTray() : icon_(new QSystemTrayIcon()) {
    icon_->setToolTip(QStringLiteral("Stereovane"));
    shape_ = imageOrMark({});
    showShape();
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context) return;
        // A copy: the action may release the item.
        auto run = action_;
        if (run) run();
    });
}

StatusItemTray::~StatusItemTray() {
    QObject::disconnect(icon_.get(), nullptr, nullptr, nullptr);
}

void StatusItemTray::showShape() {
    QIcon icon;
    for (int size : kTraySizes) icon.addPixmap(outlinedGlyph(shape_, size));
    icon_->setIcon(icon);
}

QIcon StatusItemTray::icon() const { return icon_->icon(); }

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
