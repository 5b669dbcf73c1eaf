#include "platform/wayland/PipeWireFrames.h"

#include <cstring>

#include <opencv2/imgproc.hpp>

namespace platform {

namespace {

bool hasAlpha(PipeWirePixelLayout layout) {
    return layout == PipeWirePixelLayout::BGRA || layout == PipeWirePixelLayout::RGBA;
}
bool isRGB(PipeWirePixelLayout layout) {
    return layout == PipeWirePixelLayout::RGBx || layout == PipeWirePixelLayout::RGBA;
}

// Copies rows of BGRx pixels, setting every alpha byte on the way.
void copyOpaque(const cv::Mat& source, cv::Mat& target) {
    const int rows = source.isContinuous() && target.isContinuous() ? 1 : source.rows;
    const std::size_t pixels = std::size_t(source.cols) * std::size_t(source.rows / rows);
    for (int y = 0; y < rows; ++y) {
        const auto* in = source.ptr<std::uint32_t>(y);
        auto* out = target.ptr<std::uint32_t>(y);
        for (std::size_t i = 0; i < pixels; ++i) out[i] = in[i] | 0xFF000000u;
    }
}

// Sets every alpha byte of a BGRA image.
void setOpaque(cv::Mat& target) {
    const cv::Mat alpha(target.size(), CV_8UC1, cv::Scalar(255));
    const int toAlpha[] = {0, 3};
    cv::mixChannels(&alpha, 1, &target, 1, toAlpha, 1);
}

}  // namespace

void convertPipeWireFrame(const std::uint8_t* data, int width, int height, int stride, PipeWirePixelLayout layout,
                          cv::Mat& target) {
    const cv::Mat source(height, width, CV_8UC4, const_cast<std::uint8_t*>(data), std::size_t(stride));
    if (source.size() == target.size()) {
        if (isRGB(layout)) {
            cv::cvtColor(source, target, cv::COLOR_RGBA2BGRA);
            if (!hasAlpha(layout)) setOpaque(target);
        } else if (hasAlpha(layout)) {
            source.copyTo(target);
        } else {
            copyOpaque(source, target);
        }
        return;
    }
    cv::resize(source, target, target.size(), 0, 0, cv::INTER_LINEAR);
    if (isRGB(layout)) cv::cvtColor(target, target, cv::COLOR_RGBA2BGRA);
    if (!hasAlpha(layout)) setOpaque(target);
}

}  // namespace platform
