#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include <opencv2/core.hpp>

#include "depth/DepthAnythingV2float16.h"
#include "depth/DepthRatioCalculator.h"
#include "platform/DepthNetwork.h"

// The network's input size and the size of the copy the depth ratio is
// computed on (each side of the input divided by 7, truncated: 74 x 42).
const cv::Size2d& depthInputSize();
const cv::Size2d& depthSmallSize();

// Frames taller than this are reduced to it, keeping their aspect ratio.
inline constexpr int kMaximumFrameHeight = 1080;

// The image scaled to exactly that width and height (the aspect ratio is not
// kept); its extent starts at (0, 0).
cv::Mat resized(const cv::Mat& image, int width, int height);

// Turns one frame into a depth image for the stereo shift: the network's raw
// depth is compared with a histogram-equalised small copy of itself, rescaled
// by the ratio of the two, corrected by the depth filters and scaled to the
// frame. One instance per runtime; it starts loading the network when made.
class MLDepthModelManager {
public:
    static std::shared_ptr<MLDepthModelManager> shared();

    MLDepthModelManager();

    struct Prediction {
        cv::Mat frame;     // the frame to show: the argument, or reduced to 1080 rows
        cv::Mat depth;     // CV_32FC1, the frame's size, 0..1
        cv::Mat rawDepth;  // the network's depth, CV_16FC1
    };

    // Nothing while the network has not loaded; a network error is returned
    // as it came. Frames are 8-bit BGRA. Safe to call from several threads:
    // predictions take turns with the reused buffers and shared filters.
    platform::DepthResult<std::optional<Prediction>> predictDepth(const cv::Mat& frame);

    // Loads the network (the loading task made at creation calls this).
    std::optional<platform::DepthNetworkError> loadModel();
    bool isModelLoaded() const;

    // Scales a one-component 16-bit float buffer into smallPixelBuffer.
    void downscaleDepth(const cv::Mat& source, const cv::Size2d& size);

    // The intermediate results of the last frame whose equalisation worked,
    // for the debug filter.
    std::optional<cv::Mat> oDepth() const;
    std::optional<cv::Mat> pDepth() const;
    std::optional<cv::Mat> finalDepth() const;
    std::optional<float> depthRaito() const;

    const cv::Mat& inputPixelBuffer() const { return inputPixelBuffer_; }
    const cv::Mat& smallPixelBuffer() const { return smallPixelBuffer_; }

private:
    struct ModelSlot {
        mutable std::mutex mutex;
        std::shared_ptr<DepthAnythingV2float16> model;
    };
    static std::optional<platform::DepthNetworkError> loadInto(ModelSlot& slot, platform::DepthNetworkLoader& loader);

    // Taken from the runtime's world when the shared instance is made.
    std::shared_ptr<platform::DepthNetworkLoader> loader_;

    std::shared_ptr<ModelSlot> slot_ = std::make_shared<ModelSlot>();
    mutable std::mutex mutex_;  // held for a whole prediction
    cv::Mat inputPixelBuffer_;
    cv::Mat smallPixelBuffer_;
    std::optional<cv::Mat> oDepth_;
    std::optional<cv::Mat> pDepth_;
    std::optional<cv::Mat> finalDepth_;
    std::optional<float> depthRaito_;
    std::unique_ptr<DepthRatioCalculator> depthCalculator_;
};
