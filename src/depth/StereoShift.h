#pragma once

#include <optional>
#include <utility>

#include <opencv2/core.hpp>

#include "depth/CIFilter.h"
#include "depth/CIKernel.h"

// The stereo shift: one eye's view of a frame, each pixel moved sideways by
// an amount that grows with its depth (nearer moves further). A positive
// maximum shift moves pixels to the right and gives the left eye's view; a
// negative one moves them to the left and gives the right eye's view. Zero
// depth leaves a pixel where it is.
//
// The kernel ("sIFD") quantises each pixel's shift to whole search steps of
// `inputIncrement` x `incrementMultiple` (a fraction of the frame's width,
// one pixel of a 1920-wide frame), at most |`inputMaxShift`| (also a
// fraction of the width). A pixel of depth d moves
//     maxShift x n(1 - (1 - d)^shiftRatio)
// where n is the sigmoid of steepness `sigmoidCoef` centred on 0.5 and
// rescaled to map 0..1 onto 0..1. `shiftRatio` is the strength relative to
// the reference strength: above 1 it lifts the middle depths towards the
// front, 0 gives no shift. Where two pixels land on one place the nearer
// wins; places that nothing lands on (beside a near object that moved away)
// take the pixel on the side the shift came from, the background.
class CIStereoShiftMetalFilter final : public CIFilter {
public:
    CIStereoShiftMetalFilter();

    std::optional<cv::Mat> inputImage;       // 8-bit BGRA frame
    std::optional<cv::Mat> inputDepthImage;  // one float a pixel, 0..1
    std::optional<double> inputIncrement;
    std::optional<double> inputMaxShift;
    std::optional<double> incrementMultiple;
    std::optional<double> shiftRatio;
    std::optional<double> sigmoidCoef;

    // The eye's view over the frame's extent; nothing without both images.
    std::optional<cv::Mat> outputImage() const override;

private:
    CIKernel kernel_;
};

// The parameters createStereoImage gives the filter for a frame of that size
// at the current stereoShiftFactor().
struct StereoShiftParameters {
    double increment = 0.0;
    double maxShift = 0.0;  // the left eye's; the right eye's is its negative
    double incrementMultiple = 1.0;
    double shiftRatio = 0.0;
    double sigmoidCoef = 0.0;

    static StereoShiftParameters forFrame(const cv::Size& frame);
};

// The left and the right view of the frame F (8-bit BGRA) with its depth D,
// both over F's extent. Each call has a filter of its own, so frames
// converted at the same time never mix each other's inputs.
std::pair<cv::Mat, cv::Mat> createStereoImage(const cv::Mat& F, const cv::Mat& D);
