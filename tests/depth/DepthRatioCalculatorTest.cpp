/*
 * Checks DepthRatioCalculator, which turns two depth maps into one ratio from weighted per-pixel
 * sums, a cap from gradient sums and a compression of ratios below 1. The arithmetic is tested
 * through ratioFromCounters on hand-made counters, the full path through weightedDepthRatio on
 * 16-bit buffers made by halfBuffer, and the position weight through calculateWeight. A cap that
 * takes effect is printed to standard output, so the tests capture it.
 */
#include <gtest/gtest.h>

#include <limits>

#include "DepthTestSupport.h"
#include "depth/DepthRatioCalculator.h"

namespace {

using Counters = DepthRatioCalculator::Counters;

struct CounterCase {
    const char* name;
    Counters counters;
    float expected;
    const char* printed;  // what goes to standard output, "" for nothing
};

TEST(DepthRatioCalculatorTest, TheSumsGiveTheRatio) {
    // The raw ratio is the second counter over the first, so {15000, 30000} gives 2; below 1 it
    // becomes 0.7 plus 0.3 times the ratio, so 0.5 gives 0.85. The cap is the fourth counter over
    // the third times 1.3: 10000/8000 gives 1.625, under the raw 3, so it is used and 3/1.625 =
    // 1.846 is printed. With 4000 the raw 3 stands, and a cap of 1.625 above a raw 1.5 is ignored.
    const CounterCase cases[] = {
        {"equal maps", {30000, 30000, 0, 0}, 1.0f, ""},
        {"second twice the first", {15000, 30000, 0, 0}, 2.0f, ""},
        {"no valid pixel", {0, 0, 0, 0}, 0.7f, ""},
        {"second half the first", {60000, 30000, 0, 0}, 0.85f, ""},
        {"centred edges cap the ratio", {10000, 30000, 8000, 10000}, 1.625f, "-- hit the top 1.8461539\n"},
        {"edges off centre do not", {10000, 30000, 4000, 10000}, 3.0f, ""},
        {"a cap above the ratio is not used", {20000, 30000, 8000, 10000}, 1.5f, ""},
        {"a capped ratio below 1 is compressed", {10000, 30000, 9000, 3000}, 0.7f + 0.3f * (3000.0f / 9000.0f * 1.3f),
         "-- hit the top 6.9230766\n"},
    };
    // In the last case the cap, 3000/9000 times 1.3 or about 0.433, is below 1, so it is
    // compressed to about 0.83 and 3/0.433, about 6.92, is printed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        const float ratio = DepthRatioCalculator::ratioFromCounters(c.counters);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_FLOAT_EQ(ratio, c.expected);
    }
}

class DepthRatioMapsTest : public depthtest::DepthTest {
protected:
    // 74 by 42 float map of one value, the size the weight test also uses.
    static cv::Mat map(float value) { return cv::Mat(42, 74, CV_32F, cv::Scalar(value)); }
    float ratio(const cv::Mat& first, const cv::Mat& second) {
        // Both maps go through halfBuffer because weightedDepthRatio takes 16-bit buffers.
        return calculator->weightedDepthRatio(depthtest::halfBuffer(first), depthtest::halfBuffer(second));
    }
    std::unique_ptr<DepthRatioCalculator> calculator = DepthRatioCalculator::make();
};

TEST_F(DepthRatioMapsTest, RatiosOfWholeMaps) {
    ASSERT_TRUE(calculator);
    EXPECT_EQ(ratio(map(0.5f), map(0.5f)), 1.0f);
    // Each term is truncated on its own, so the halved sum is a little off.
    EXPECT_NEAR(ratio(map(0.25f), map(0.5f)), 2.0f, 1e-3f);
    EXPECT_NEAR(ratio(map(0.5f), map(0.25f)), 0.85f, 1e-3f);
    // 0.7 is also what all-zero counters give in the counter test.
    EXPECT_EQ(ratio(map(0.06f), map(0.5f)), 0.7f);
}

