#include "depth/MLDepthModelManager.h"

#include <cmath>
#include <cstdio>
#include <string>

#include <opencv2/imgproc.hpp>

#include "depth/DepthFilters.h"
#include "depth/DepthKernels.h"
#include "depth/FatalError.h"
#include "depth/FrameBufferPool.h"
#include "depth/PixelBufferOperations.h"
#include "platform/Platform.h"
#include "runtime/Runtime.h"
#include "services/QXLogger.h"

namespace {

constexpr unsigned kMonotonicPasses = 2;
constexpr unsigned kTopExpandPasses = 1;
constexpr float kLargestHalf = 65504.0f;

// "1 sec, 234 ms": whole seconds and milliseconds, units of zero left out.
std::string formatDuration(double seconds) {
    const auto milliseconds = static_cast<long long>(std::max(0.0, seconds) * 1000.0);
    const long long whole = milliseconds / 1000;
    const long long rest = milliseconds % 1000;
    std::string text;
    if (whole > 0) text = std::to_string(whole) + " sec";
    if (rest > 0) text += (text.empty() ? "" : ", ") + std::to_string(rest) + " ms";
    return text.empty() ? "0 ms" : text;
}

}  // namespace

const cv::Size2d& depthInputSize() {
    static const cv::Size2d size(518.0, 294.0);
    return size;
}

const cv::Size2d& depthSmallSize() {
    static const cv::Size2d size(std::trunc(depthInputSize().width / 7.0), std::trunc(depthInputSize().height / 7.0));
    return size;
}

cv::Mat resized(const cv::Mat& image, int width, int height) {
    if (image.empty() || width <= 0 || height <= 0) return {};
    if (image.cols == width && image.rows == height) return image;
    cv::Mat output = makeFrameBuffer(cv::Size(width, height), image.type());
    cv::resize(image, output, output.size(), 0, 0, cv::INTER_LINEAR);
    return output;
}

std::shared_ptr<MLDepthModelManager> MLDepthModelManager::shared() {
    return rt::Runtime::current().shared<MLDepthModelManager>();
}

MLDepthModelManager::MLDepthModelManager()
    : loader_(platform::use<platform::DepthNetworkLoader>()), depthCalculator_(DepthRatioCalculator::make()) {
    try {
        inputPixelBuffer_.create(static_cast<int>(depthInputSize().height), static_cast<int>(depthInputSize().width),
                                 CV_8UC4);
    } catch (const std::exception&) {
        fatalError("Failed to create pixel buffer");
    }
    try {
        smallPixelBuffer_.create(static_cast<int>(depthSmallSize().height), static_cast<int>(depthSmallSize().width),
                                 CV_16FC1);
        smallPixelBuffer_.setTo(0);
    } catch (const std::exception&) {
        fatalError("Failed to create small buffer");
    }
    // The task holds the model slot, not the manager, so it may finish after
    // the manager has gone.
    rt::Runtime::current().global(rt::QoS::UserInitiated).async([slot = slot_, loader = loader_] {
        if (loadInto(*slot, *loader)) QXLogger::log(OSLogType::Error, "Fail to load depth model");
    });
}

std::optional<platform::DepthNetworkError> MLDepthModelManager::loadModel() { return loadInto(*slot_, *loader_); }

std::optional<platform::DepthNetworkError> MLDepthModelManager::loadInto(ModelSlot& slot,
                                                                         platform::DepthNetworkLoader& loader) {
    std::printf("Loading model...\n");
    std::fflush(stdout);
    const double start = rt::Runtime::current().clock().uptime();
    MLModelConfiguration configuration;
    configuration.computeUnits = platform::DepthComputeUnits::cpuAndNeuralEngine;
    auto made = DepthAnythingV2float16::make(loader, configuration);
    if (auto* error = std::get_if<platform::DepthNetworkError>(&made)) return *error;
    {
        std::lock_guard lock(slot.mutex);
        slot.model = std::move(std::get<std::unique_ptr<DepthAnythingV2float16>>(made));
    }
    const double elapsed = rt::Runtime::current().clock().uptime() - start;
    std::printf("Model loaded (took %s)\n", formatDuration(elapsed).c_str());
    std::fflush(stdout);
    return std::nullopt;
}

bool MLDepthModelManager::isModelLoaded() const {
    std::lock_guard lock(slot_->mutex);
    return slot_->model != nullptr;
}

