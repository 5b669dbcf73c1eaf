#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "depth/FrameBufferPool.h"

namespace {

// An image of that size whose memory comes from the given pool.
cv::Mat frameFrom(FrameBufferPool& pool, cv::Size size, int type = CV_8UC4) {
    cv::Mat image;
    image.allocator = pool.allocator();
    image.create(size, type);
    return image;
}

// 640x360 BGRA is 921,600 bytes: 225 pages, a frame-sized block.
const cv::Size kFrame(640, 360);
constexpr std::size_t kFrameBytes = 640 * 360 * 4;

TEST(FrameBufferPoolTest, ADroppedFrameLendsItsMemoryToTheNextOfItsSize) {
    FrameBufferPool pool;
    pool.sizeForFrame(kFrame);
    cv::Mat first = frameFrom(pool, kFrame);
    const uchar* memory = first.data;
    first.setTo(cv::Scalar(1, 2, 3, 4));
    cv::Mat view = first;  // a second reference keeps the buffer in use
    first.release();
    cv::Mat second = frameFrom(pool, kFrame);
    EXPECT_NE(second.data, memory) << "still held by the view";
    EXPECT_EQ(view.at<cv::Vec4b>(10, 10), cv::Vec4b(1, 2, 3, 4));
    view.release();
    cv::Mat third = frameFrom(pool, kFrame);
    EXPECT_EQ(third.data, memory);
    cv::Mat other = frameFrom(pool, cv::Size(640, 180), CV_32F);
    EXPECT_NE(other.data, memory) << "a buffer is lent only to an image of its size";
    EXPECT_EQ(pool.statistics().mapped, 3u);
}

TEST(FrameBufferPoolTest, SparesStayWithinTheBudgetSizedFromTheFrames) {
    FrameBufferPool pool;
    EXPECT_EQ(pool.statistics().budgetBytes, 0u);
    {
        // No frames being converted: a dropped frame goes straight back.
        cv::Mat frame = frameFrom(pool, kFrame);
    }
    EXPECT_EQ(pool.statistics().spareBytes, 0u);
    EXPECT_EQ(pool.statistics().unmapped, 1u);

    pool.sizeForFrame(kFrame);
    const std::size_t budget = pool.statistics().budgetBytes;
    EXPECT_GE(budget, FrameBufferPool::kSpareFrames * kFrameBytes);
    EXPECT_LT(budget, (FrameBufferPool::kSpareFrames + 1) * kFrameBytes);

    // Twice as many frames as the budget holds come back at once.
    std::vector<cv::Mat> frames;
    for (std::size_t i = 0; i < 2 * FrameBufferPool::kSpareFrames; ++i) frames.push_back(frameFrom(pool, kFrame));
    const auto held = pool.statistics();
    EXPECT_EQ(held.sizes.size(), 1u);
    EXPECT_EQ(held.sizes.begin()->second.inUse, 2 * FrameBufferPool::kSpareFrames);
    EXPECT_EQ(held.inUseBytes, held.sizes.begin()->first * 2 * FrameBufferPool::kSpareFrames);
    frames.clear();
    const auto after = pool.statistics();
    EXPECT_EQ(after.inUseBytes, 0u);
    EXPECT_LE(after.spareBytes, budget);
    EXPECT_EQ(after.sizes.begin()->second.spare, FrameBufferPool::kSpareFrames);
    EXPECT_EQ(after.unmapped, 1 + FrameBufferPool::kSpareFrames);

    // A smaller display: the spares shrink to its budget at once.
    pool.sizeForFrame(cv::Size(320, 180));
    EXPECT_LE(pool.statistics().spareBytes, pool.statistics().budgetBytes);
}

TEST(FrameBufferPoolTest, StoppingTheConversionGivesEverySpareBack) {
    FrameBufferPool pool;
    pool.sizeForFrame(kFrame);
    cv::Mat kept = frameFrom(pool, kFrame);
    {
        cv::Mat a = frameFrom(pool, kFrame);
        cv::Mat b = frameFrom(pool, cv::Size(320, 360));
    }
    EXPECT_EQ(pool.statistics().sizes.size(), 2u);
    EXPECT_GT(pool.statistics().spareBytes, 0u);
    pool.releaseSpares();
    auto stats = pool.statistics();
    EXPECT_EQ(stats.spareBytes, 0u);
    EXPECT_EQ(stats.budgetBytes, 0u);
    EXPECT_EQ(stats.unmapped, 2u);
    ASSERT_EQ(stats.sizes.size(), 1u) << "only the frame still in use is left";
    EXPECT_EQ(stats.sizes.begin()->second.inUse, 1u);
    // A frame in use outlives the stop and goes back to the system when dropped.
    kept.setTo(cv::Scalar::all(9));
    kept.release();
    stats = pool.statistics();
    EXPECT_EQ(stats.inUseBytes, 0u);
    EXPECT_EQ(stats.unmapped, 3u);
    EXPECT_TRUE(stats.sizes.empty());
}

TEST(FrameBufferPoolTest, SmallImagesAndImagesOverOwnMemoryStayOutOfThePool) {
    FrameBufferPool pool;
    pool.sizeForFrame(kFrame);
    cv::Mat small = frameFrom(pool, cv::Size(64, 36));
    std::vector<uchar> own(kFrameBytes);
    cv::Mat wrapped(kFrame, CV_8UC4, own.data());
    cv::Mat copy;
    copy.allocator = pool.allocator();
    wrapped.copyTo(copy);  // a frame-sized copy does come from the pool
    auto stats = pool.statistics();
    EXPECT_EQ(stats.mapped, 1u);
    EXPECT_EQ(stats.inUseBytes, stats.sizes.begin()->first);
    small.release();
    copy.release();
    EXPECT_EQ(pool.statistics().inUseBytes, 0u);
}

// Installed as OpenCV's default, the pool lends its memory to images that
// code outside ours makes (a resize's output, a network's blob).
TEST(FrameBufferPoolTest, AsTheDefaultAllocatorItTakesOpenCVsOwnFrames) {
    cv::MatAllocator* previous = cv::Mat::getDefaultAllocator();
    FrameBufferPool pool;
    pool.sizeForFrame(cv::Size(1280, 720));
    cv::Mat::setDefaultAllocator(pool.allocator());
    {
        cv::Mat source(kFrame, CV_8UC4, cv::Scalar(5, 6, 7, 8));
        cv::Mat larger;
        cv::resize(source, larger, cv::Size(1280, 720));
        EXPECT_EQ(pool.statistics().sizes.size(), 2u);
        EXPECT_EQ(larger.at<cv::Vec4b>(700, 1200), cv::Vec4b(5, 6, 7, 8));
    }
    cv::Mat::setDefaultAllocator(previous);
    EXPECT_EQ(pool.statistics().inUseBytes, 0u);
    EXPECT_EQ(pool.statistics().sizes.size(), 2u) << "both kept as spares";
}

// Frames are made on some threads and dropped on others, as the conversion's
// workers do; every block comes back to the one pool, none is lent twice at
// once, and the spares stay within the budget.
TEST(FrameBufferPoolThreads, FramesDroppedOnOtherThreadsComeBackToThePool) {
    FrameBufferPool pool;
    pool.sizeForFrame(kFrame);
    constexpr int kMakers = 4;
    constexpr int kDroppers = 3;
    constexpr int kFramesPerMaker = 150;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::pair<cv::Mat, int>> handed;
    int makersLeft = kMakers;
    std::atomic<int> corrupted{0};
    std::atomic<int> dropped{0};

    std::vector<std::thread> threads;
    for (int m = 0; m < kMakers; ++m) {
        threads.emplace_back([&, m] {
            for (int i = 0; i < kFramesPerMaker; ++i) {
                // Three sizes, as the eyes, the depth and a crop are.
                const cv::Size size(kFrame.width, kFrame.height - 60 * (i % 3));
                cv::Mat frame = frameFrom(pool, size);
                const int mark = m * kFramesPerMaker + i;
                frame.setTo(cv::Scalar::all(mark % 251));
                std::lock_guard lock(mutex);
                handed.emplace_back(std::move(frame), mark);
                ready.notify_one();
            }
            std::lock_guard lock(mutex);
            --makersLeft;
            ready.notify_all();
        });
    }
    for (int d = 0; d < kDroppers; ++d) {
        threads.emplace_back([&] {
            for (;;) {
                std::pair<cv::Mat, int> item;
                {
                    std::unique_lock lock(mutex);
                    ready.wait(lock, [&] { return !handed.empty() || makersLeft == 0; });
                    if (handed.empty()) return;
                    item = std::move(handed.front());
                    handed.pop_front();
                }
                // Nobody else wrote into the block while it was lent out.
                const auto value = static_cast<uchar>(item.second % 251);
                const cv::Mat& frame = item.first;
                if (frame.at<cv::Vec4b>(0, 0)[0] != value || frame.at<cv::Vec4b>(frame.rows - 1, frame.cols - 1)[3] != value)
                    ++corrupted;
                item.first.release();
                ++dropped;
            }
        });
    }
    for (auto& t : threads) t.join();

    EXPECT_EQ(corrupted.load(), 0);
    EXPECT_EQ(dropped.load(), kMakers * kFramesPerMaker);
    const auto stats = pool.statistics();
    EXPECT_EQ(stats.inUseBytes, 0u);
    EXPECT_LE(stats.spareBytes, stats.budgetBytes);
    std::size_t spares = 0;
    for (const auto& entry : stats.sizes) spares += entry.second.spare;
    EXPECT_EQ(stats.mapped - stats.unmapped, spares) << "every block mapped is either a spare or given back";
    EXPECT_LT(stats.mapped, static_cast<std::size_t>(kMakers * kFramesPerMaker)) << "blocks were reused";
    pool.releaseSpares();
    EXPECT_EQ(pool.statistics().mapped, pool.statistics().unmapped);
}

}  // namespace
