/*
 * A frameless tool window wraps whatever content it is given in one rounded background view and
 * tracks its child windows through weak pointers. The first setContentView builds that background
 * and its inner layout. Later calls take the old content out and unparent it without deleting it,
 * then reparent the new content into the same background. Each content view gets a RoundedMask, so
 * it stays clipped to the configured corner radius as it resizes.
 */
#include "ui/menu/Window.h"

#include <algorithm>

#include <QEvent>
#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>

namespace ui {

namespace {

// The four zero insets between the rounded background and the content.
const QMargins& contentMargins() {
    static const QMargins margins(0, 0, 0, 0);
    return margins;
}

// Clips a view to its rounded corners whenever it is resized.
class RoundedMask final : public QObject {
public:
    RoundedMask(QWidget* view, double radius) : QObject(view), radius_(radius) { view->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            auto* view = static_cast<QWidget*>(watched);
            QPainterPath path;
            path.addRoundedRect(QRectF(view->rect()), radius_, radius_);
            // The mask is a polygon approximation of the rounded path, rebuilt on every resize
            // because a mask keeps its old shape otherwise. Returning false lets the view still
            // handle the resize itself.
            view->setMask(QRegion(path.toFillPolygon().toPolygon()));
        }
        return false;
    }

private:
    double radius_;
};

}  // namespace

Window::Window(std::shared_ptr<const Configuration> configuration)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), configuration(std::move(configuration)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void Window::setContentView(QWidget* view) {
    // A null view, or the view already shown, changes nothing, so the layout is not rebuilt for
    // it.
    if (!view || view == childContentView_) return;
    if (!backgroundView_) {
        backgroundView_ = new RoundedRectangleView(view->rect(), configuration, this);
        layout()->addWidget(backgroundView_);
        auto* inner = new QVBoxLayout(backgroundView_);
        inner->setContentsMargins(contentMargins());
    }
    if (childContentView_) {
        backgroundView_->layout()->removeWidget(childContentView_);
        childContentView_->setParent(nullptr);
    }
    childContentView_ = view;
    view->setParent(backgroundView_);
    const auto& children = view->children();
    // A view that already carries a mask from an earlier setContentView does not get a second one.
    if (std::none_of(children.begin(), children.end(), [](QObject* child) { return dynamic_cast<RoundedMask*>(child); }))
        new RoundedMask(view, configuration->cornerRadius());
    backgroundView_->layout()->addWidget(view);
    view->show();
}

void Window::addChildWindow(Window* child) {
    if (!child) return;
    child->parentWindow_ = this;
    childWindows_.emplace_back(child);
}

void Window::removeChildWindow(QWidget* child) {
    // Besides the given child, this also drops entries whose window has already been destroyed.
    std::erase_if(childWindows_, [&](const QPointer<Window>& entry) { return !entry || entry == child; });
    if (auto* window = dynamic_cast<Window*>(child); window && window->parentWindow_ == this)
        window->parentWindow_ = nullptr;
}

}  // namespace ui
