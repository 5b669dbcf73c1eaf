#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include <opencv2/core.hpp>

// Pixel buffers are cv::Mat: captured frames are CV_8UC4 in blue, green, red,
// alpha order; depth buffers are CV_16FC1 (one 16-bit float a pixel).

// The process-wide lock held for every histogram equalisation.
std::mutex& histogramLock();

// Spreads the depth values of a one-component 16-bit float buffer over
// 0.1..1.0 by histogram equalisation (256 bins over 0.1..1.0; a value becomes
// 0.1 + 0.9 x the share of values in its bin or below). Values that are not
// finite are neither counted nor changed. The result is one long-lived
// buffer, overwritten by every call (made anew when a source of another size
// comes); nothing, with an error logged, when the source is of another
// format or cannot be read.
std::optional<cv::Mat> equalizeHistogram(const cv::Mat& pixelBuffer);

inline constexpr int kEqualizationEntries = 256;
inline constexpr float kEqualizationMinimum = 0.1f;
inline constexpr float kEqualizationMaximum = 1.0f;

// The rows of a frame `height` rows high that are left without `inset` rows
// at the bottom and `inset` + `extraTop` rows at the top. Negative numbers
// count as 0 and a crop larger than the frame is clamped to it; nothing when
// no row would be left.
std::optional<cv::Range> cropRows(std::int64_t height, std::int64_t inset, std::int64_t extraTop);

// A copy of those rows of the buffer (see cropRows).
std::optional<cv::Mat> cropPixelBuffer(const cv::Mat& pixelBuffer, std::int64_t inset, std::int64_t extraTop);
