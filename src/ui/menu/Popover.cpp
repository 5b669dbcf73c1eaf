#include "ui/menu/Popover.h"

#include <algorithm>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "ui/menu/Control.h"
#include "ui/menu/ContentViewController.h"
#include "ui/menu/MenuElement.h"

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
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::MouseMove)
            return false;
        if (Popover::placedByCompositor()) {
            if (!watched->isWindowType()) return false;
            auto* window = static_cast<QWindow*>(watched);
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (type == QEvent::MouseButtonPress) return pressOnWindow(window, *mouse);
            if (type == QEvent::MouseButtonDblClick) return closedTheMenu(window, *mouse);
            moveOnWindow(window, *mouse);
            return false;
        }
        if (type != QEvent::MouseButtonPress || !watched->isWidgetType()) return false;
        const QWidget* window = static_cast<QWidget*>(watched)->window();
        for (QPointer<Popover> popover : std::vector<QPointer<Popover>>(popovers_.begin(), popovers_.end())) {
            if (!popover || !popover->isShown() || popover->behavior() == Popover::Behavior::applicationDefined)
                continue;
            if (window == popover || isDescendant(window, popover)) continue;
            // The window it was opened from, when that is not a popover (the
            // status item), handles its own presses: its button closes the panel.
            if (window == popover->anchorWindow() && !dynamic_cast<const Popover*>(window)) continue;
            popover->performClose();
        }
        return false;
    }

    // Pop-ups take every press of the application while they are shown; the
    // press is told here by the window it landed on. On a panel of the menu,
    // what was opened from that panel closes and the panel takes the press;
    // on any other window of the application the menu closes, and the press
    // does nothing else (it would open the panel again on the status item).
    // A press soon after another at one place comes twice, as the press and
    // then as a double click (which a widget takes for its press): the double
    // click of a press that closed the menu is that same press, and does
    // nothing either.
    bool pressOnWindow(QWindow* window, const QMouseEvent& event) {
        const auto shown = shownPopovers();
        if (shown.empty()) return false;
        for (Popover* popover : shown) {
            if (popover->windowHandle() != window) continue;
            popover->closeOpenedFromThis();
            return false;
        }
        for (const QPointer<Popover>& popover : shown)
            if (popover && popover->isShown() && !popover->parentPopover()) popover->performClose();
        closingPressWindow_ = window;
        closingPressTime_ = event.timestamp();
        return true;
    }

    bool closedTheMenu(QWindow* window, const QMouseEvent& doubleClick) const {
        return window == closingPressWindow_ && doubleClick.timestamp() == closingPressTime_;
    }

    // While a submenu is shown, the pointer's moves over the panel it was
    // opened from reach the submenu (the pop-up on top): a row of that panel
    // under the pointer is entered here, as the pointer would, which closes
    // the submenu and opens the row's own.
    void moveOnWindow(QWindow* window, const QMouseEvent& event) {
        for (Popover* popover : shownPopovers()) {
            if (popover->windowHandle() != window || !popover->hasShownChild()) continue;
            QWidget* under = popover->childAt(event.position().toPoint());
            for (; under && under != popover; under = under->parentWidget()) {
                auto* row = dynamic_cast<MenuElement*>(under);
                if (!row) continue;
                if (row->isInteractive() && !(row->popover && row->popover->isShown()))
                    row->hoverControl()->mouseEntered();
                return;
            }
            return;
        }
    }

    std::vector<QPointer<Popover>> shownPopovers() const {
        std::vector<QPointer<Popover>> shown;
        for (Popover* popover : popovers_)
            if (popover->isShown()) shown.emplace_back(popover);
        return shown;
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
    // The last press that closed the menu on another window.
    QPointer<QWindow> closingPressWindow_;
    quint64 closingPressTime_ = 0;
};

Popover::Popover()
    : QWidget(nullptr, placedByCompositor() ? Qt::Popup | Qt::FramelessWindowHint
                                            : Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The press that closes a pop-up is not handed on to what lies under it.
    setAttribute(Qt::WA_NoMouseReplay);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    PopoverTracker::shared().add(this);
}

bool Popover::placedByCompositor() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

Popover* Popover::parentPopover() const { return dynamic_cast<Popover*>(anchorWindow_.data()); }

bool Popover::hasShownChild() const {
    for (Popover* other : PopoverTracker::shared().popovers())
        if (other != this && other->anchorWindow() == this && other->isShown()) return true;
    return false;
}

bool Popover::closeOpenedFromThis() {
    bool closed = false;
    for (QPointer<Popover> other : PopoverTracker::shared().shownPopovers()) {
        if (!other || other == this || other->anchorWindow() != this || !other->isShown()) continue;
        other->performClose();
        closed = true;
    }
    return closed;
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
    if (placedByCompositor()) {
        // A pop-up of the anchor's window, at this place relative to it: the
        // compositor puts it there beside its anchor, and keeps it on the
        // output, wherever the anchor's window stands.
        if (anchorWindow_ && anchorWindow_->windowHandle()) {
            if (!windowHandle()) create();
            windowHandle()->setTransientParent(anchorWindow_->windowHandle());
        }
        move(origin);
        QWidget::show();
        return;
    }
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

void Popover::setVisible(bool visible) {
    // Popovers opened from this one close with it, and first: a compositor
    // takes pop-ups down only from the top.
    if (!visible && isVisible()) closeOpenedFromThis();
    QWidget::setVisible(visible);
}

void Popover::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (controller_ && controller_->keyDown(key)) {
        event->accept();
        return;
    }
    Popover* parent = parentPopover();
    if (key == Qt::Key_Escape || (key == Qt::Key_Left && parent)) {
        event->accept();
        // Escape closes the submenu open from this panel before the panel.
        if (key == Qt::Key_Escape && closeOpenedFromThis()) return;
        performClose();
        // The keys go back to the panel this one was opened from.
        if (parent) parent->activateWindow();
        return;
    }
    QWidget::keyPressEvent(event);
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
