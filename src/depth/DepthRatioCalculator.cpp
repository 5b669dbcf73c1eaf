/*
 * Estimates a depth ratio from two same-size half-float depth maps. weightedDepthRatio converts
 * both to float, and computeWeightedRatio walks them once, summing integer counters for a
 * centre-weighted mean of first over second depth and for strong horizontal edges.
 * ratioFromCounters turns the sums into the ratio, capping it when strong edges lie towards the
 * centre and remapping values below 1. The counters are fixed-point: each term is scaled by
 * kScaleFactor going in and divided by it coming out.
 */
#include "depth/DepthRatioCalculator.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include <charconv>
#include <string>

namespace {

// A float as its shortest text that reads back as the same float.
std::string describe(float value) {
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    // A failed conversion gives an empty string; a whole number such as 2 gains ".0" to read 2.0.
    std::string result(text, error == std::errc() ? end : text);
    if (std::isfinite(value) && result.find_first_of(".e") == std::string::npos) result += ".0";
    return result;
}

constexpr double kLargestCounter = static_cast<double>(std::numeric_limits<std::uint32_t>::max());

// uint(value x kScaleFactor), truncated; nothing when the value is negative,
// not a number, or too large for 32 bits.
std::optional<std::uint32_t> scaled(float value) {
    const float product = value * DepthRatioCalculator::kScaleFactor;
    // The comparisons are negated so that a NaN product fails both and is rejected.
    if (!(product >= 0.0f) || !(static_cast<double>(product) <= kLargestCounter)) return std::nullopt;
    return static_cast<std::uint32_t>(product);
}

// Adds each term to its counter only when every counter can take its term:
// a term that would wrap a counter around is skipped with its partners, so
// the sums stay consistent with each other.
bool addTogether(std::uint32_t& a, std::uint32_t termA, std::uint32_t& b, std::uint32_t termB) {
    if (termA > std::numeric_limits<std::uint32_t>::max() - a) return false;
    if (termB > std::numeric_limits<std::uint32_t>::max() - b) return false;
    a += termA;
    b += termB;
    return true;
}

}  // namespace

std::unique_ptr<DepthRatioCalculator> DepthRatioCalculator::make() {
    return std::make_unique<DepthRatioCalculator>();
}

// The weight falls linearly from 1 at the centre to 0 at the corners: for width 4 and height 2 the
// centre (2, 1) gets 1, and (0, 0), at the full distance of sqrt 5, gets 0. A zero-size image
// gives 1.
float DepthRatioCalculator::calculateWeight(int x, int y, int width, int height) {
    const float cx = static_cast<float>(width) / 2.0f;
    const float cy = static_cast<float>(height) / 2.0f;
    const float dx = static_cast<float>(x) - cx;
    const float dy = static_cast<float>(y) - cy;
    const float distance = std::sqrt(dx * dx + dy * dy);
    const float maxDistance = std::sqrt(cx * cx + cy * cy);
    if (!(maxDistance > 0.0f)) return 1.0f;
    return 1.0f - distance / maxDistance;
}

DepthRatioCalculator::Counters DepthRatioCalculator::computeWeightedRatio(const cv::Mat& depth1,
                                                                          const cv::Mat& depth2) {
    Counters counters;
    const int width = depth1.cols;
    const int height = depth1.rows;
    for (int y = 0; y < height; ++y) {
        const float* row1 = depth1.ptr<float>(y);
        const float* row2 = depth2.ptr<float>(y);
        for (int x = 0; x < width; ++x) {
            const float d1 = row1[x];
            const float d2 = row2[x];
            if (!std::isfinite(d1)) continue;
            // The last column has no right neighbour and so no gradient.
            if (x + 1 < width && std::isfinite(row1[x + 1])) {
                const float curGrad = std::fabs(d1 - row1[x + 1]);
                // Only strong edges count: grad sums them weighted by centrality and totalGrad
                // unweighted, so their quotient shows how far the strong edges lie towards the
                // centre.
                if (curGrad > kStrongGradient) {
                    const float weight = calculateWeight(x, y, width, height);
                    auto g = scaled(curGrad * weight);
                    auto tg = scaled(curGrad);
                    if (g && tg) addTogether(counters.grad, *g, counters.totalGrad, *tg);
                }
            }
            if (d1 >= kValidDepth) {
                // A second depth of 0, below 0 or not finite gives no ratio.
                if (!(d2 > 0.0f) || !std::isfinite(d2)) continue;
                const float ratio = d1 / d2;
                // Weighting by d1 as well makes near, central pixels count most towards the
                // weighted mean of d1 / d2.
                const float weight = calculateWeight(x, y, width, height) * d1;
                auto ws = scaled(ratio * weight);
                auto tw = scaled(weight);
                if (ws && tw) addTogether(counters.weightedSum, *ws, counters.totalWeight, *tw);
            }
        }
    }
    return counters;
}

float DepthRatioCalculator::ratioFromCounters(const Counters& counters) {
    const float S = static_cast<float>(counters.weightedSum) / kScaleFactor;
    const float T = static_cast<float>(counters.totalWeight) / kScaleFactor;
    const float G = static_cast<float>(counters.grad) / kScaleFactor;
    const float TG = static_cast<float>(counters.totalGrad) / kScaleFactor;
    // The division by kScaleFactor cancels in T / S and TG / G. r is the reciprocal of the
    // weighted mean of d1 / d2, or 0 when nothing was summed.
    float r = S > 0.0f ? T / S : 0.0f;
    if (TG > 0.0f && G > 0.0f && G / TG > kCentredEdges) {
        const float cap = TG / G * kEdgeCapFactor;
        if (cap < r) {
            std::printf("-- hit the top %s\n", describe(r / cap).c_str());
            std::fflush(stdout);
            r = cap;
        }
    }
    if (r >= 1.0f) return r;
    // Below 1 the ratio is mirrored: r = 0.6 becomes 1 + 0.4 x kCompression.
    return (1.0f - r) * kCompression + 1.0f;
}

std::optional<cv::Mat> DepthRatioCalculator::makeTexture(const cv::Mat& pixelBuffer) {
    if (pixelBuffer.empty() || pixelBuffer.type() != CV_16FC1) return std::nullopt;
    cv::Mat texture;
    pixelBuffer.convertTo(texture, CV_32F);
    return texture;
}

float DepthRatioCalculator::weightedDepthRatio(const cv::Mat& first, const cv::Mat& second) const {
    auto t1 = makeTexture(first);
    if (!t1) return 0.0f;
    auto t2 = makeTexture(second);
    if (!t2) return 0.0f;
    // Either buffer failing makeTexture, or a size mismatch, gives 0 instead of a ratio.
    if (t1->size() != t2->size()) return 0.0f;
    return ratioFromCounters(computeWeightedRatio(*t1, *t2));
}
