#include <gtest/gtest.h>

#include <limits>

#include "DepthTestSupport.h"
#include "depth/PixelBufferOperations.h"

namespace {

using depthtest::DepthTest;

class EqualizeHistogramTest : public DepthTest {};

TEST_F(EqualizeHistogramTest, SpreadsTheValuesOverTheRange) {
    // Four values, each a quarter of the pixels, all squeezed near 0.3.
    cv::Mat values(42, 74, CV_32F);
    for (int y = 0; y < 42; ++y)
        for (int x = 0; x < 74; ++x) values.at<float>(y, x) = 0.30f + 0.01f * static_cast<float>(x % 4);
    auto equalized = equalizeHistogram(depthtest::halfBuffer(values));
    ASSERT_TRUE(equalized.has_value());
    ASSERT_EQ(equalized->type(), CV_16FC1);
    cv::Mat out;
    equalized->convertTo(out, CV_32F);
    // A value becomes 0.1 + 0.9 x the share of values at or below it.
    const float shares[4] = {19.0f * 42 / 3108, 38.0f * 42 / 3108, 56.0f * 42 / 3108, 1.0f};
    for (int x = 0; x < 4; ++x) EXPECT_NEAR(out.at<float>(5, x), 0.1f + 0.9f * shares[x], 1e-3f) << x;
    EXPECT_TRUE(logged(platform::LogType::Error).empty());
}

TEST_F(EqualizeHistogramTest, ValuesThatAreNotNumbersAreLeftOut) {
    cv::Mat values(42, 74, CV_32F, cv::Scalar(0.5f));
    values.colRange(0, 37).setTo(0.2f);
    values.at<float>(0, 0) = std::numeric_limits<float>::quiet_NaN();
    values.at<float>(0, 1) = std::numeric_limits<float>::infinity();
    auto equalized = equalizeHistogram(depthtest::halfBuffer(values));
    ASSERT_TRUE(equalized.has_value());
    cv::Mat out;
    equalized->convertTo(out, CV_32F);
    EXPECT_TRUE(std::isnan(out.at<float>(0, 0)));
    EXPECT_TRUE(std::isinf(out.at<float>(0, 1)));
    // Half of the counted values are 0.2, the NaN and the infinity not among them.
    EXPECT_NEAR(out.at<float>(5, 0), 0.1f + 0.9f * (37.0f * 42 - 2) / (74.0f * 42 - 2), 1e-3f);
    EXPECT_NEAR(out.at<float>(5, 60), 1.0f, 1e-3f);
}

TEST_F(EqualizeHistogramTest, EveryCallWritesTheSameBuffer) {
    auto first = equalizeHistogram(depthtest::halfBuffer(cv::Mat(42, 74, CV_32F, cv::Scalar(0.5f))));
    ASSERT_TRUE(first.has_value());
    const uchar* memory = first->data;
    cv::Mat ramp(42, 74, CV_32F);
    for (int x = 0; x < 74; ++x) ramp.col(x).setTo(static_cast<float>(x) / 73.0f);
    auto second = equalizeHistogram(depthtest::halfBuffer(ramp));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->data, memory);
    // The first result now holds the second's values.
    EXPECT_EQ(cv::norm(*first, *second, cv::NORM_INF), 0.0);
    cv::Mat out;
    first->convertTo(out, CV_32F);
    EXPECT_LT(out.at<float>(0, 0), out.at<float>(0, 73));
}

TEST_F(EqualizeHistogramTest, ASourceOfAnotherSizeGetsABufferOfItsSize) {
    ASSERT_TRUE(equalizeHistogram(depthtest::halfBuffer(cv::Mat(42, 74, CV_32F, cv::Scalar(0.5f)))));
    auto other = equalizeHistogram(depthtest::halfBuffer(cv::Mat(10, 20, CV_32F, cv::Scalar(0.5f))));
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->size(), cv::Size(20, 10));
}

