#pragma once

#include "platform/sim/Backend.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/DepthNetwork.h"

namespace platform {

// A deterministic stand-in for the depth network: the depth of a pixel is a
// ramp from far at the top to near at the bottom, lifted by the pixel's
// brightness. Tests may replace the depth with a function of their own and
// make loading or prediction fail.
class SimulatedDepthNetworkLoader final : public DepthNetworkLoader {
public:
    using DepthFunction = std::function<cv::Mat(const cv::Mat& image)>;

    DepthResult<std::shared_ptr<DepthNetwork>> load(const std::filesystem::path& url,
                                                    DepthComputeUnits computeUnits) override;

    // The default depth of an image (8-bit, BGRA or BGR): CV_32FC1, same size.
    static cv::Mat defaultDepth(const cv::Mat& image);

    void setLoadError(std::optional<std::string> error);
    void setPredictionError(std::optional<std::string> error);
    void setDepthFunction(DepthFunction function);

    int loadCount() const { return loadCount_; }
    int predictionCount() const { return *predictionCount_; }
    std::filesystem::path lastURL() const;

private:
    friend class SimulatedDepthNetwork;
    struct Settings {
        std::mutex mutex;
        std::optional<std::string> predictionError;
        DepthFunction depthFunction;
    };
    mutable std::mutex mutex_;
    std::optional<std::string> loadError_;
    std::filesystem::path lastURL_;
    std::atomic<int> loadCount_{0};
    std::shared_ptr<std::atomic<int>> predictionCount_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<Settings> settings_ = std::make_shared<Settings>();
};

}  // namespace platform
