#include "ui/SBSFastView.h"

#include <algorithm>

#include <QKeyEvent>
#include <QPainter>
#include <opencv2/core.hpp>

#include "runtime/Runtime.h"

namespace {

// A BGRA matrix seen as a Qt image without copying; the matrix must outlive it.
QImage wrap(const cv::Mat& image) {
    return QImage(image.data, image.cols, image.rows, static_cast<qsizetype>(image.step), QImage::Format_ARGB32);
}

}  // namespace

SBSFastView::SBSFastView(std::shared_ptr<platform::DisplayServer> displays, QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    // The link holds the view weakly: a tick after the view has gone does nothing.
    std::weak_ptr<bool> alive = alive_;
    displayLink = std::make_unique<QXDisplayLink>(std::move(displays), [this, alive] {
        if (alive.expired()) return;
        rt::Runtime::current().main().async([this, alive] {
            if (!alive.expired()) displayLinkTick();
        });
    });
    displayLink->start();
}

SBSFastView::~SBSFastView() {
    // The link stops before the view's fields go.
    displayLink.reset();
    alive_.reset();
}

void SBSFastView::displayLinkTick() { update(); }

QRectF SBSFastView::fitImage(const QSizeF& imageSize, const QRectF& target) {
    const double iw = imageSize.width();
    const double ih = imageSize.height();
    if (iw <= 0 || ih <= 0) return {target.x(), target.y(), 0, 0};
    const double s = std::min(target.width() / iw, target.height() / ih);
    return {(target.width() - iw * s) * 0.5 + target.x(), (target.height() - ih * s) * 0.5 + target.y(), iw * s,
            ih * s};
}

cv::Mat SBSFastView::applyOrientation(const cv::Mat& image, std::uint32_t orientation) {
    cv::Mat out;
    switch (orientation) {
        case 2: cv::flip(image, out, 1); return out;
        case 3: cv::rotate(image, out, cv::ROTATE_180); return out;
        case 4: cv::flip(image, out, 0); return out;
        case 5: cv::transpose(image, out); return out;
        case 6: cv::rotate(image, out, cv::ROTATE_90_CLOCKWISE); return out;
        case 7: cv::transpose(image, out); cv::rotate(out, out, cv::ROTATE_180); return out;
        case 8: cv::rotate(image, out, cv::ROTATE_90_COUNTERCLOCKWISE); return out;
        default: return image;
    }
}

bool SBSFastView::performKeyEquivalent(int key) const { return key == Qt::Key_Escape; }

void SBSFastView::drawFrame(const cv::Mat& left, const cv::Mat& right) {
    // The canvas has the view's size: after a resize the same pair is composed again.
    if (lastRenderedLeftCIImage && lastRenderedLeftCIImage->data == left.data && canvas_.size() == size()) return;
    lastRenderedLeftCIImage = left;
    const int w = width();
    const int h = height();
    if (w <= 0 || h <= 0) return;
    if (canvas_.size() != QSize(w, h)) canvas_ = QImage(w, h, QImage::Format_ARGB32);
    canvas_.fill(Qt::black);
    const cv::Mat l = applyOrientation(left, orientation);
    const cv::Mat r = applyOrientation(right, orientation);
    const double half = w * 0.5;
    QPainter painter(&canvas_);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(fitImage(QSizeF(l.cols, l.rows), QRectF(0, 0, half, h)), wrap(l));
    painter.drawImage(fitImage(QSizeF(r.cols, r.rows), QRectF(half, 0, half, h)), wrap(r));
    ++composedFrames_;
}

void SBSFastView::paintEvent(QPaintEvent*) {
    if (leftCIImage && rightCIImage && leftCIImage->type() == CV_8UC4 && rightCIImage->type() == CV_8UC4)
        drawFrame(*leftCIImage, *rightCIImage);
    QPainter painter(this);
    if (canvas_.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    painter.drawImage(QPoint(0, 0), canvas_);
}

void SBSFastView::keyPressEvent(QKeyEvent* event) {
    if (performKeyEquivalent(event->key())) {
        event->accept();
        return;
    }
    event->ignore();
}

std::shared_ptr<StereoPairView> SBSFastViewFactory::makeView() {
    return std::shared_ptr<SBSFastView>(new SBSFastView(displays_), [](SBSFastView* view) {
        auto* runtime = rt::Runtime::currentOrNull();
        if (!runtime || runtime->main().isCurrent()) {
            delete view;
        } else {
            runtime->main().async([view] { delete view; });
        }
    });
}