TEST_F(DepthRatioMapsTest, PixelsWithoutAUsableRatioAreSkipped) {
    const float clean = ratio(map(0.5f), map(0.5f));
    cv::Mat second = map(0.5f);
    second.at<float>(21, 37) = 0.0f;                                      // a zero divisor
    second.at<float>(20, 37) = std::numeric_limits<float>::quiet_NaN();  // not a number
    second.at<float>(22, 37) = 6e-8f;  // a ratio far beyond what the 32-bit sums hold
    cv::Mat first = map(0.5f);
    first.at<float>(10, 10) = std::numeric_limits<float>::infinity();
    // A zero, a NaN and a near-zero divisor in the second map and an infinity in the first are
    // each dropped, so the ratio matches the unchanged maps.
    EXPECT_EQ(ratio(first, second), clean);
    const Counters counters = DepthRatioCalculator::computeWeightedRatio(map(0.5f), second);
    // On the float maps too, the skipped pixels leave both sums equal, a ratio of exactly 1.
    EXPECT_EQ(counters.weightedSum, counters.totalWeight);
}

TEST_F(DepthRatioMapsTest, AStrongEdgeAtTheCentreCapsTheRatio) {
    // The second map is three times the first (r = 3); a step of 0.8 in the
    // first map's centre column is a strong, centred edge: G / TG is near 1,
    // so the cap is about 1.3.
    cv::Mat first = map(0.9f);
    first.colRange(38, 74).setTo(0.1f);
    cv::Mat second = first * 3.0f;
    testing::internal::CaptureStdout();
    const float result = ratio(first, second);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("-- hit the top ", 0), 0u) << printed;
    // The counters are rebuilt from textures of the same buffers to derive the expected cap; grad
    // above half of totalGrad matches the capped counter cases, and dividing both by 10000
    // cancels.
    const Counters counters =
        DepthRatioCalculator::computeWeightedRatio(*DepthRatioCalculator::makeTexture(depthtest::halfBuffer(first)),
                                                   *DepthRatioCalculator::makeTexture(depthtest::halfBuffer(second)));
    EXPECT_GT(counters.grad, counters.totalGrad / 2);
    EXPECT_FLOAT_EQ(result, static_cast<float>(counters.totalGrad) / 10000.0f /
                                (static_cast<float>(counters.grad) / 10000.0f) * 1.3f);
}

TEST_F(DepthRatioMapsTest, BuffersThatCannotBeComparedGiveZero) {
    EXPECT_EQ(calculator->weightedDepthRatio(map(0.5f), depthtest::halfBuffer(map(0.5f))), 0.0f);  // not 16-bit
    // An empty second buffer gives 0.
    EXPECT_EQ(calculator->weightedDepthRatio(depthtest::halfBuffer(map(0.5f)), cv::Mat()), 0.0f);
    // Buffers of different sizes, 74 by 42 against 10 by 10, give 0.
    EXPECT_EQ(calculator->weightedDepthRatio(depthtest::halfBuffer(map(0.5f)),
                                             depthtest::halfBuffer(cv::Mat(10, 10, CV_32F, cv::Scalar(0.5f)))),
              0.0f);
}

TEST(DepthRatioWeightTest, OneAtTheCentreZeroAtTheCorner) {
    // The weight is 1 at column 37 and row 21 and 0 at corner (0, 0); the opposite corner (73, 41)
    // lies one pixel nearer the centre in each direction and is expected to keep a small positive
    // weight.
    EXPECT_EQ(DepthRatioCalculator::calculateWeight(37, 21, 74, 42), 1.0f);
    EXPECT_EQ(DepthRatioCalculator::calculateWeight(0, 0, 74, 42), 0.0f);
    EXPECT_GT(DepthRatioCalculator::calculateWeight(73, 41, 74, 42), 0.0f);
}

}  // namespace
