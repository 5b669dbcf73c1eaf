#pragma once

#include <functional>
#include <memory>

#include <QPixmap>
#include <QWidget>

#include "ui/appmenu/StatusItem.h"

namespace ui {

// The status item where no tray host runs: a frameless window that stays on
// top of others, holding the item's button, at the top right of the primary
// screen; where the compositor places every window (Wayland), a small normal
// window titled "Stereovane" that the compositor places. The button acts
// when it is pressed, as a status-bar button does.
class StatusItemWindow final : public StatusItem {
public:
    StatusItemWindow();
    ~StatusItemWindow() override;

    Kind kind() const override { return Kind::window; }
    void setVisible(bool visible) override;
    bool isVisible() const override;
    void setImage(const QPixmap& image) override;
    void setAction(std::function<void()> action) override;
    std::optional<StatusItemAnchor> button() const override;

    // The window itself (for tests and for placing panels beside it).
    QWidget* window() const;

    // Space between the window and the screen's top and right edges.
    static constexpr int kScreenMargin = 4;

private:
    class Button;
    // Deleted on a later turn of Qt's loop: the item may go away from inside
    // its own click.
    struct Deleter {
        void operator()(QWidget* widget) const;
    };
    std::unique_ptr<Button, Deleter> button_;
};

}  // namespace ui
