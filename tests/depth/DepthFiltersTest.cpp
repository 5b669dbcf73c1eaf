/*
 * Checks the depth filters one at a time on small synthetic float maps: ratio scaling with
 * clamping, the default chain, pressing back near blobs, top band expansion, two-input filters and
 * a debug mosaic. Each filter takes its inputs through public fields and computes in outputImage,
 * which gives no value when a needed input is unset. Kernels are looked up by name in a library,
 * and constructing one the library lacks ends the program.
 */
#include <gtest/gtest.h>

#include <limits>

#include "depth/DepthFilters.h"
#include "depth/DepthKernels.h"

namespace {

// Single-channel 32-bit float map filled with one depth value.
cv::Mat flat(float value, int width = 64, int height = 48) { return cv::Mat(height, width, CV_32F, cv::Scalar(value)); }

// Largest absolute per-pixel difference, so 0 means the maps are identical.
double difference(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

TEST(DepthFiltersTest, TheRatioFilterScalesWithinTheRange) {
    CIRatioFilter filter;
    filter.originalImage = flat(0.4f);
    EXPECT_EQ(difference(*filter.outputImage(), flat(0.4f)), 0.0) << "an unset ratio is 1";
    filter.ratio = 2.0;
    EXPECT_NEAR(difference(*filter.outputImage(), flat(0.8f)), 0.0, 1e-6);
    filter.ratio = 3.0;
    // 0.4 times 3 is 1.2, which the filter clamps to 1.
    EXPECT_EQ(difference(*filter.outputImage(), flat(1.0f)), 0.0) << "kept at 1";
    EXPECT_NEAR(difference(applyRatio(flat(0.4f), 1.5f), flat(0.6f)), 0.0, 1e-6);

    cv::Mat broken = flat(0.4f);
    broken.at<float>(0, 0) = std::numeric_limits<float>::quiet_NaN();
    broken.at<float>(0, 1) = -std::numeric_limits<float>::infinity();
    // NaN and negative infinity both come out as 0.
    cv::Mat out = applyRatio(broken, 2.0f);
    EXPECT_EQ(out.at<float>(0, 0), 0.0f);
    EXPECT_EQ(out.at<float>(0, 1), 0.0f);
}

TEST(DepthFiltersTest, TheChainWithoutPassesIsLinesExpandAlone) {
    cv::Mat depth = flat(0.2f);
    depth.at<float>(20, 30) = 0.9f;
    LinesExpandFilter lines;
    lines.inputImage = depth;
    // With both trailing arguments 0, the chain's output equals lines expand run alone.
    EXPECT_EQ(difference(applyDepthFilters(depth, 0, 0), *lines.outputImage()), 0.0);
    // Lines expand widens the near pixel into a band around it.
    EXPECT_EQ(lines.outputImage()->at<float>(20, 28), 0.9f);
    EXPECT_EQ(lines.outputImage()->at<float>(21, 32), 0.9f);
    // Three columns to the right lies outside the band, while two columns left, and two right one
    // row down, lie inside it.
    EXPECT_EQ(lines.outputImage()->at<float>(20, 33), 0.2f);
}

TEST(DepthFiltersTest, MonotonicDecreasePressesBackNearBlobsAboveFartherContent) {
    // Far content with a near blob high up, and a near floor at the bottom.
    cv::Mat depth = flat(0.2f);
    depth.rowRange(5, 10).colRange(20, 30).setTo(0.9f);
    depth.rowRange(40, 48).setTo(0.8f);
    MonotonicDecreaseFilter filter;
    filter.inputImage = depth;
    cv::Mat out = *filter.outputImage();
    // The blob rises from the far content below it by the tolerance a row.
    const float step = depthkernels::kMonotonicTolerance;
    // Blob rows 9 up to 5 sit above far depth 0.2 at row 10, so each climbs one tolerance above
    // the row below it: row 9 gets one step, row 5 five.
    EXPECT_NEAR(out.at<float>(9, 25), 0.2f + step, 1e-6);
    EXPECT_NEAR(out.at<float>(5, 25), 0.2f + 5 * step, 1e-6);
    // Row 4, just above the blob, keeps the far depth.
    EXPECT_NEAR(out.at<float>(4, 25), 0.2f, 1e-6);
    EXPECT_NEAR(out.at<float>(40, 5), 0.8f, 1e-6) << "the bottom of the picture stays near";
    EXPECT_NEAR(out.at<float>(47, 5), 0.8f, 1e-6);
    EXPECT_NEAR(out.at<float>(20, 5), 0.2f, 1e-6);
    // Depth that falls off upwards is left alone.
    cv::Mat ground(48, 64, CV_32F);
    for (int y = 0; y < 48; ++y) ground.row(y).setTo(static_cast<float>(y) / 47.0f);
    filter.inputImage = ground;
    // This depth grows from top to bottom, so it already falls upwards and the output must equal
    // the input exactly.
    EXPECT_EQ(difference(*filter.outputImage(), ground), 0.0);
}

TEST(DepthFiltersTest, TopExpandGivesTheTopBandTheDepthBelowIt) {
    cv::Mat depth(48, 64, CV_32F);
    for (int y = 0; y < 48; ++y) depth.row(y).setTo(static_cast<float>(y) / 47.0f);
    TopExpandFilter filter;
    filter.inputImage = depth;
    cv::Mat out = *filter.outputImage();
    const int band = 48 / depthkernels::kTopBandDivisor;  // 3 rows
    // Every band row takes the value of the first row below the band; rows from there down stay
    // unchanged.
    for (int y = 0; y < band; ++y) EXPECT_EQ(out.at<float>(y, 10), depth.at<float>(band, 10)) << y;
    EXPECT_EQ(difference(out.rowRange(band, 48), depth.rowRange(band, 48)), 0.0);
}

TEST(DepthFiltersTest, TwoInputFiltersTakeTheExtentOfTheOriginal) {
    CIMixDepthFilter mix;
    mix.originalImage = flat(0.2f, 64, 48);
    mix.processedImage = flat(0.6f, 16, 12);
    auto mixed = mix.outputImage();
    ASSERT_TRUE(mixed.has_value());
    // The output takes the original's 64 by 48 extent although the processed map is 16 by 12; 0.4
    // lies midway between 0.2 and 0.6.
    EXPECT_EQ(mixed->size(), cv::Size(64, 48));
    EXPECT_NEAR(mixed->at<float>(10, 10), 0.4f, 1e-6);

    CIDepthDebugFilter debug;
    debug.originalImage = cv::Mat(100, 200, CV_8UC4, cv::Scalar(10, 20, 30, 255));
    debug.oDepth = flat(1.0f, 518, 294);
    debug.pDepth = flat(0.5f, 74, 42);
    debug.finalDepth = flat(0.0f, 518, 294);
    // The mosaic keeps the frame's 200 by 100 extent and BGRA type whatever the depth map sizes;
    // the checks below sample one pixel in each 100 by 50 quarter.
    auto picture = debug.outputImage();
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->size(), cv::Size(200, 100));
    EXPECT_EQ(picture->type(), CV_8UC4);
    EXPECT_EQ(picture->at<cv::Vec4b>(10, 10), cv::Vec4b(10, 20, 30, 255));  // the frame
    EXPECT_EQ(picture->at<cv::Vec4b>(10, 110)[0], 255);                     // raw depth 1
    EXPECT_EQ(picture->at<cv::Vec4b>(60, 110)[0], 128);                     // equalised 0.5
    EXPECT_EQ(picture->at<cv::Vec4b>(60, 10)[0], 0);                        // corrected 0
}

TEST(DepthFiltersTest, FiltersWithoutTheirInputGiveNothing) {
    EXPECT_FALSE(MonotonicDecreaseFilter().outputImage().has_value());
    EXPECT_FALSE(CIRatioFilter().outputImage().has_value());
    CIMixDepthFilter mix;
    mix.originalImage = flat(0.2f);
    // With processedImage unset the mix has nothing to blend, so no image comes out.
    EXPECT_FALSE(mix.outputImage().has_value());
}

TEST(DepthFiltersDeathTest, AKernelMissingFromTheLibraryStopsTheProgram) {
    // The threadsafe style re-runs the test binary in the child instead of forking a process that
    // may already hold threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_FALSE(CIKernel::lookup("noSuchKernel").has_value());
    EXPECT_TRUE(CIKernel::lookup("ratioDepth").has_value());
    // Constructing a kernel whose lookup fails aborts with this message instead of leaving an
    // unusable object.
    EXPECT_DEATH(CIKernel("noSuchKernel"), "The kernel library has no function noSuchKernel");
}

}  // namespace
