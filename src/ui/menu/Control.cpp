/*
 * A menu row's hover and click surface. It paints a rounded highlight inset from the row's sides,
 * and fades its fill between transparent and the configured hover colour as the pointer enters and
 * leaves. A left-button release inside the widget clears the fill at once and runs the action
 * after a delay on the runtime's main queue. The fill, the highlight flag and the running fade are
 * shared by the pointer handlers and by outside callers such as keyboard code. Those callers drive
 * the same path through mouseEntered, mouseExited and mouseUp, and the hover callback reports each
 * change.
 */
#include "ui/menu/Control.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "runtime/Runtime.h"
#include "ui/menu/Animation.h"

namespace ui {

namespace {

// Interpolates each channel, alpha included, linearly: progress 0 gives from and 1 gives to.
// Halfway between alpha 0 and alpha 0.2 gives 0.1.
QColor mix(const QColor& from, const QColor& to, double progress) {
    auto lerp = [progress](double a, double b) { return a + (b - a) * progress; };
    return QColor::fromRgbF(float(lerp(from.redF(), to.redF())), float(lerp(from.greenF(), to.greenF())),
                            float(lerp(from.blueF(), to.blueF())), float(lerp(from.alphaF(), to.alphaF())));
}

}  // namespace

Control::Control(const Configuration& configuration, QWidget* parent)
    : QWidget(parent),
      hoverColor(configuration.hoverColor()),
      hoverAnimationDuration(configuration.hoverAnimationDuration()) {}

Control::~Control() = default;

// For a 200 by 30 control with the 8 px inset this is x 8, width 184 and the full height of 30.
QRectF Control::hoverRect() const { return {kHoverInset, 0.0, width() - 2 * kHoverInset, double(height())}; }

void Control::setFill(const QColor& color) {
    fill_ = color;
    update();
}

void Control::animateHoverFill(const QColor& from, const QColor& to) {
    // The clear colour fades as the highlight colour made transparent, so only the alpha moves.
    const QColor start = from.alpha() == 0 ? QColor(to.red(), to.green(), to.blue(), 0) : from;
    // Fading out to transparent keeps the old RGB and only drops alpha, so the colour never drifts
    // toward black on the way out.
    const QColor end = to.alpha() == 0 ? QColor(from.red(), from.green(), from.blue(), 0) : to;
    // A new fade replaces any running one, which is stopped so that two fades do not both write
    // the fill.
    if (animation_) {
        auto running = std::move(animation_);
        running->stop();
    }
    // The fade can outlive the control, so each tick checks that the control still exists before
    // setting the fill.
    QPointer<Control> weak(this);
    animation_ = Animation::start(hoverAnimationDuration, TimingFunction::named(TimingFunction::Name::easeInEaseOut),
                                  [weak, start, end](double progress) {
                                      if (weak) weak->setFill(mix(start, end, progress));
                                  });
}

void Control::mouseEntered() {
    // A disabled control ignores hover: it keeps its fill and its highlight flag, and it sends no
    // hover callback.
    if (!isEnabled()) return;
    highlighted_ = true;
    animateHoverFill(QColor(Qt::transparent), hoverColor);
    if (hover) hover(true);
}

void Control::mouseExited() {
    if (!isEnabled()) return;
    highlighted_ = false;
    animateHoverFill(hoverColor, QColor(Qt::transparent));
    if (hover) hover(false);
}

// Runs only when the control is enabled and has an action. The highlight is dropped without a
// fade, so the row is already clear when the action fires.
void Control::mouseUp() {
    if (!isEnabled() || !action) return;
    highlighted_ = false;
    if (animation_) {
        auto running = std::move(animation_);
        running->stop();
    }
    setFill(QColor(Qt::transparent));
    if (hover) hover(false);
    QPointer<Control> weak(this);
    // The action runs kClickActionDelay (0.15) later. The weak pointer skips it if the control is
    // gone by then.
    rt::Runtime::current().main().asyncAfter(kClickActionDelay, [weak] {
        if (weak && weak->action) {
            // A copy keeps the function alive even if running it destroys the control or replaces
            // its action.
            auto send = weak->action;
            send();
        }
    });
}

void Control::paintEvent(QPaintEvent*) {
    // At rest, and at the end of a fade out, the alpha is 0, so nothing is painted.
    if (fill_.alpha() == 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(hoverRect(), kHoverCornerRadius, kHoverCornerRadius);
    painter.fillPath(path, fill_);
}

void Control::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    mouseEntered();
}

void Control::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // The keys may have moved the highlight away already.
    if (highlighted_) mouseExited();
}

// Accepting the press makes this widget receive the matching release.
void Control::mousePressEvent(QMouseEvent* event) { event->accept(); }

void Control::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // Only a left release that ends inside the widget counts. Dragging out before releasing
    // cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) mouseUp();
}

}  // namespace ui
