/*
 * Draws the menu panel's scroll bar at an animated opacity. Two values are kept: menuAlpha_ is the
 * opacity asked for and alpha_ the one painted; setMenuAlpha moves alpha_ towards menuAlpha_, at
 * once or through an Animation, and paintEvent draws with alpha_. Scroll steps and pointer entry
 * ask for full opacity; a scroll step also schedules a delayed dim, and the counter
 * fadeOutRequest_ lets only the newest scheduled dim run.
 */
#include "ui/menu/MenuScroller.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionSlider>

#include "runtime/Runtime.h"
#include "ui/menu/Animation.h"

namespace ui {

MenuScroller::MenuScroller(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {
    setMouseTracking(true);
    // Qt emits valueChanged for every change of the value, by dragging, wheel or setValue, so each
    // scroll step brightens the bar and restarts the dim delay.
    connect(this, &QAbstractSlider::valueChanged, this, [this](int) { floatValueChanged(); });
}

MenuScroller::~MenuScroller() = default;

void MenuScroller::setAlphaNow(double alpha) {
    alpha_ = alpha;
    update();
}

// An unchanged target returns early, so repeated calls with the same value leave a running fade
// alone. The new fade starts from the alpha_ drawn now, not from the old target: dimming
// interrupted at 0.65 brightens from 0.65 to 1.0.
void MenuScroller::setMenuAlpha(double alpha, bool animated, double duration) {
    if (menuAlpha_ == alpha) return;
    menuAlpha_ = alpha;
    if (animation_) {
        auto running = std::move(animation_);
        running->stop();
    }
    if (!animated) {
        setAlphaNow(alpha);
        return;
    }
    const double from = alpha_;
    // The callback holds only a QPointer, so ticks that arrive after the scroller is destroyed do
    // nothing.
    QPointer<MenuScroller> weak(this);
    animation_ = Animation::start(duration, TimingFunction::named(TimingFunction::Name::defaultTiming),
                                  [weak, from, alpha](double progress) {
                                      // Linear blend of the eased progress: from 0.3 to 1.0 at
                                      // progress 0.5 gives 0.65.
                                      if (weak) weak->setAlphaNow(from + (alpha - from) * progress);
                                  });
}

void MenuScroller::fadeOutKnob() { setMenuAlpha(kDimAlpha, true, kFadeOutDuration); }

// cancelFadeOut increments the counter and the delayed block keeps the value it saw. Scrolls at 0
// s and 0.5 s capture 1 and 2; at 1.0 s the first block finds 2 and does nothing, and at 1.5 s the
// second dims the knob.
void MenuScroller::floatValueChanged() {
    setMenuAlpha(1.0, true, kBrightenDuration);
    cancelFadeOut();
    QPointer<MenuScroller> weak(this);
    const unsigned request = fadeOutRequest_;
    rt::Runtime::current().main().asyncAfter(kFadeOutDelay, [weak, request] {
        if (weak && weak->fadeOutRequest_ == request) weak->fadeOutKnob();
    });
}

// Entering cancels a pending dim without scheduling a new one, so the bar stays bright while
// hovered.
void MenuScroller::mouseEntered() {
    setMenuAlpha(1.0, true, kBrightenDuration);
    cancelFadeOut();
}

void MenuScroller::mouseExited() { fadeOutKnob(); }

// Unlike entering, a move jumps straight to full opacity with no animation; when the target is
// already 1.0 a running brighten is left to finish.
void MenuScroller::mouseMoved() {
    if (menuAlpha_ == 1.0) return;
    menuAlpha_ = 1.0;
    if (animation_) {
        auto running = std::move(animation_);
        running->stop();
    }
    setAlphaNow(1.0);
}

// The style's slider rectangle, narrowed 5 px on each side across a vertical bar (10 px in all) or
// 3 px at top and bottom for a horizontal one.
QRectF MenuScroller::knobRect() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRectF knob = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    return type == MenuScrollerType::vertical ? knob.adjusted(5.0, 0, -5.0, 0) : knob.adjusted(0, 3.0, 0, -3.0);
}

QRectF MenuScroller::knobSlotRect() const { return QRectF(rect()).adjusted(3.0, 0, -3.0, 0); }

// Knob and slot are both drawn at opacity alpha_; the slot is filled after the knob, so its 15 %
// white lies over the knob as well.
void MenuScroller::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(alpha_);
    QPainterPath knob;
    knob.addRoundedRect(knobRect(), 3.0, 3.0);
    painter.fillPath(knob, Qt::white);
    QPainterPath slot;
    slot.addRoundedRect(knobSlotRect(), 5.0, 5.0);
    painter.fillPath(slot, QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.15f));
}

void MenuScroller::enterEvent(QEnterEvent* event) {
    QScrollBar::enterEvent(event);
    mouseEntered();
}

void MenuScroller::leaveEvent(QEvent* event) {
    QScrollBar::leaveEvent(event);
    mouseExited();
}

void MenuScroller::mouseMoveEvent(QMouseEvent* event) {
    QScrollBar::mouseMoveEvent(event);
    mouseMoved();
}

}  // namespace ui
