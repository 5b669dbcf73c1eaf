#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QImage>
#include <QRectF>
#include <QWidget>
#include <opencv2/core.hpp>

#include "capture/QXDisplayLink.h"
#include "capture/StereoPairView.h"

// Shows the current stereo pair: the left image in the left half, the right
// image in the right half, each scaled to fit its half and centred, on
// black. A display link asks for a redraw at every refresh; a redraw whose
// left image is the one drawn last keeps the picture as it is. The two
// images are composed into one canvas, which is then put on the screen.
class SBSFastView final : public QWidget, public StereoPairView {
public:
    // The display link's rate comes from these displays.
    explicit SBSFastView(std::shared_ptr<platform::DisplayServer> displays, QWidget* parent = nullptr);
    ~SBSFastView() override;

    void setLeftCIImage(std::optional<cv::Mat> image) override { leftCIImage = std::move(image); }
    void setRightCIImage(std::optional<cv::Mat> image) override { rightCIImage = std::move(image); }
    void setOrientation(std::uint32_t value) override { orientation = value; }
    bool hasSuperview() const override { return parentWidget() != nullptr; }
    // Each eye has half the view's width.
    cv::Size eyeSize() const override { return {width() / 2, height()}; }

    // The rectangle an image of that size takes when fitted into the target:
    // scaled uniformly to fit whole and centred.
    static QRectF fitImage(const QSizeF& imageSize, const QRectF& target);
    // The image turned by a 32-bit image orientation (1 is up).
    static cv::Mat applyOrientation(const cv::Mat& image, std::uint32_t orientation);
    // True (consumed) for Escape only.
    bool performKeyEquivalent(int key) const;

    void displayLinkTick();
    // Composes the pair into the canvas unless its left image was drawn last.
    void drawFrame(const cv::Mat& left, const cv::Mat& right);

    std::optional<cv::Mat> leftCIImage;
    std::optional<cv::Mat> rightCIImage;
    std::uint32_t orientation = kImageOrientationUp;
    std::unique_ptr<QXDisplayLink> displayLink;
    std::optional<cv::Mat> lastRenderedLeftCIImage;

    const QImage& canvas() const { return canvas_; }
    int composedFrames() const { return composedFrames_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QImage canvas_;
    int composedFrames_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Makes the views of frame players: SBSFastView widgets, released on the main queue.
class SBSFastViewFactory final : public StereoPairViewFactory {
public:
    explicit SBSFastViewFactory(std::shared_ptr<platform::DisplayServer> displays) : displays_(std::move(displays)) {}
    std::shared_ptr<StereoPairView> makeView() override;

private:
    std::shared_ptr<platform::DisplayServer> displays_;
};
