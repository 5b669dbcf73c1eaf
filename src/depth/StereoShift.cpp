/*
 * Produces one eye's view of a frame by moving each pixel sideways according to its depth, as a
 * CPU kernel in depthkernels. CIStereoShiftMetalFilter hands its optional inputs to kernel_ in the
 * same index order that shiftImageFromDepth reads them, substituting fallbacks for missing values.
 * StereoShiftParameters::forFrame derives those inputs from the frame's aspect ratio and
 * stereoShiftFactor(). createStereoImage runs one filter twice, flipping only the sign of the
 * maximum shift to get the left and the right view.
 */
#include "depth/StereoShift.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "depth/DepthKernels.h"
#include "depth/FrameBufferPool.h"
#include "services/QXPreferences.h"

namespace {

constexpr double kShiftAspect = 0.75;
constexpr double kReferenceShift = 0.004125;  // the maximum shift of strength ratio 1, times the aspect
constexpr double kWideAspect = 1.7777777777777777;  // 16:9
constexpr double kWideIncrement = 0.0005208333333333333;  // 1/1920
constexpr float kSigmoidCoef = 4.9f;
constexpr int kDepthLevels = 1024;  // depth is looked up in 1/1023 steps

double number(const std::optional<double>& value, double fallback) { return value ? *value : fallback; }

// The depth curve before the shift is scaled: 0 at depth 0, 1 at depth 1.
double depthCurve(double depth, double shiftRatio, double sigmoidCoef) {
    // A ratio that is zero, negative, NaN or infinite gives curve 0 at every depth, so nothing
    // moves.
    if (!(shiftRatio > 0.0) || !std::isfinite(shiftRatio)) return 0.0;
    // Depth 0.5 with ratio 2 gives 1 - 0.5² = 0.75; ratio 1 leaves the depth as it is.
    const double shaped = std::clamp(1.0 - std::pow(1.0 - depth, shiftRatio), 0.0, 1.0);
    if (!(std::abs(sigmoidCoef) > 1e-6) || !std::isfinite(sigmoidCoef)) return shaped;
    auto sigmoid = [&](double t) { return 1.0 / (1.0 + std::exp(-sigmoidCoef * (t - 0.5))); };
    const double low = sigmoid(0.0);
    const double high = sigmoid(1.0);
    // Rescales so 0 maps to 0 and 1 maps to 1. With coefficient 4.9 the ends are about 0.079 and
    // 0.921, and an input of 0.5 stays 0.5.
    return (sigmoid(shaped) - low) / (high - low);
}

}  // namespace

namespace depthkernels {

cv::Mat shiftImageFromDepth(const cv::Size& extent, const std::vector<KernelArgument>& arguments) {
    // A missing index or an argument of the wrong type gives an empty Mat or the fallback, so
    // short argument lists never read out of range.
    auto image = [&](size_t i) -> cv::Mat {
        const auto* mat = i < arguments.size() ? std::get_if<cv::Mat>(&arguments[i]) : nullptr;
        return mat ? *mat : cv::Mat();
    };
    auto value = [&](size_t i, double fallback) {
        const auto* v = i < arguments.size() ? std::get_if<double>(&arguments[i]) : nullptr;
        return v ? *v : fallback;
    };
    const cv::Mat frame = image(0);
    cv::Mat depth = image(1);
    // An empty result tells outputImage to return nothing.
    if (frame.empty() || frame.type() != CV_8UC4 || depth.empty()) return {};
    if (depth.type() != CV_32FC1) {
        // convertTo keeps the channel count, so a multi-channel depth is then cut down to its
        // first channel.
        depth.convertTo(depth, CV_32F);
        if (depth.channels() != 1) cv::extractChannel(depth, depth, 0);
    }
    if (depth.size() != frame.size()) cv::resize(depth, depth, frame.size(), 0, 0, cv::INTER_LINEAR);

    const int width = frame.cols;
    // Both the step and the shift are fractions of the frame's width.
    double step = value(2, 0.0) * value(4, 1.0);
    // A zero or broken step would divide by zero: search in whole pixels then.
    if (!(step > 0.0) || !std::isfinite(step)) step = 1.0 / width;
    double maxShift = value(3, 0.0);
    if (!std::isfinite(maxShift)) maxShift = 0.0;
    const double shiftRatio = value(5, 0.0);
    const double sigmoidCoef = value(6, 5.0);
    const int direction = maxShift >= 0.0 ? 1 : -1;
    const double stepPixels = step * width;
    // Width 1920, step 1/1920 and maxShift 0.02 give floor(38.4 + 0.5) = 38 steps. The result is
    // never more than the width.
    const double maxSteps = std::min<double>(width, std::floor(std::abs(maxShift) / step + 0.5));

    // Per depth level: how many steps the pixel moves (its priority: more is
    // nearer) and the signed move in pixels.
    std::array<int, kDepthLevels> steps{};
    std::array<int, kDepthLevels> offsets{};
    for (int level = 0; level < kDepthLevels; ++level) {
        const double curve = depthCurve(static_cast<double>(level) / (kDepthLevels - 1), shiftRatio, sigmoidCoef);
        // Curve 0.5 in that example gives floor(19.2 + 0.5) = 19 steps, a move of 19 pixels.
        const int k = static_cast<int>(std::min(maxSteps, std::floor(curve * std::abs(maxShift) / step + 0.5)));
        steps[level] = k;
        offsets[level] = direction * static_cast<int>(std::lround(k * stepPixels));
    }

    cv::Mat output = makeFrameBuffer(frame.size(), CV_8UC4);
    // Rows are independent, so each parallel chunk keeps its own landed array.
    cv::parallel_for_(cv::Range(0, frame.rows), [&](const cv::Range& rows) {
        std::vector<int> landed(width);
        for (int y = rows.start; y < rows.end; ++y) {
            const auto* in = frame.ptr<uint32_t>(y);
            const float* d = depth.ptr<float>(y);
            auto* out = output.ptr<uint32_t>(y);
            // -1 marks places nothing landed on. Every real step count is at least 0, so even a
            // pixel that does not move claims its place.
            std::fill(landed.begin(), landed.end(), -1);
            for (int x = 0; x < width; ++x) {
                const float v = d[x];
                // NaN fails both comparisons and counts as depth 0: no shift.
                const int level = v > 0.0f ? (v < 1.0f ? static_cast<int>(v * (kDepthLevels - 1) + 0.5f)
                                                       : kDepthLevels - 1)
                                           : 0;
                const int target = x + offsets[level];
                // Pixels moved past either edge are dropped.
                if (target < 0 || target >= width) continue;
                // Only a strictly larger step count replaces a pixel, so on a tie the first source
                // pixel written keeps the place.
                if (steps[level] > landed[target]) {
                    landed[target] = steps[level];
                    out[target] = in[x];
                }
            }
            // Fill the places nothing landed on from the side the shift came from.
            if (direction > 0) {
                int first = 0;
                while (first < width && landed[first] < 0) ++first;
                for (int x = 0; x < width; ++x) {
                    if (landed[x] >= 0) continue;
                    // Gaps before the first landed pixel take that pixel. Later gaps copy their
                    // already-filled left neighbour, so a run of gaps repeats one pixel. A row
                    // where nothing landed keeps its input.
                    out[x] = x < first ? (first < width ? out[first] : in[x]) : out[x - 1];
                }
            } else {
                int last = width - 1;
                while (last >= 0 && landed[last] < 0) --last;
                for (int x = width - 1; x >= 0; --x) {
                    if (landed[x] >= 0) continue;
                    out[x] = x > last ? (last >= 0 ? out[last] : in[x]) : out[x + 1];
                }
            }
        }
    });
    return output;
}

}  // namespace depthkernels

