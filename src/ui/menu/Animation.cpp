/*
 * Runs cubic Bézier timing curves, animations stepped on the runtime's main queue, and alpha
 * fading for widgets. Animation::start applies progress 0 and schedules steps a frame apart; each
 * step applies the curve's value, and the last one applies 1. finish clears the running flag and
 * bumps the generation, so steps already queued do nothing, then runs the completion once.
 * setAlphaValue routes a value to a self-drawing view, to a window's opacity, or to an opacity
 * effect plus a dynamic property. animateAlpha keeps one animation per widget in a hidden child
 * object, so starting a new one stops the old.
 */
#include "ui/menu/Animation.h"

#include <algorithm>
#include <cmath>

#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include "runtime/Runtime.h"

namespace ui {

namespace {

// A dynamic property holding the last alpha set on a non-window view; once present, it marks the
// view as faded before.
constexpr const char* kAlphaProperty = "stereovane.alphaValue";
// A fraction within this of the end counts as the end.
constexpr double kEndTolerance = 1e-9;

// The animator of one view: holds the view's running alpha animation.
class AlphaAnimator final : public QObject {
public:
    // Parented to the view, so it is deleted with the view; the shared pointer then goes, and
    // because queued steps hold the animation weakly, it stops without running its completion.
    explicit AlphaAnimator(QObject* parent) : QObject(parent) {}
    std::shared_ptr<Animation> animation;
};

// Returns the view's first AlphaAnimator child. With create, it makes one when none exists; the
// const_cast is needed because parenting requires a non-const object.
AlphaAnimator* animatorOf(const QWidget* view, bool create) {
    // Found by its dynamic type: the class has no meta-object of its own.
    AlphaAnimator* found = nullptr;
    for (QObject* child : view->children())
        if ((found = dynamic_cast<AlphaAnimator*>(child))) break;
    if (!found && create) found = new AlphaAnimator(const_cast<QWidget*>(view));
    return found;
}

}  // namespace

// Each curve is built on the first call. Any name the switch does not list falls through to the
// default timing.
const TimingFunction& TimingFunction::named(Name name) {
    static const TimingFunction easeIn(0.42, 0.0, 1.0, 1.0);
    static const TimingFunction easeOut(0.0, 0.0, 0.58, 1.0);
    static const TimingFunction easeInEaseOut(0.42, 0.0, 0.58, 1.0);
    static const TimingFunction linear(0.0, 0.0, 1.0, 1.0);
    static const TimingFunction defaultTiming(0.25, 0.1, 0.25, 1.0);
    switch (name) {
        case Name::easeIn: return easeIn;
        case Name::easeOut: return easeOut;
        case Name::easeInEaseOut: return easeInEaseOut;
        case Name::linear: return linear;
        case Name::defaultTiming: break;
    }
    return defaultTiming;
}

// The ends are pinned, so t of 0.3 on the linear curve finds the s whose x is 0.3. That curve's x
// and y share control values, so the y there is also 0.3.
double TimingFunction::valueAt(double t) const {
    if (t <= 0.0) return 0.0;
    if (t >= 1.0) return 1.0;
    // One coordinate of a cubic Bézier whose end points are 0 and 1, with p1 and p2 as the inner
    // control values.
    auto bezier = [](double p1, double p2, double s) {
        const double u = 1.0 - s;
        return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
    };
    // x(s) is monotonic on [0, 1]: bisection finds the s whose x is t.
    double lo = 0.0, hi = 1.0, s = t;
    // After 60 halvings the bracket is 2^-60 wide, below double resolution on [0, 1].
    for (int i = 0; i < 60; ++i) {
        s = (lo + hi) * 0.5;
        if (bezier(c1x_, c2x_, s) < t) lo = s;
        else hi = s;
    }
    return bezier(c1y_, c2y_, (lo + hi) * 0.5);
}

Animation::Animation(double duration, const TimingFunction& timing, Apply apply, Completion completion)
    : duration_(duration), timing_(timing), apply_(std::move(apply)), completion_(std::move(completion)) {}

Animation::~Animation() { ++generation_; }

std::shared_ptr<Animation> Animation::start(double duration, const TimingFunction& timing, Apply apply,
                                            Completion completion) {
    // Made with new because the constructor is private, which std::make_shared cannot reach.
    std::shared_ptr<Animation> animation(new Animation(duration, timing, std::move(apply), std::move(completion)));
    auto& main = rt::Runtime::current().main();
    animation->start_ = main.uptime();
    if (animation->apply_) animation->apply_(duration > 0 ? animation->timing_.valueAt(0.0) : 1.0);
    // The completion is deferred to the next turn so the caller holds the pointer first. If stop
    // runs in between, running_ is false and the queued call does nothing.
    if (duration <= 0) {
        std::weak_ptr<Animation> weak = animation;
        const unsigned generation = animation->generation_;
        main.async([weak, generation] {
            auto self = weak.lock();
            if (self && self->generation_ == generation && self->running_) self->finish(true);
        });
    } else {
        // The first step comes one frame in, or at the end if that is sooner. With a duration of
        // 0.01, below 1/60, the first step is the last.
        animation->schedule(std::min(animation->start_ + kFrameInterval, animation->start_ + duration));
    }
    return animation;
}

void Animation::schedule(double at) {
    // The captured generation lets finish void every step already queued, even while the object
    // lives.
    std::weak_ptr<Animation> weak = weak_from_this();
    const unsigned generation = generation_;
    rt::Runtime::current().main().asyncAt(at, [weak, generation] {
        if (auto self = weak.lock()) self->step(generation);
    });
}

void Animation::step(unsigned generation) {
    if (generation != generation_ || !running_) return;
    // Keeps the object alive through apply_, which may drop its last owner.
    auto keep = shared_from_this();
    const double end = start_ + duration_;
    const double now = rt::Runtime::current().main().uptime();
    const double fraction = (now - start_) / duration_;
    // Steps are scheduled at exactly end, so the last one lands here. For example, with start 10
    // and duration 0.15, the step at 10.15 applies 1 and completes.
    if (now >= end || fraction >= 1.0 - kEndTolerance) {
        if (apply_) apply_(1.0);
        finish(true);
        return;
    }
    if (apply_) apply_(timing_.valueAt(fraction));
    // apply_ may have stopped or restarted this animation, so the check is repeated before queuing
    // another frame.
    if (generation != generation_ || !running_) return;
    schedule(std::min(now + kFrameInterval, end));
}

void Animation::stop() {
    if (!running_) return;
    finish(false);
}

// State is cleared and the completion moved out before the call. A completion that re-enters stop
// or finish therefore finds nothing left to run.
void Animation::finish(bool finished) {
    auto keep = shared_from_this();
    running_ = false;
    ++generation_;
    auto completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) completion(finished);
}

