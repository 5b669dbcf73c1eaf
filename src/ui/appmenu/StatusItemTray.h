#pragma once

#include <functional>
#include <memory>

#include <QPixmap>
#include <QSystemTrayIcon>

#include "ui/appmenu/StatusItem.h"

namespace ui {

// The status item as an icon in the system tray: the item's shape as a light
// glyph in a dark outline, which shows on dark and light panels alike. A
// tray that shows the icon over D-Bus tells no geometry; a panel is then
// anchored at the pointer, which has just clicked the icon.
class StatusItemTray final : public StatusItem {
public:
    StatusItemTray();
    ~StatusItemTray() override;

    Kind kind() const override { return Kind::trayIcon; }
    void setVisible(bool visible) override;
    bool isVisible() const override;
    void setImage(const QPixmap& image) override;
    void setAction(std::function<void()> action) override;
    std::optional<StatusItemAnchor> button() const override;

    // The icon handed to the tray: a square pixmap for each panel size.
    QIcon icon() const;
    // The shape drawn light in a dark outline, fitted into a square of the size.
    static QPixmap outlinedGlyph(const QPixmap& shape, int size);

private:
    // Deleted on a later turn of Qt's loop: the item may go away from inside
    // its own activation.
    struct Deleter {
        void operator()(QSystemTrayIcon* icon) const;
    };
    void showShape();

    std::unique_ptr<QSystemTrayIcon, Deleter> icon_;
    QPixmap shape_;
    std::function<void()> action_;
};

}  // namespace ui
