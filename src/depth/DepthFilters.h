#pragma once

#include <optional>

#include <opencv2/core.hpp>

#include "depth/CIFilter.h"
#include "depth/CIKernel.h"

// The filters that correct the network's raw depth before the stereo shift.
// Each loads its kernel by function name when it is made; what the kernels
// compute is described in DepthKernels.h. Depth images are one float a pixel.

class MonotonicDecreaseFilter final : public CIFilter {
public:
    MonotonicDecreaseFilter();
    std::optional<cv::Mat> inputImage;
    std::optional<cv::Mat> outputImage() const override;

private:
    CIKernel kernel_;
};

class TopExpandFilter final : public CIFilter {
public:
    TopExpandFilter();
    std::optional<cv::Mat> inputImage;
    std::optional<cv::Mat> outputImage() const override;

private:
    CIKernel kernel_;
};

class LinesExpandFilter final : public CIFilter {
public:
    LinesExpandFilter();
    std::optional<cv::Mat> inputImage;
    std::optional<cv::Mat> outputImage() const override;

private:
    CIKernel kernel_;
};

class CIMixDepthFilter final : public CIFilter {
public:
    CIMixDepthFilter();
    std::optional<cv::Mat> originalImage;
    std::optional<cv::Mat> processedImage;
    // Over the extent of originalImage.
    std::optional<cv::Mat> outputImage() const override;

private:
    CIKernel kernel_;
};

class CIRatioFilter final : public CIFilter {
public:
    CIRatioFilter();
    std::optional<cv::Mat> originalImage;
    std::optional<double> ratio;  // 1 when unset
    std::optional<cv::Mat> outputImage() const override;

private:
    CIKernel kernel_;
};

class CIDepthDebugFilter final : public CIFilter {
public:
    CIDepthDebugFilter();
    std::optional<cv::Mat> originalImage;
    std::optional<cv::Mat> oDepth;
    std::optional<cv::Mat> pDepth;
    std::optional<cv::Mat> finalDepth;
    std::optional<double> ratio;  // 1 when unset
    // An 8-bit BGRA picture over the extent of originalImage.
    std::optional<cv::Mat> outputImage() const override;

private:
    CIKernel kernel_;
};

// The depth times the ratio, through the one shared ratio filter.
cv::Mat applyRatio(const cv::Mat& depth, float ratio);

// The correction chain through the shared filters: lines expand once, then
// the given number of monotonic-decrease and top-expand passes.
cv::Mat applyDepthFilters(const cv::Mat& depth, unsigned monotonicPasses, unsigned topExpandPasses);
