#pragma once

#include <functional>
#include <memory>

#include <QPainterPath>
#include <QWidget>

#include "ui/menu/Configuration.h"

namespace ui {

class Animation;

// The check mark of a selected row: a circle with a tick inside, stroked in
// the configuration's colour. The stroke is revealed from 0 to 1 (the
// circle first, then the tick) or shown complete at once. y grows downwards.
class CheckmarkView : public QWidget {
public:
    CheckmarkView(const QRect& frame, std::shared_ptr<const Configuration> configuration, QWidget* parent = nullptr);
    ~CheckmarkView() override;

    // Duration 0 shows the whole mark at once and runs the completion before
    // returning; otherwise the stroke is animated on the runtime's clock and
    // the completion runs when it stops, finished or not.
    void animateCheckmark(double duration, std::function<void()> completion = nullptr);
    QPainterPath makeCheckmarkPath() const;

    double strokeEnd() const { return strokeEnd_; }
    // The path for the current bounds: it follows every resize.
    QPainterPath checkmarkPath() const { return makeCheckmarkPath(); }

    const std::shared_ptr<const Configuration> configuration;
    std::function<void()> animationCompletion;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setStrokeEnd(double value);

    double strokeEnd_ = 0.0;
    std::shared_ptr<Animation> animation_;
};

}  // namespace ui