void MLDepthModelManager::downscaleDepth(const cv::Mat& source, const cv::Size2d& size) {
    if (source.empty() || source.data == nullptr || source.type() != CV_16FC1) return;
    const int width = static_cast<int>(size.width);
    const int height = static_cast<int>(size.height);
    if (width <= 0 || height <= 0) return;
    cv::Mat wide;
    source.convertTo(wide, CV_32F);
    cv::Mat small;
    cv::resize(wide, small, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    // Same size and type as the buffer: written into its own memory.
    small.convertTo(smallPixelBuffer_, CV_16F);
}

platform::DepthResult<std::optional<MLDepthModelManager::Prediction>> MLDepthModelManager::predictDepth(
    const cv::Mat& frame) {
    std::shared_ptr<DepthAnythingV2float16> model;
    {
        std::lock_guard lock(slot_->mutex);
        model = slot_->model;
    }
    if (!model) return std::optional<Prediction>();
    if (frame.empty() || frame.cols <= 0 || frame.rows <= 0) return platform::DepthNetworkError{"the frame is empty"};
    if (frame.type() != CV_8UC4) return platform::DepthNetworkError{"the frame is not 8-bit BGRA"};

    const int w = frame.cols;
    const int h = frame.rows;
    int outputWidth = w;
    int outputHeight = h;
    if (h > kMaximumFrameHeight) {
        outputWidth = static_cast<int>(static_cast<double>(w) / static_cast<double>(h) * kMaximumFrameHeight);
        outputHeight = kMaximumFrameHeight;
    }

    std::lock_guard lock(mutex_);
    cv::resize(frame, inputPixelBuffer_, inputPixelBuffer_.size(), 0, 0, cv::INTER_LINEAR);
    auto output = model->prediction(DepthAnythingV2float16Input(inputPixelBuffer_));
    if (auto* error = std::get_if<platform::DepthNetworkError>(&output)) return *error;
    auto depthFeature = std::get<DepthAnythingV2float16Output>(output).featureValue("depth");
    if (!depthFeature || depthFeature->empty())
        return platform::DepthNetworkError{"the network gave no \"depth\""};

    // NaN and infinity become 0 (far, no shift) and the rest is kept within
    // what a 16-bit float holds, so no later step sees a value it cannot use.
    cv::Mat rawFloat = depthkernels::finiteDepth(*depthFeature);
    cv::min(rawFloat, kLargestHalf, rawFloat);
    cv::max(rawFloat, -kLargestHalf, rawFloat);
    cv::Mat rawDepth;
    rawFloat.convertTo(rawDepth, CV_16F);
    cv::Mat rawImage;
    rawDepth.convertTo(rawImage, CV_32F);

    downscaleDepth(rawDepth, depthSmallSize());
    auto equalized = equalizeHistogram(smallPixelBuffer_);
    cv::Mat corrected;
    if (!equalized) {
        corrected = applyRatio(rawImage, 1.0f);
    } else {
        if (!depthCalculator_) depthCalculator_ = DepthRatioCalculator::make();
        std::optional<float> ratio;
        if (depthCalculator_) ratio = depthCalculator_->weightedDepthRatio(smallPixelBuffer_, *equalized);
        depthRaito_ = ratio;
        cv::Mat equalizedImage;
        equalized->convertTo(equalizedImage, CV_32F);
        pDepth_ = equalizedImage;
        corrected = ratio && *ratio > 0.0f ? applyRatio(rawImage, *ratio) : rawImage;
        oDepth_ = rawImage;
        finalDepth_ = corrected;
    }
    cv::Mat filtered = applyDepthFilters(corrected, kMonotonicPasses, kTopExpandPasses);
    Prediction prediction;
    prediction.depth = resized(filtered, outputWidth, outputHeight);
    prediction.frame = h > kMaximumFrameHeight ? resized(frame, outputWidth, outputHeight) : frame;
    prediction.rawDepth = rawDepth;
    return std::optional<Prediction>(std::move(prediction));
}

std::optional<cv::Mat> MLDepthModelManager::oDepth() const {
    std::lock_guard lock(mutex_);
    return oDepth_;
}
std::optional<cv::Mat> MLDepthModelManager::pDepth() const {
    std::lock_guard lock(mutex_);
    return pDepth_;
}
std::optional<cv::Mat> MLDepthModelManager::finalDepth() const {
    std::lock_guard lock(mutex_);
    return finalDepth_;
}
std::optional<float> MLDepthModelManager::depthRaito() const {
    std::lock_guard lock(mutex_);
    return depthRaito_;
}
