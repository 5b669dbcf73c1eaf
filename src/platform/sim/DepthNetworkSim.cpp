/*
 * Simulates loading and running a depth network so tests can drive its outcome. The loader records
 * each load call and gives every network it creates the same shared Settings and prediction
 * counter. Errors or a depth function set on the loader after loading therefore still reach
 * networks already made. A prediction reads the settings under their mutex, then turns the input's
 * "image" feature into a one-entry "depth" dictionary, through the test's function or
 * defaultDepth.
 */
#include "platform/sim/DepthNetworkSim.h"

#include <opencv2/imgproc.hpp>

namespace platform {

// Holds shared pointers rather than a loader reference, so a network keeps the settings and
// counter alive after its loader is gone.
class SimulatedDepthNetwork final : public DepthNetwork {
public:
    SimulatedDepthNetwork(std::shared_ptr<SimulatedDepthNetworkLoader::Settings> settings,
                          std::shared_ptr<std::atomic<int>> predictionCount)
        : settings_(std::move(settings)), predictionCount_(std::move(predictionCount)) {}

    DepthResult<std::shared_ptr<const DepthFeatureProvider>> prediction(const DepthFeatureProvider& input) override {
        // Counted before any check, so failed predictions are counted too.
        ++*predictionCount_;
        SimulatedDepthNetworkLoader::DepthFunction function;
        {
            std::lock_guard lock(settings_->mutex);
            if (settings_->predictionError) return DepthNetworkError{*settings_->predictionError};
            // The function is copied out and run after the lock is released, so a depth function
            // that calls setDepthFunction does not lock the mutex twice.
            function = settings_->depthFunction;
        }
        auto image = input.featureValue("image");
        if (!image || image->empty()) return DepthNetworkError{"the input \"image\" is missing"};
        cv::Mat depth = function ? function(*image) : SimulatedDepthNetworkLoader::defaultDepth(*image);
        return std::shared_ptr<const DepthFeatureProvider>(
            std::make_shared<DepthFeatureDictionary>(std::map<std::string, cv::Mat>{{"depth", depth}}));
    }

private:
    std::shared_ptr<SimulatedDepthNetworkLoader::Settings> settings_;
    std::shared_ptr<std::atomic<int>> predictionCount_;
};

DepthResult<std::shared_ptr<DepthNetwork>> SimulatedDepthNetworkLoader::load(const std::filesystem::path& url,
                                                                             DepthComputeUnits) {
    std::lock_guard lock(mutex_);
    ++loadCount_;
    lastURL_ = url;
    // A load set to fail is still counted and its URL kept.
    if (loadError_) return DepthNetworkError{*loadError_};
    return std::shared_ptr<DepthNetwork>(std::make_shared<SimulatedDepthNetwork>(settings_, predictionCount_));
}

cv::Mat SimulatedDepthNetworkLoader::defaultDepth(const cv::Mat& image) {
    cv::Mat grey;
    cv::cvtColor(image, grey, image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    cv::Mat depth(image.size(), CV_32F);
    // Dividing by rows minus one spreads the ramp from 0.1 on the first row to 0.7 on the last;
    // max with 1 keeps a one-row image from dividing by zero.
    const float rows = static_cast<float>(std::max(1, image.rows - 1));
    for (int y = 0; y < image.rows; ++y) {
        const uchar* g = grey.ptr<uchar>(y);
        float* d = depth.ptr<float>(y);
        const float ramp = 0.1f + 0.6f * static_cast<float>(y) / rows;
        // The bottom row of a white pixel gives 0.7 + 0.3 * 255 / 255 = 1.0; a black pixel on the
        // top row gives 0.1.
        for (int x = 0; x < image.cols; ++x) d[x] = ramp + 0.3f * static_cast<float>(g[x]) / 255.0f;
    }
    return depth;
}

void SimulatedDepthNetworkLoader::setLoadError(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    loadError_ = std::move(error);
}

void SimulatedDepthNetworkLoader::setPredictionError(std::optional<std::string> error) {
    std::lock_guard lock(settings_->mutex);
    settings_->predictionError = std::move(error);
}

void SimulatedDepthNetworkLoader::setDepthFunction(DepthFunction function) {
    std::lock_guard lock(settings_->mutex);
    settings_->depthFunction = std::move(function);
}

std::filesystem::path SimulatedDepthNetworkLoader::lastURL() const {
    std::lock_guard lock(mutex_);
    return lastURL_;
}

}  // namespace platform
