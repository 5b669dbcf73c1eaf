#pragma once

#include <functional>
#include <memory>

#include <QColor>
#include <QWidget>

#include "ui/menu/Configuration.h"

namespace ui {

class Animation;

// The clickable background of a menu row: a rounded highlight, 8 in from
// each side, fades in while the pointer is over it; a click sends the
// action 0.15 s later on the runtime's main queue.
class Control : public QWidget {
public:
    explicit Control(const Configuration& configuration, QWidget* parent = nullptr);
    ~Control() override;

    std::function<void(bool)> hover;
    // The target and action: what a click sends.
    std::function<void()> action;
    const QColor hoverColor;
    const double hoverAnimationDuration;

    virtual void animateHoverFill(const QColor& from, const QColor& to);
    // The highlight shape in the control's coordinates.
    QRectF hoverRect() const;
    const QColor& hoverFillColor() const { return fill_; }

    static constexpr double kClickActionDelay = 0.15;
    static constexpr double kHoverInset = 8.0;
    static constexpr double kHoverCornerRadius = 4.0;

    // What the pointer does, also for callers that track the pointer
    // themselves (and the menu's keys, which move the highlight as the
    // pointer does).
    void mouseEntered();
    void mouseExited();
    void mouseUp();
    // Between an entry and the next exit or click.
    bool isHighlighted() const { return highlighted_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setFill(const QColor& color);

    QColor fill_{Qt::transparent};
    bool highlighted_ = false;
    std::shared_ptr<Animation> animation_;
};

}  // namespace ui
