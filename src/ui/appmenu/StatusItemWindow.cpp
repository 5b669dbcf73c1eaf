#include "ui/appmenu/StatusItemWindow.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "ui/menu/Popover.h"

namespace ui {

class StatusItemWindow::Button final : public QWidget {
public:
    // Where the compositor places every window, a small window of the
    // application's own, titled, which the compositor places where it puts
    // new windows; it stays under a full-screen 3D view rather than over it.
    Button()
        : QWidget(nullptr, Popover::placedByCompositor()
                               ? Qt::Window
                               : Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
        setWindowTitle(QStringLiteral("Stereovane"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        setFixedSize(kButtonWidth, kButtonHeight);
        image = imageOrMark({});
    }

    QPixmap image;
    std::function<void()> action;

    void placeOnScreen() {
        if (Popover::placedByCompositor()) return;
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return;
        const QRect area = screen->availableGeometry();
        move(area.right() + 1 - width() - kScreenMargin, area.top() + kScreenMargin);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // The desktop's panel colours, light or dark as its theme is.
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Window));
        const QSize fitted = (image.deviceIndependentSize().toSize()).scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(target, tinted(image, palette().color(QPalette::WindowText)));
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) return;
        // A copy: the action may release the item.
        auto run = action;
        if (run) run();
    }
};

void StatusItemWindow::Deleter::operator()(QWidget* widget) const {
    if (!widget) return;
    widget->hide();
    widget->deleteLater();
}

StatusItemWindow::StatusItemWindow() : button_(new Button()) { button_->placeOnScreen(); }

StatusItemWindow::~StatusItemWindow() { button_->action = nullptr; }

void StatusItemWindow::setVisible(bool visible) {
    if (visible) {
        button_->placeOnScreen();
        button_->show();
        button_->raise();
    } else {
        button_->hide();
    }
}

bool StatusItemWindow::isVisible() const { return button_->isVisible(); }

QWidget* StatusItemWindow::window() const { return button_.get(); }

void StatusItemWindow::setImage(const QPixmap& image) {
    button_->image = imageOrMark(image);
    button_->update();
}

void StatusItemWindow::setAction(std::function<void()> action) { button_->action = std::move(action); }

std::optional<StatusItemAnchor> StatusItemWindow::button() const {
    return StatusItemAnchor{button_->rect(), button_.get()};
}

}  // namespace ui
