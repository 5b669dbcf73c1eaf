#include <gtest/gtest.h>

#include <vector>

#include "depth/FrameBufferPool.h"

namespace {

TEST(FrameBufferPoolTest, ADroppedFrameLendsItsMemoryToTheNext) {
    cv::Mat first = makeFrameBuffer(cv::Size(640, 360), CV_8UC4);
    const uchar* memory = first.data;
    first.setTo(cv::Scalar(1, 2, 3, 4));
    cv::Mat view = first;  // a second reference keeps the buffer in use
    first.release();
    cv::Mat second = makeFrameBuffer(cv::Size(640, 360), CV_8UC4);
    EXPECT_NE(second.data, memory) << "still held by the view";
    EXPECT_EQ(view.at<cv::Vec4b>(10, 10), cv::Vec4b(1, 2, 3, 4));
    view.release();
    cv::Mat third = makeFrameBuffer(cv::Size(640, 360), CV_8UC4);
    EXPECT_EQ(third.data, memory);
    cv::Mat other = makeFrameBuffer(cv::Size(64, 36), CV_32F);
    EXPECT_NE(other.data, memory) << "a buffer is lent only to an image of its size";
}

TEST(FrameBufferPoolTest, ManyDroppedFramesKeepOnlyAFewSpares) {
    std::vector<cv::Mat> frames;
    for (int i = 0; i < 20; ++i) frames.push_back(makeFrameBuffer(cv::Size(32 + i, 8), CV_8UC4));
    frames.clear();  // twenty buffers back at once: the pool keeps a few, frees the rest
    cv::Mat again = makeFrameBuffer(cv::Size(32 + 19, 8), CV_8UC4);
    again.setTo(cv::Scalar::all(7));
    EXPECT_EQ(again.at<cv::Vec4b>(7, 50), cv::Vec4b(7, 7, 7, 7));
}

}  // namespace