TEST_F(EqualizeHistogramTest, OtherFormatsAreRefused) {
    EXPECT_FALSE(equalizeHistogram(cv::Mat(42, 74, CV_8UC4, cv::Scalar::all(9))).has_value());
    EXPECT_FALSE(equalizeHistogram(cv::Mat(42, 74, CV_32F, cv::Scalar(0.5f))).has_value());
    EXPECT_FALSE(equalizeHistogram(cv::Mat()).has_value());
    const std::vector<std::string> expected = {
        "[AILogger] - PixelBuffer 格式必须为 kCVPixelFormatType_OneComponent16Half",
        "[AILogger] - PixelBuffer 格式必须为 kCVPixelFormatType_OneComponent16Half",
        "[AILogger] - PixelBuffer 格式必须为 kCVPixelFormatType_OneComponent16Half",
    };
    EXPECT_EQ(logged(platform::LogType::Error), expected);
    // The lock is free again after every refusal.
    std::unique_lock lock(histogramLock(), std::try_to_lock);
    EXPECT_TRUE(lock.owns_lock());
}

TEST_F(EqualizeHistogramTest, AnEmptyHalfBufferHasNoBaseAddress) {
    EXPECT_FALSE(equalizeHistogram(cv::Mat(0, 0, CV_16FC1)).has_value());
    EXPECT_EQ(logged(platform::LogType::Error),
              std::vector<std::string>{"[AILogger] - 无法获取 PixelBuffer 的基地址"});
}

struct CropCase {
    const char* name;
    int height;
    std::int64_t inset, extraTop;
    int rows;      // -1: no buffer
    int firstRow;  // the source row the result starts with
};

TEST(CropPixelBufferTest, RemovesRowsAtTheTopAndTheBottom) {
    const CropCase cases[] = {
        {"nothing to remove", 1080, 0, 0, 1080, 0},
        {"black bars", 1080, 10, 37, 1023, 47},
        {"only the extra top rows", 1080, 0, 37, 1043, 37},
        {"negative numbers count as 0", 1080, -5, -37, 1080, 0},
        {"one row left", 100, 33, 33, 1, 66},
        {"more than the frame", 100, 40, 37, -1, 0},
        {"far more than the frame", 100, std::numeric_limits<std::int64_t>::max(), 37, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat frame(c.height, 8, CV_8UC4);
        for (int y = 0; y < c.height; ++y) frame.row(y).setTo(cv::Scalar(y % 256, y / 256, 0, 255));
        auto cropped = cropPixelBuffer(frame, c.inset, c.extraTop);
        // The same rule without the copy, as the frame player reads its crop.
        const auto rows = cropRows(c.height, c.inset, c.extraTop);
        if (c.rows < 0) {
            EXPECT_FALSE(cropped.has_value());
            EXPECT_FALSE(rows.has_value());
            continue;
        }
        ASSERT_TRUE(cropped.has_value());
        ASSERT_TRUE(rows.has_value());
        EXPECT_EQ(*rows, cv::Range(c.firstRow, c.firstRow + c.rows));
        EXPECT_EQ(cropped->rows, c.rows);
        EXPECT_EQ(cropped->cols, 8);
        EXPECT_EQ(cropped->type(), CV_8UC4);
        EXPECT_EQ(cv::norm(*cropped, frame.rowRange(c.firstRow, c.firstRow + c.rows), cv::NORM_INF), 0.0);
        EXPECT_NE(cropped->data, frame.data + frame.step * c.firstRow) << "a copy, not a view";
    }
}

TEST(CropPixelBufferTest, CopiesPixelsOfAnySize) {
    cv::Mat depth(20, 5, CV_16FC1);
    for (int y = 0; y < 20; ++y) depth.row(y).setTo(static_cast<float>(y));
    auto cropped = cropPixelBuffer(depth, 2, 3);
    ASSERT_TRUE(cropped.has_value());
    ASSERT_EQ(cropped->rows, 13);
    EXPECT_EQ(cv::norm(*cropped, depth.rowRange(5, 18), cv::NORM_INF), 0.0);
}

}  // namespace