// A self-drawing view wins over a window. A plain view never faded reads as fully opaque.
double alphaValue(const QWidget* view) {
    if (!view) return 0.0;
    if (auto* drawing = dynamic_cast<const AlphaDrawingView*>(view)) return drawing->drawnAlpha();
    if (view->isWindow()) return view->windowOpacity();
    const QVariant value = view->property(kAlphaProperty);
    return value.isValid() ? value.toDouble() : 1.0;
}

void setAlphaValue(QWidget* view, double alpha) {
    if (!view) return;
    // Out-of-range values are pinned, so 1.3 becomes 1.
    alpha = std::clamp(alpha, 0.0, 1.0);
    if (auto* drawing = dynamic_cast<AlphaDrawingView*>(view)) {
        drawing->setDrawnAlpha(alpha);
        return;
    }
    if (view->isWindow()) {
        view->setWindowOpacity(alpha);
        return;
    }
    // An opaque view that was never faded stays as it is: most rows are.
    if (alpha >= 1.0 && !view->graphicsEffect() && !view->property(kAlphaProperty).isValid()) return;
    view->setProperty(kAlphaProperty, alpha);
    auto* effect = dynamic_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
    // At full opacity only an opacity effect is removed; the property stays at 1.
    if (alpha >= 1.0) {
        if (effect) view->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(view);
        view->setGraphicsEffect(effect);
    }
    effect->setOpacity(alpha);
}

void animateAlpha(QWidget* view, double target, double duration, const TimingFunction& timing,
                  std::function<void()> completion) {
    if (!view) return;
    auto* animator = animatorOf(view, true);
    // The old animation is moved out before stop, so its completion runs while the slot is empty.
    // The lambda ignores the finished flag, so that completion still runs.
    if (auto previous = std::move(animator->animation)) previous->stop();
    // Starting from the current value means an interrupted fade carries on from where it stands.
    // From 0.4 towards 1, progress 0.5 gives 0.7.
    const double from = alphaValue(view);
    QPointer<QWidget> weak(view);
    animator->animation = Animation::start(
        duration, timing,
        [weak, from, target](double progress) {
            if (weak) setAlphaValue(weak, from + (target - from) * progress);
        },
        [weak, completion = std::move(completion)](bool) {
            // A completion handler runs whether or not the group was cut short, as the platform's does.
            if (!weak) return;
            if (completion) completion();
        });
}

bool isAnimatingAlpha(const QWidget* view) {
    // Passes false, so querying never creates an animator.
    auto* animator = view ? animatorOf(view, false) : nullptr;
    return animator && animator->animation && animator->animation->isRunning();
}

}  // namespace ui
