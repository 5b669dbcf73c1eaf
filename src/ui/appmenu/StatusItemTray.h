#pragma once

#include <functional>
#include <memory>

#include <QPixmap>
#include <QSystemTrayIcon>

#include "ui/appmenu/StatusItem.h"

namespace ui {

// The status item as an icon in the system tray. A tray that shows the icon
// over D-Bus tells no geometry; a panel is then anchored at the pointer,
// which has just clicked the icon.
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

private:
    // Deleted on a later turn of Qt's loop: the item may go away from inside
    // its own activation.
    struct Deleter {
        void operator()(QSystemTrayIcon* icon) const;
    };
    class PaletteWatch;
    void showShape();

    std::unique_ptr<QSystemTrayIcon, Deleter> icon_;
    std::unique_ptr<PaletteWatch> paletteWatch_;
    QPixmap shape_;
    std::function<void()> action_;
};

}  // namespace ui
