#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "depth/CIKernel.h"

// The kernels of the depth filters and of the stereo shift, held by the
// kernel library under their function names. Depth is relative inverse depth
// in 0..1 (larger is nearer), one float a pixel. Each kernel returns an image
// over the extent it is given, the extent of its first image argument.
namespace depthkernels {

// "iE": walking each column up from the bottom, a pixel may be nearer than
// the nearest of the three pixels just below it (as already corrected) by at
// most kMonotonicTolerance, so depth falls off towards the top of the picture
// the way the ground recedes, and near blobs floating above farther content
// are pressed back row by row.
inline constexpr float kMonotonicTolerance = 0.01f;
cv::Mat monotonicDecrease(const cv::Size& extent, const std::vector<KernelArgument>& arguments);

// "eTE": the top rows of the picture take the depth of the first row below
// them, so the band where the network is least reliable (menu bars, the frame
// edge) carries no depth of its own.
inline constexpr int kTopBandDivisor = 16;
cv::Mat topExpand(const cv::Size& extent, const std::vector<KernelArgument>& arguments);

// "eL": thin near structures (lines of text, window borders) are widened by a
// grey dilation so each shifts as a whole instead of tearing at its edges.
inline constexpr int kLinesExpandWidth = 5;
inline constexpr int kLinesExpandHeight = 3;
cv::Mat linesExpand(const cv::Size& extent, const std::vector<KernelArgument>& arguments);

// "mixDepth": the mean of the original and the processed depth.
cv::Mat mixDepth(const cv::Size& extent, const std::vector<KernelArgument>& arguments);

// "ratioDepth": the depth times the ratio, kept within 0..1. A ratio that is
// not a positive finite number leaves the depth as it is.
cv::Mat ratioDepth(const cv::Size& extent, const std::vector<KernelArgument>& arguments);

// "debugDepth": a picture for looking at the depth correction: the frame, the
// raw, the equalised and the corrected depth in the four quarters (clockwise
// from top left), and the ratio as a bar along the bottom (full width = 3).
inline constexpr double kDebugRatioFullScale = 3.0;
cv::Mat debugDepth(const cv::Size& extent, const std::vector<KernelArgument>& arguments);

// "sIFD": one eye's view of a frame shifted by its depth; see StereoShift.h.
cv::Mat shiftImageFromDepth(const cv::Size& extent, const std::vector<KernelArgument>& arguments);

// A depth image as CV_32FC1 with every value that is not finite made 0 (far,
// no shift): nothing downstream is fed NaN or infinity.
cv::Mat finiteDepth(const cv::Mat& image);

}  // namespace depthkernels
