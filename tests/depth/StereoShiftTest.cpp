/*
 * Checks the stereo shift that turns a BGRA frame and a float depth map into left and right eye
 * images. The parameters come from the frame size and from the strength option in the shared
 * preferences, which is read on each call. createStereoImage moves pixels horizontally by their
 * depth, in opposite directions for the two eyes. The filter wrapper returns an image only once
 * both of its inputs are set.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "DepthTestSupport.h"
#include "depth/StereoShift.h"
#include "services/QXPreferences.h"

namespace {

using depthtest::DepthTest;

class StereoShiftTest : public DepthTest {
protected:
    void setOption(AI3DOption option) { QXPreferences::shared()->setAi3DOption(option); }
    // The strength option is global, so each test puts back the standard option to leave later
    // tests unaffected.
    ~StereoShiftTest() override { QXPreferences::shared()->setAi3DOption(AI3DOption::stardard); }
};

struct ParameterCase {
    AI3DOption option;
    int width, height;
    double increment, maxShift, shiftRatio;
};

TEST_F(StereoShiftTest, ParametersFollowTheAspectAndTheStrength) {
    const double a21 = 2560.0 / 1080.0;
    // The expected maxShift equals a strength factor times 0.75 divided by the aspect. At 16:9 the
    // standard option gives 0.009 x 0.75 / 1.778 = 0.003796875, and the factors 0.007, 0.009 and
    // 0.014 for soft, standard and enhanced match the three shiftRatio values in the same 7:9:14
    // proportion. At 4:3 the increment becomes 1/2560 instead of 1/1920.
    const ParameterCase cases[] = {
        {AI3DOption::soft, 1920, 1080, 1.0 / 1920, 0.002953125, 1.2727273},
        {AI3DOption::stardard, 1920, 1080, 1.0 / 1920, 0.003796875, 1.6363636},
        {AI3DOption::enhanced, 1920, 1080, 1.0 / 1920, 0.00590625, 2.5454545},
        {AI3DOption::stardard, 1440, 1080, 0.000390625, 0.0050625, 1.6363636},   // 4:3
        {AI3DOption::stardard, 2560, 1080, 1.0 / 1920, 0.009 * 0.75 / a21, 1.6363636},  // 21:9
        {AI3DOption::enhanced, 3840, 1080, 1.0 / 1920, 0.014 * 0.75 / (3840.0 / 1080.0), 2.5454545},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.option) << " " << c.width << "x" << c.height);
        setOption(c.option);
        const auto p = StereoShiftParameters::forFrame(cv::Size(c.width, c.height));
        EXPECT_DOUBLE_EQ(p.increment, c.increment);
        EXPECT_DOUBLE_EQ(p.maxShift, c.maxShift);
        EXPECT_NEAR(p.shiftRatio, c.shiftRatio, 5e-8);
        EXPECT_EQ(p.incrementMultiple, 1.0);
        // The coefficient is held as a float, so it equals the float 4.9 widened to double, not
        // the double literal.
        EXPECT_EQ(p.sigmoidCoef, static_cast<double>(4.9f));
    }
}

// A grey 1920 x 1080 frame with red blocks; the depth is 0 except on the blocks.
struct BlockScene {
    // OpenCV scalars list blue first, so (100,100,100,255) is opaque grey and the blocks'
    // (0,0,255,255) is red, each block 40 by 40 pixels.
    cv::Mat frame{1080, 1920, CV_8UC4, cv::Scalar(100, 100, 100, 255)};
    cv::Mat depth = cv::Mat::zeros(1080, 1920, CV_32F);
    void addBlock(int x, int y, float depthValue) {
        frame(cv::Rect(x, y, 40, 40)).setTo(cv::Scalar(0, 0, 255, 255));
        depth(cv::Rect(x, y, 40, 40)).setTo(depthValue);
    }
};

// The first red column of a row at or after `from`, or -1.
int firstRed(const cv::Mat& image, int row, int from) {
    // Scanning starts at a given column so that one block can be found without hitting another
    // block to its left.
    for (int x = from; x < image.cols; ++x)
        if (image.at<cv::Vec4b>(row, x) == cv::Vec4b(0, 0, 255, 255)) return x;
    return -1;
}

TEST_F(StereoShiftTest, ZeroDepthGivesTheFrameBackInBothEyes) {
    setOption(AI3DOption::enhanced);
    const cv::Mat frame = depthtest::patternFrame(1920, 1080);
    auto [left, right] = createStereoImage(frame, cv::Mat::zeros(frame.size(), CV_32F));
    // With zero depth no pixel moves, so both eyes match the source exactly.
    EXPECT_EQ(cv::norm(left, frame, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(right, frame, cv::NORM_INF), 0.0);
}

TEST_F(StereoShiftTest, EyesShiftOppositeWaysByTheSameAmountAndNearerFurther) {
    setOption(AI3DOption::stardard);
    BlockScene scene;
    scene.addBlock(400, 500, 1.0f);   // nearest
    scene.addBlock(1000, 500, 0.5f);  // half way
    auto [left, right] = createStereoImage(scene.frame, scene.depth);

    // Each offset is where red starts minus the block's own left edge, so a positive value means
    // the block moved right.
    const int nearLeft = firstRed(left, 520, 300) - 400;
    const int nearRight = firstRed(right, 520, 300) - 400;
    const int midLeft = firstRed(left, 520, 900) - 1000;
    const int midRight = firstRed(right, 520, 900) - 1000;
    // Depth 1 moves the whole maximum shift: 0.003796875 of the width, in
    // whole steps of 1/1920 of it, that is 7 pixels.
    EXPECT_EQ(nearLeft, 7);
    EXPECT_EQ(nearRight, -7);
    // Equal and opposite shifts for the half-depth block, each smaller than the nearest block's,
    // show that the shift grows with depth.
    EXPECT_EQ(midLeft, -midRight);
    EXPECT_GT(midLeft, 0);
    EXPECT_LT(midLeft, nearLeft);
    // The blocks keep their width: nothing of them is lost or doubled.
    EXPECT_EQ(firstRed(left, 520, 300), 407);
    // Shifted by 7, the block spans columns 407 to 446, exactly 40 columns, and column 447 is grey
    // again.
    EXPECT_EQ(left.at<cv::Vec4b>(520, 446), cv::Vec4b(0, 0, 255, 255));
    EXPECT_EQ(left.at<cv::Vec4b>(520, 447), cv::Vec4b(100, 100, 100, 255));
    // Background rows are untouched.
    EXPECT_EQ(cv::norm(left.rowRange(0, 500), scene.frame.rowRange(0, 500), cv::NORM_INF), 0.0);
}

TEST_F(StereoShiftTest, ANewStrengthAppliesFromTheNextFrame) {
    BlockScene scene;
    scene.addBlock(400, 500, 1.0f);
    setOption(AI3DOption::stardard);
    EXPECT_EQ(firstRed(createStereoImage(scene.frame, scene.depth).first, 520, 300), 407);
    setOption(AI3DOption::enhanced);  // 0.00590625 x 1920 = 11.3 pixels
    // 11.34 pixels round down to 11 whole steps, so the block starts at 411; the new option is
    // read on this call.
    EXPECT_EQ(firstRed(createStereoImage(scene.frame, scene.depth).first, 520, 300), 411);
}

TEST_F(StereoShiftTest, DepthThatIsNotANumberDoesNotMoveThePixel) {
    setOption(AI3DOption::enhanced);
    BlockScene scene;
    scene.addBlock(400, 500, 1.0f);
    // The top half of the block gets NaN depth and the lower half gets infinity.
    scene.depth(cv::Rect(400, 500, 40, 20)).setTo(std::numeric_limits<float>::quiet_NaN());
    scene.depth(cv::Rect(400, 520, 40, 20)).setTo(std::numeric_limits<float>::infinity());
    auto [left, right] = createStereoImage(scene.frame, scene.depth);
    // Rows with NaN depth stay at column 400 in both eyes.
    EXPECT_EQ(firstRed(left, 505, 300), 400);
    EXPECT_EQ(firstRed(right, 505, 300), 400);
    // Infinitely near is as near as depth goes.
    EXPECT_EQ(firstRed(left, 525, 300), 411);
}

TEST_F(StereoShiftTest, FramesConvertedAtOnceKeepTheirOwnInputs) {
    setOption(AI3DOption::enhanced);
    const cv::Mat frameA = depthtest::patternFrame(640, 360);
    const cv::Mat frameB = frameA.clone();
    cv::Mat depthA(360, 640, CV_32F), depthB(360, 640, CV_32F);
    for (int x = 0; x < 640; ++x) {
        depthA.col(x).setTo(static_cast<float>(x) / 639.0f);
        depthB.col(x).setTo(1.0f - static_cast<float>(x) / 639.0f);
    }
    // Expected outputs come from single-threaded runs, and the assert below checks that they
    // differ, so outputs swapped between threads would be caught.
    const auto expectedA = createStereoImage(frameA, depthA);
    const auto expectedB = createStereoImage(frameB, depthB);
    ASSERT_GT(cv::norm(expectedA.first, expectedB.first, cv::NORM_INF), 0.0);

    // Both threads run 20 conversions at once, each with its own inputs, and any output that
    // differs from its expected image is counted.
    std::atomic<int> mismatches{0};
    auto convert = [&](const cv::Mat& frame, const cv::Mat& depth, const std::pair<cv::Mat, cv::Mat>& expected) {
        for (int i = 0; i < 20; ++i) {
            auto [left, right] = createStereoImage(frame, depth);
            if (cv::norm(left, expected.first, cv::NORM_INF) != 0.0) ++mismatches;
            if (cv::norm(right, expected.second, cv::NORM_INF) != 0.0) ++mismatches;
        }
    };
    std::thread a(convert, std::cref(frameA), std::cref(depthA), std::cref(expectedA));
    std::thread b(convert, std::cref(frameB), std::cref(depthB), std::cref(expectedB));
    a.join();
    b.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(StereoShiftTest, TheFilterNeedsBothImages) {
    CIStereoShiftMetalFilter filter;
    // With no inputs the filter gives nothing, and a frame without depth still gives nothing.
    EXPECT_FALSE(filter.outputImage().has_value());
    filter.inputImage = depthtest::patternFrame(64, 36);
    EXPECT_FALSE(filter.outputImage().has_value());
    filter.inputDepthImage = cv::Mat(36, 64, CV_32F, cv::Scalar(1.0f));
    // With its numbers unset the strength ratio is 0: nothing moves.
    auto output = filter.outputImage();
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(cv::norm(*output, *filter.inputImage, cv::NORM_INF), 0.0);
}

}  // namespace