CIStereoShiftMetalFilter::CIStereoShiftMetalFilter() : kernel_("sIFD") {}

std::optional<cv::Mat> CIStereoShiftMetalFilter::outputImage() const {
    if (!inputImage || !inputDepthImage || inputImage->empty()) return std::nullopt;
    // The argument order matches the indices shiftImageFromDepth reads; the fallbacks are the same
    // as the kernel's.
    cv::Mat output = kernel_.apply(inputImage->size(),
                                   {*inputImage, *inputDepthImage, number(inputIncrement, 0.0),
                                    number(inputMaxShift, 0.0), number(incrementMultiple, 1.0),
                                    number(shiftRatio, 0.0), number(sigmoidCoef, 5.0)});
    if (output.empty()) return std::nullopt;
    return output;
}

StereoShiftParameters StereoShiftParameters::forFrame(const cv::Size& frame) {
    StereoShiftParameters parameters;
    // createStereoImage returns before this for a frame with no rows, so the division never sees a
    // zero height.
    const double a = static_cast<double>(frame.width) / static_cast<double>(frame.height);
    parameters.maxShift = stereoShiftFactor() * kShiftAspect / a;
    // For 1920×1080 the ratio equals kWideAspect and the step is 1/1920. For 4:3 it is 0.75/1920,
    // that is 0.5625 pixels on a 1440-wide frame.
    parameters.increment = a > kWideAspect ? kWideIncrement : (a / kWideAspect) * kWideIncrement;
    parameters.incrementMultiple = 1.0;
    // This reduces to stereoShiftFactor() x 0.75 / 0.004125, whatever the aspect; a factor of
    // 0.0055 gives ratio 1.
    parameters.shiftRatio = parameters.maxShift / (kReferenceShift / a);
    parameters.sigmoidCoef = static_cast<double>(kSigmoidCoef);
    return parameters;
}

std::pair<cv::Mat, cv::Mat> createStereoImage(const cv::Mat& F, const cv::Mat& D) {
    if (F.empty() || F.rows == 0) return {F, F};
    const StereoShiftParameters parameters = StereoShiftParameters::forFrame(F.size());
    CIStereoShiftMetalFilter filter;
    filter.inputImage = F;
    filter.inputDepthImage = D;
    filter.inputIncrement = parameters.increment;
    filter.inputMaxShift = parameters.maxShift;
    filter.incrementMultiple = parameters.incrementMultiple;
    filter.shiftRatio = parameters.shiftRatio;
    filter.sigmoidCoef = parameters.sigmoidCoef;
    // If the filter yields nothing, that eye gets the unshifted frame.
    cv::Mat left = filter.outputImage().value_or(F);
    filter.inputMaxShift = -parameters.maxShift;
    cv::Mat right = filter.outputImage().value_or(F);
    return {left, right};
}
