#include "ui/menu/Popover.h"

#include <algorithm>
#include <vector>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/menu/ContentViewController.h"

namespace ui {

// Closes transient popovers when a press lands outside them. One filter on
// the application serves every popover alive.
class PopoverTracker final : public QObject {
public:
    static PopoverTracker& shared() {
        static auto* tracker = new PopoverTracker();
        return *tracker;
    }
    void add(Popover* popover) {
        if (popovers_.empty()) qApp->installEventFilter(this);
        popovers_.push_back(popover);
    }
    void remove(Popover* popover) {
        std::erase(popovers_, popover);
        if (popovers_.empty() && qApp) qApp->removeEventFilter(this);
    }
    std::vector<Popover*> popovers() const { return popovers_; }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType()) return false;
        const QWidget* window = static_cast<QWidget*>(watched)->window();
        for (QPointer<Popover> popover : std::vector<QPointer<Popover>>(popovers_.begin(), popovers_.end())) {
            if (!popover || !popover->isShown() || popover->behavior() == Popover::Behavior::applicationDefined)
                continue;
            if (window == popover || isDescendant(window, popover)) continue;
            popover->performClose();
        }
        return false;
    }

    // True when the window is a popover opened, directly or not, from the ancestor.
    static bool isDescendant(const QWidget* window, const QWidget* ancestor) {
        for (int depth = 0; window && depth < 64; ++depth) {
            auto* popover = dynamic_cast<const Popover*>(window);
            if (!popover) return false;
            window = popover->anchorWindow();
            if (window == ancestor) return true;
        }
        return false;
    }

private:
    std::vector<Popover*> popovers_;
};

Popover::Popover() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    PopoverTracker::shared().add(this);
}

Popover::~Popover() {
    PopoverTracker::shared().remove(this);
    // The controller deletes its view, which is one of this window's children.
    controller_.reset();
}

void Popover::setContentViewController(std::shared_ptr<ContentViewController> controller) {
    if (controller_ == controller) return;
    auto previous = std::move(controller_);
    controller_ = std::move(controller);
    if (previous && previous->isViewLoaded()) {
        layout()->removeWidget(previous->view());
        previous->view()->hide();
    }
    previous.reset();
    if (controller_) {
        QWidget* view = controller_->view();
        view->setParent(this);
        layout()->addWidget(view);
        view->show();
    }
}

void Popover::show(const QRect& positioningRect, QWidget* positioningView, Edge preferredEdge) {
    anchorWindow_ = positioningView ? positioningView->window() : nullptr;
    layout()->activate();
    adjustSize();
    const QSize size = this->size();
    const QPoint topLeft = positioningView ? positioningView->mapToGlobal(positioningRect.topLeft()) : positioningRect.topLeft();
    const QRect anchor(topLeft, positioningRect.size());
    const QPoint centre = anchor.topLeft() + QPoint(anchor.width() / 2, anchor.height() / 2);
    // A popover opened beside a view of another window (a submenu from its
    // panel) stands right beside that window, never over it.
    const QRect parent = anchorWindow_ && anchorWindow_ != this ? anchorWindow_->frameGeometry() : QRect();
    auto originAt = [&](Edge edge) -> QPoint {
        switch (edge) {
            case Edge::maxX:
                return {parent.isValid() ? parent.right() + 1 : anchor.x() + anchor.width(), centre.y() - size.height() / 2};
            case Edge::minX:
                return {(parent.isValid() ? parent.left() : anchor.x()) - size.width(), centre.y() - size.height() / 2};
            case Edge::maxY: return {centre.x() - size.width() / 2, anchor.y() + anchor.height()};
            case Edge::minY: return {centre.x() - size.width() / 2, anchor.y() - size.height()};
        }
        return anchor.topLeft();
    };
    QPoint origin = originAt(preferredEdge);
    // Kept on the anchor's screen. When the preferred side has no room the
    // popover opens on the other side, as menus do at a screen's edge,
    // rather than being pushed back over its anchor.
    if (QScreen* screen = positioningView ? positioningView->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        const Edge opposite = preferredEdge == Edge::maxX   ? Edge::minX
                              : preferredEdge == Edge::minX ? Edge::maxX
                              : preferredEdge == Edge::maxY ? Edge::minY
                                                            : Edge::maxY;
        // How much of the popover the screen has room for on a side.
        const auto room = [&](Edge edge) {
            const QRect placed(originAt(edge), size);
            const QRect shown = placed.intersected(area);
            return edge == Edge::minX || edge == Edge::maxX ? shown.width() : shown.height();
        };
        const int needed = preferredEdge == Edge::minX || preferredEdge == Edge::maxX ? size.width() : size.height();
        if (room(preferredEdge) < needed && room(opposite) > room(preferredEdge)) origin = originAt(opposite);
        origin.setX(std::clamp(origin.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
        origin.setY(std::clamp(origin.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
    }
    move(origin);
    QWidget::show();
    raise();
}

void Popover::performClose(QObject*) { hide(); }

void Popover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Popovers opened from this one close with it.
    for (Popover* other : PopoverTracker::shared().popovers())
        if (other != this && other->anchorWindow() == this && other->isShown()) other->performClose();
}

void Popover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), panelColor());
}

void PopoverDeleter::operator()(Popover* popover) const {
    if (!popover) return;
    popover->hide();
    popover->deleteLater();
}

}  // namespace ui
