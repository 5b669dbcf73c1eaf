/*
 * Checks the full-screen detector, whose frame counter and reference colour are static and are
 * reset before each test. The detector reads the first pixel of each BGRA frame and takes a
 * reference colour on the 100th frame. After that, every 30th frame compares red and green against
 * the reference and sets the shared preferences' isFullScreen flag.
 */
#include <gtest/gtest.h>

#include "DepthTestSupport.h"
#include "depth/QXFullscreenTools.h"
#include "services/QXPreferences.h"

namespace {

class QXFullscreenToolsTest : public depthtest::DepthTest {
protected:
    // State lives in static members, so each test starts from reset to keep counts and colours
    // from leaking across tests.
    QXFullscreenToolsTest() { QXFullscreenTools::reset(); }
    // Only pixel (0,0) differs from the dull background, so any change the detector sees comes
    // from that corner.
    static cv::Mat frame(cv::Vec4b corner) {
        cv::Mat m(4, 4, CV_8UC4, cv::Scalar(9, 9, 9, 255));
        m.at<cv::Vec4b>(0, 0) = corner;
        return m;
    }
    void feed(const cv::Mat& m, int frames) {
        for (int i = 0; i < frames; ++i) QXFullscreenTools::checkFullScreen(m);
    }
    const cv::Vec4b grey{128, 128, 128, 255};  // blue, green, red, alpha
};

TEST_F(QXFullscreenToolsTest, TheHundredthFrameGivesTheReferenceAndEveryThirtiethIsCompared) {
    auto preferences = QXPreferences::shared();
    feed(frame(grey), 99);
    EXPECT_FALSE(QXFullscreenTools::referenceColor().has_value());
    feed(frame(grey), 1);
    ASSERT_TRUE(QXFullscreenTools::referenceColor().has_value());
    // 128 of 255 becomes the fraction 0.50196..., and the counter restarts at zero once the
    // reference is taken.
    EXPECT_DOUBLE_EQ(QXFullscreenTools::referenceColor()->red, 128.0 / 255.0);
    EXPECT_EQ(QXFullscreenTools::frameCounter(), 0);

    const cv::Vec4b redder{128, 128, 140, 255};
    // The 29th frame after the reference is not yet compared; the 30th is, and red 140 against 128
    // counts as a change.
    feed(frame(redder), 29);
    EXPECT_FALSE(preferences->isFullScreen);
    feed(frame(redder), 1);
    EXPECT_TRUE(preferences->isFullScreen);

    const cv::Vec4b bluer{200, 128, 128, 255};
    feed(frame(bluer), 30);
    EXPECT_FALSE(preferences->isFullScreen) << "only red and green are compared";
    EXPECT_DOUBLE_EQ(QXFullscreenTools::referenceColor()->red, 128.0 / 255.0) << "the reference is kept";

    // Two comparisons ran, one for red and one for blue. The second line prints the reference
    // grey, then the bluer frame, as red, green, blue, alpha fractions, with 200/255 giving 0.784.
    const auto lines = logged(platform::LogType::Info);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "[0.5019607843137255, 0.5019607843137255, 0.5019607843137255, 1.0] "
                        "[0.5019607843137255, 0.5019607843137255, 0.7843137254901961, 1.0]");
}

TEST_F(QXFullscreenToolsTest, AFrameOfAnotherFormatGivesNoColour) {
    testing::internal::CaptureStdout();
    // A three-channel frame prints the captured message and yields no colour, so the 100th frame
    // sets no reference.
    feed(cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(7)), 100);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "不支持的像素格式\n");
    EXPECT_FALSE(QXFullscreenTools::referenceColor().has_value());
    // The reference is tried again 100 frames later.
    feed(frame(grey), 100);
    EXPECT_TRUE(QXFullscreenTools::referenceColor().has_value());
    EXPECT_FALSE(QXFullscreenTools::firstPixelColor(cv::Mat()).has_value());
}

TEST_F(QXFullscreenToolsTest, MissingColoursCountAsZeros) {
    // A missing colour compares as zeros. Red 0.004 off still matches while green 0.005 off does
    // not, and blue and alpha are ignored.
    EXPECT_TRUE(QXFullscreenTools::isSameColor(std::nullopt, QXColor{0.004, 0.0, 1.0, 1.0}));
    EXPECT_FALSE(QXFullscreenTools::isSameColor(std::nullopt, QXColor{0.0, 0.005, 0.0, 0.0}));
}

}  // namespace
