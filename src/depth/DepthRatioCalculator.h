#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <opencv2/core.hpp>

// Compares two depth maps of one frame (the raw depth reduced to 74 x 42 and
// its equalised copy) and gives the depth ratio the raw depth is rescaled
// with: a centre-weighted, depth-weighted mean of first / second, capped when
// strong depth edges sit near the centre, and pulled towards 1 when below 1.
// The sums are kept the way integer-only parallel hardware keeps them: every
// term is scaled by kScaleFactor and truncated to a 32-bit unsigned integer.
class DepthRatioCalculator {
public:
    static constexpr float kScaleFactor = 10000.0f;
    static constexpr float kValidDepth = 0.07f;
    static constexpr float kStrongGradient = 0.5f;
    static constexpr float kCentredEdges = 0.5f;
    static constexpr float kEdgeCapFactor = 1.3f;
    static constexpr float kCompression = -0.3f;

    // The four sums, scaled and truncated.
    struct Counters {
        std::uint32_t weightedSum = 0;
        std::uint32_t totalWeight = 0;
        std::uint32_t grad = 0;
        std::uint32_t totalGrad = 0;
    };

    // Nothing when the calculator cannot be made; on the CPU it always can.
    static std::unique_ptr<DepthRatioCalculator> make();

    // The ratio of two one-component 16-bit float buffers of the same size;
    // 0 when either cannot be read or their sizes differ.
    float weightedDepthRatio(const cv::Mat& first, const cv::Mat& second) const;

    // The buffer as one float a pixel; nothing for another format.
    static std::optional<cv::Mat> makeTexture(const cv::Mat& pixelBuffer);

    // The per-pixel pass over two float maps of one size.
    static Counters computeWeightedRatio(const cv::Mat& depth1, const cv::Mat& depth2);
    // The ratio the four sums give.
    static float ratioFromCounters(const Counters& counters);
    // 1 at the centre of a map of that size, 0 at its corners.
    static float calculateWeight(int x, int y, int width, int height);
};
