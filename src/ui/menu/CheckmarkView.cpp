/*
 * Draws a check mark, a circle and then a tick, scaled to the widget's width, and reveals it by a
 * stroke fraction. animateCheckmark drives that fraction through an Animation, and setStrokeEnd
 * stores it and repaints. paintEvent draws nothing at 0 and the whole path at 1. In between, it
 * draws the leading part of the flattened path, measured by length.
 */
#include "ui/menu/CheckmarkView.h"

#include <cmath>

#include <QPainter>
#include <QPointer>

#include "ui/menu/Animation.h"

namespace ui {

CheckmarkView::CheckmarkView(const QRect& frame, std::shared_ptr<const Configuration> configuration, QWidget* parent)
    : QWidget(parent), configuration(std::move(configuration)) {
    // Clicks pass through to the row beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(frame);
}

CheckmarkView::~CheckmarkView() = default;

QPainterPath CheckmarkView::makeCheckmarkPath() const {
    const double w = width();
    const double h = height();
    // Tick points are in hundredths of the width around the centre. At width 28, s is 0.28, so the
    // tick starts about 6.4 left of centre.
    const double s = w / 100.0;
    const double cx = w * 0.5;
    const double cy = h * 0.5;
    QPainterPath path;
    // A full circle of radius cx, starting at its left-most point.
    const QRectF circle(cx - cx, cy - cx, 2 * cx, 2 * cx);
    path.arcMoveTo(circle, 180.0);
    // A full clockwise sweep on screen from the left-most point. The moveTo below then starts a
    // separate subpath, so the tick is not joined to the circle.
    path.arcTo(circle, 180.0, -360.0);
    path.moveTo(cx - 23 * s, cy - s);
    path.lineTo(cx - 6 * s, cy + 15.9 * s);
    path.lineTo(cx + 22.8 * s, cy - 13.4 * s);
    return path;
}

void CheckmarkView::animateCheckmark(double duration, std::function<void()> completion) {
    // Only exactly zero takes this path. A negative duration goes to Animation::start, which
    // applies 1 at once and completes on the next turn.
    if (duration == 0) {
        if (animation_) {
            // Moved out first, so animation_ is empty while stop runs the completion.
            auto running = std::move(animation_);
            running->stop();
        }
        setStrokeEnd(1.0);
        if (completion) completion();
        return;
    }
    // The completion lambda reads this member when it fires, not a copy taken at start.
    animationCompletion = std::move(completion);
    if (animation_) {
        auto running = std::move(animation_);
        running->stop();
    }
    QPointer<CheckmarkView> weak(this);
    animation_ = Animation::start(
        duration, TimingFunction::named(TimingFunction::Name::easeInEaseOut),
        [weak](double progress) {
            // The QPointer skips updates once the view is deleted.
            if (weak) weak->setStrokeEnd(progress);
        },
        [weak](bool) {
            if (weak && weak->animationCompletion) weak->animationCompletion();
        });
}

void CheckmarkView::setStrokeEnd(double value) {
    strokeEnd_ = value;
    update();
}

void CheckmarkView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    update();
}

void CheckmarkView::paintEvent(QPaintEvent*) {
    if (strokeEnd_ <= 0.0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(configuration->checkmarkColor(), configuration->checkmarkLineWidth(), Qt::SolidLine, Qt::RoundCap,
             Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (strokeEnd_ >= 1.0) {
        painter.drawPath(makeCheckmarkPath());
        return;
    }
    // Only the first strokeEnd of the path's length is drawn, subpath by subpath.
    const auto polygons = makeCheckmarkPath().toSubpathPolygons();
    double total = 0;
    for (const auto& polygon : polygons)
        for (int i = 1; i < polygon.size(); ++i) total += QLineF(polygon[i - 1], polygon[i]).length();
    // At width 28 the circle is roughly 88 long and the tick roughly 18, so 0.9 draws the circle
    // and about 7.6 of the tick.
    double left = total * strokeEnd_;
    for (const auto& polygon : polygons) {
        QPolygonF shown;
        if (!polygon.isEmpty()) shown << polygon.front();
        for (int i = 1; i < polygon.size() && left > 0; ++i) {
            const QLineF segment(polygon[i - 1], polygon[i]);
            if (segment.length() <= left) {
                shown << polygon[i];
                left -= segment.length();
            } else {
                // The segment is cut where the remaining length runs out.
                shown << segment.pointAt(left / segment.length());
                left = 0;
            }
        }
        // A lone start point draws nothing.
        if (shown.size() > 1) painter.drawPolyline(shown);
        // Once the length is spent, later subpaths are left undrawn.
        if (left <= 0) break;
    }
}

}  // namespace ui
