#pragma once

#include <memory>

#include <QScrollBar>

namespace ui {

class Animation;

enum class MenuScrollerType { horizontal, vertical };

// The thin, self-fading scroll bar of the menu panel: a white rounded knob
// over a faint rounded slot. Bright while hovered or scrolling, dimmed to
// 0.3 one second after the last scroll step or at once when the pointer leaves.
class MenuScroller : public QScrollBar {
public:
    explicit MenuScroller(QWidget* parent = nullptr);
    ~MenuScroller() override;

    double menuAlpha() const { return menuAlpha_; }
    // The opacity the scroller is drawn with now.
    double alphaValue() const { return alpha_; }
    MenuScrollerType type = MenuScrollerType::vertical;

    virtual void fadeOutKnob();
    virtual void setMenuAlpha(double alpha, bool animated, double duration);

    // What the pointer does.
    void mouseEntered();
    void mouseExited();
    void mouseMoved();

    // The knob and slot rectangles as drawn.
    QRectF knobRect() const;
    QRectF knobSlotRect() const;

    static constexpr double kDimAlpha = 0.3;
    static constexpr double kFadeOutDelay = 1.0;
    static constexpr double kFadeOutDuration = 0.25;
    static constexpr double kBrightenDuration = 0.1;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void floatValueChanged();
    void setAlphaNow(double alpha);
    void cancelFadeOut() { ++fadeOutRequest_; }

    double menuAlpha_ = 0.0;
    double alpha_ = 1.0;
    unsigned fadeOutRequest_ = 0;
    std::shared_ptr<Animation> animation_;
};

}  // namespace ui
