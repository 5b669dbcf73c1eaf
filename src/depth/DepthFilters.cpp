/*
 * Implements each filter's outputImage by passing its inputs in a fixed argument order to its
 * kernel over the extent of the first image, and offers applyRatio and applyDepthFilters, which
 * reuse one static instance per filter type under a single lock. An instance loads its kernel when
 * first used. Every step falls back to its input image when its filter gives nothing, so an empty
 * depth passes through the chain unchanged.
 */
#include "depth/DepthFilters.h"

#include <mutex>

namespace {

std::optional<cv::Mat> applyKernel(const CIKernel& kernel, const std::optional<cv::Mat>& first,
                                   std::vector<KernelArgument> arguments) {
    // A missing or empty first image gives nothing, as it alone sets the extent.
    if (!first || first->empty()) return std::nullopt;
    return kernel.apply(first->size(), arguments);
}

// A missing image becomes an empty Mat rather than being dropped, so later arguments keep their
// positions.
KernelArgument imageOrEmpty(const std::optional<cv::Mat>& image) { return image ? *image : cv::Mat(); }

// The shared instances are reconfigured on every call; one lock keeps two
// frames from setting each other's inputs between the set and the read.
std::mutex& sharedFiltersLock() {
    static std::mutex lock;
    return lock;
}

template <class Filter>
Filter& sharedInstance() {
    static Filter filter;
    return filter;
}

}  // namespace

MonotonicDecreaseFilter::MonotonicDecreaseFilter() : kernel_("iE") {}
std::optional<cv::Mat> MonotonicDecreaseFilter::outputImage() const {
    return applyKernel(kernel_, inputImage, {imageOrEmpty(inputImage)});
}

TopExpandFilter::TopExpandFilter() : kernel_("eTE") {}
std::optional<cv::Mat> TopExpandFilter::outputImage() const {
    return applyKernel(kernel_, inputImage, {imageOrEmpty(inputImage)});
}

LinesExpandFilter::LinesExpandFilter() : kernel_("eL") {}
std::optional<cv::Mat> LinesExpandFilter::outputImage() const {
    return applyKernel(kernel_, inputImage, {imageOrEmpty(inputImage)});
}

CIMixDepthFilter::CIMixDepthFilter() : kernel_("mixDepth") {}
std::optional<cv::Mat> CIMixDepthFilter::outputImage() const {
    // Both inputs are needed: processedImage is checked here, originalImage through applyKernel.
    if (!processedImage) return std::nullopt;
    return applyKernel(kernel_, originalImage, {imageOrEmpty(originalImage), *processedImage});
}

CIRatioFilter::CIRatioFilter() : kernel_("ratioDepth") {}
std::optional<cv::Mat> CIRatioFilter::outputImage() const {
    return applyKernel(kernel_, originalImage, {imageOrEmpty(originalImage), ratio.value_or(1.0)});
}

CIDepthDebugFilter::CIDepthDebugFilter() : kernel_("debugDepth") {}
std::optional<cv::Mat> CIDepthDebugFilter::outputImage() const {
    return applyKernel(kernel_, originalImage,
                       {imageOrEmpty(originalImage), imageOrEmpty(oDepth), imageOrEmpty(pDepth),
                        imageOrEmpty(finalDepth), ratio.value_or(1.0)});
}

cv::Mat applyRatio(const cv::Mat& depth, float ratio) {
    std::lock_guard lock(sharedFiltersLock());
    auto& filter = sharedInstance<CIRatioFilter>();
    filter.originalImage = depth;
    filter.ratio = static_cast<double>(ratio);
    return filter.outputImage().value_or(depth);
}

cv::Mat applyDepthFilters(const cv::Mat& depth, unsigned monotonicPasses, unsigned topExpandPasses) {
    // The lock is held across the whole chain, since each pass sets and then reads the shared
    // instances.
    std::lock_guard lock(sharedFiltersLock());
    auto& lines = sharedInstance<LinesExpandFilter>();
    lines.inputImage = depth;
    cv::Mat current = lines.outputImage().value_or(depth);
    auto& monotonic = sharedInstance<MonotonicDecreaseFilter>();
    // Zero passes skip a stage; each pass takes the previous output, so two passes apply iE twice
    // to the lines-expanded depth.
    for (unsigned i = 0; i < monotonicPasses; ++i) {
        monotonic.inputImage = current;
        current = monotonic.outputImage().value_or(current);
    }
    auto& top = sharedInstance<TopExpandFilter>();
    for (unsigned i = 0; i < topExpandPasses; ++i) {
        top.inputImage = current;
        current = top.outputImage().value_or(current);
    }
    return current;
}
