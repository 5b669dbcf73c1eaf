/*
 * Implements the library's kernels on OpenCV matrices. Each kernel reads its arguments by position
 * through imageArgument and numberArgument, which fall back to an empty image or a default when a
 * position is missing or holds the other kind. Depth is brought to the kernel's extent through
 * depthArgument, so every kernel returns an image of the requested size even from absent inputs.
 */
#include "depth/DepthKernels.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace depthkernels {
namespace {

cv::Mat imageArgument(const std::vector<KernelArgument>& arguments, size_t index) {
    if (index >= arguments.size()) return {};
    if (const auto* image = std::get_if<cv::Mat>(&arguments[index])) return *image;
    return {};
}

double numberArgument(const std::vector<KernelArgument>& arguments, size_t index, double fallback) {
    if (index >= arguments.size()) return fallback;
    if (const auto* number = std::get_if<double>(&arguments[index])) return *number;
    return fallback;
}

// The depth argument at the kernel's extent.
cv::Mat depthArgument(const std::vector<KernelArgument>& arguments, size_t index, const cv::Size& extent) {
    cv::Mat depth = finiteDepth(imageArgument(arguments, index));
    // A missing depth becomes all zeros, far everywhere; a depth of another size is stretched
    // bilinearly to the extent.
    if (depth.empty()) return cv::Mat::zeros(extent, CV_32F);
    if (depth.size() != extent) cv::resize(depth, depth, extent, 0, 0, cv::INTER_LINEAR);
    return depth;
}

cv::Mat greyBGRA(const cv::Mat& image, const cv::Size& size) {
    cv::Mat bgra;
    if (image.empty()) return cv::Mat(size, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    if (image.type() == CV_8UC4) {
        bgra = image;
    } else {
        cv::Mat grey;
        finiteDepth(image).convertTo(grey, CV_8U, 255.0);
        cv::cvtColor(grey, bgra, cv::COLOR_GRAY2BGRA);
    }
    cv::Mat resized;
    cv::resize(bgra, resized, size, 0, 0, cv::INTER_LINEAR);
    return resized;
}

}  // namespace

cv::Mat finiteDepth(const cv::Mat& image) {
    if (image.empty()) return {};
    cv::Mat depth;
    if (image.type() == CV_32FC1) {
        // The clone keeps kernels that write in place from changing the caller's image; other
        // types are converted and keep only their first channel.
        depth = image.clone();
    } else {
        image.convertTo(depth, CV_32F);
        if (depth.channels() != 1) cv::extractChannel(depth, depth, 0);
    }
    cv::patchNaNs(depth, 0.0);
    for (int y = 0; y < depth.rows; ++y) {
        float* row = depth.ptr<float>(y);
        for (int x = 0; x < depth.cols; ++x)
            if (std::isinf(row[x])) row[x] = 0.0f;
    }
    return depth;
}

cv::Mat monotonicDecrease(const cv::Size& extent, const std::vector<KernelArgument>& arguments) {
    cv::Mat output = depthArgument(arguments, 0, extent);
    const int width = output.cols;
    // The bottom row is left as it is, and each row above is corrected against the already
    // corrected row below. Example: a row below of 0.3, 0.5, 0.2 and a pixel of 0.8 above the
    // middle give min(0.8, 0.51) = 0.51.
    for (int y = output.rows - 2; y >= 0; --y) {
        const float* below = output.ptr<float>(y + 1);
        float* row = output.ptr<float>(y);
        for (int x = 0; x < width; ++x) {
            float nearest = below[x];
            if (x > 0) nearest = std::max(nearest, below[x - 1]);
            if (x + 1 < width) nearest = std::max(nearest, below[x + 1]);
            row[x] = std::min(row[x], nearest + kMonotonicTolerance);
        }
    }
    return output;
}

cv::Mat topExpand(const cv::Size& extent, const std::vector<KernelArgument>& arguments) {
    cv::Mat output = depthArgument(arguments, 0, extent);
    // For 294 rows the band is 294 / 16 = 18, so rows 0 to 17 copy row 18. A one-row or empty
    // image gives a band of 0 or less and is returned unchanged.
    const int band = std::min(output.rows - 1, std::max(1, output.rows / kTopBandDivisor));
    if (band <= 0) return output;
    for (int y = 0; y < band; ++y) output.row(band).copyTo(output.row(y));
    return output;
}

cv::Mat linesExpand(const cv::Size& extent, const std::vector<KernelArgument>& arguments) {
    cv::Mat depth = depthArgument(arguments, 0, extent);
    cv::Mat output;
    // Dilation takes the maximum over a 5 by 3 window, and larger is nearer, so near pixels spread
    // two columns and one row each way.
    cv::dilate(depth, output,
               cv::getStructuringElement(cv::MORPH_RECT, {kLinesExpandWidth, kLinesExpandHeight}));
    return output;
}

cv::Mat mixDepth(const cv::Size& extent, const std::vector<KernelArgument>& arguments) {
    cv::Mat original = depthArgument(arguments, 0, extent);
    cv::Mat processed = depthArgument(arguments, 1, extent);
    cv::Mat output;
    cv::addWeighted(original, 0.5, processed, 0.5, 0.0, output);
    return output;
}

cv::Mat ratioDepth(const cv::Size& extent, const std::vector<KernelArgument>& arguments) {
    cv::Mat output = depthArgument(arguments, 0, extent);
    const double ratio = numberArgument(arguments, 1, 1.0);
    if (!std::isfinite(ratio) || ratio <= 0.0) return output;
    output.convertTo(output, CV_32F, ratio);
    cv::min(output, 1.0, output);
    cv::max(output, 0.0, output);
    return output;
}

cv::Mat debugDepth(const cv::Size& extent, const std::vector<KernelArgument>& arguments) {
    cv::Mat output(extent, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    const int halfWidth = extent.width / 2;
    const int halfHeight = extent.height / 2;
    if (halfWidth <= 0 || halfHeight <= 0) return output;
    const cv::Size quarter(halfWidth, halfHeight);
    const cv::Point origins[4] = {{0, 0}, {halfWidth, 0}, {halfWidth, halfHeight}, {0, halfHeight}};
    // With an odd width or height the last column or row stays black, as each quarter is half the
    // extent rounded down.
    for (size_t i = 0; i < 4; ++i)
        greyBGRA(imageArgument(arguments, i), quarter).copyTo(output(cv::Rect(origins[i], quarter)));
    const double ratio = numberArgument(arguments, 4, 1.0);
    // A ratio of 1.5 on a 1920 by 1080 extent draws a bar 960 wide and 1080 / 64 = 16 rows high; a
    // non-finite ratio draws none.
    const double fraction = std::isfinite(ratio) ? std::clamp(ratio / kDebugRatioFullScale, 0.0, 1.0) : 0.0;
    const int barHeight = std::max(1, extent.height / 64);
    const int barWidth = static_cast<int>(fraction * extent.width);
    if (barWidth > 0)
        output(cv::Rect(0, extent.height - barHeight, barWidth, barHeight)).setTo(cv::Scalar(0, 200, 255, 255));
    return output;
}

}  // namespace depthkernels
