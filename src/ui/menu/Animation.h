#pragma once

#include <functional>
#include <memory>

class QWidget;

namespace ui {

// The timing curves of the panel's animations: cubic Bézier curves from
// (0, 0) to (1, 1), as the platform's named media timing functions.
class TimingFunction {
public:
    enum class Name { easeIn, easeOut, easeInEaseOut, linear, defaultTiming };
    // One shared function per name, made on first use; every read returns the same object.
    static const TimingFunction& named(Name name);
    // The curve's progress at the fraction t (0 ... 1) of the duration.
    double valueAt(double t) const;

    TimingFunction(double c1x, double c1y, double c2x, double c2y) : c1x_(c1x), c1y_(c1y), c2x_(c2x), c2y_(c2y) {}

private:
    double c1x_, c1y_, c2x_, c2y_;
};

// One animation stepped on the runtime's main queue (and so on its clock):
// frames every kFrameInterval and one last step exactly at the end. The
// queued steps hold the animation weakly: whoever keeps it alive keeps it
// running, and dropping it stops it without its completion.
class Animation : public std::enable_shared_from_this<Animation> {
public:
    using Apply = std::function<void(double progress)>;
    using Completion = std::function<void(bool finished)>;
    static constexpr double kFrameInterval = 1.0 / 60.0;

    // Applies progress 0 at once. A duration of zero or less applies 1 at
    // once too and completes on the next turn of the main queue.
    static std::shared_ptr<Animation> start(double duration, const TimingFunction& timing, Apply apply,
                                            Completion completion = {});
    ~Animation();

    // Stops where it is; the completion runs with false.
    void stop();
    bool isRunning() const { return running_; }

private:
    Animation(double duration, const TimingFunction& timing, Apply apply, Completion completion);
    void schedule(double at);
    void step(unsigned generation);
    void finish(bool finished);

    double start_ = 0;
    double duration_;
    const TimingFunction& timing_;
    Apply apply_;
    Completion completion_;
    bool running_ = true;
    unsigned generation_ = 0;
};

// A view that draws its alpha value itself (and has its sub-views draw it),
// for views whose one graphics effect is taken by something else.
class AlphaDrawingView {
public:
    virtual ~AlphaDrawingView() = default;
    virtual double drawnAlpha() const = 0;
    virtual void setDrawnAlpha(double alpha) = 0;
};

// The alpha value of a view or a window. A window's is its window opacity; a
// view's is drawn through an opacity effect that is there only while the
// value is below 1 (fully opaque views draw as they are).
double alphaValue(const QWidget* view);
void setAlphaValue(QWidget* view, double alpha);

// Animates the alpha value, as the view's animator proxy would: a new
// animation replaces the one running on the same view, which completes with
// false. The animation belongs to the view: if the view goes, it stops and
// its completion never runs.
void animateAlpha(QWidget* view, double target, double duration, const TimingFunction& timing,
                  std::function<void()> completion = {});
// True while an alpha animation runs on the view.
bool isAnimatingAlpha(const QWidget* view);

}  // namespace ui
