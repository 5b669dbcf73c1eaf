#pragma once

#include <optional>

#include <opencv2/core.hpp>

// An image filter of the depth conversion: inputs set as fields, one kernel
// loaded when the filter is made, and an output computed on each read.
class CIFilter {
public:
    virtual ~CIFilter() = default;
    // Nothing when a required input is missing.
    virtual std::optional<cv::Mat> outputImage() const = 0;
};
