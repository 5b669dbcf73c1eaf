/*
 * Drives BlackEdgeChecker through its public calls to pin down how it measures a black bar at the
 * bottom of frames and when it reports one. Frames built by barFrame go through check, which
 * counts every call but reads pixels only on some of them. Each test then inspects the stored
 * history, the counts per height and the reported height. The cases cover the sampling cadence,
 * the six-measurement threshold, the row-counting rule, tie breaking, halving a full history,
 * disabling and counter wrap.
 */
#include <gtest/gtest.h>

#include "DepthTestSupport.h"
#include "depth/BlackEdgeChecker.h"

namespace {

class BlackEdgeCheckerTest : public depthtest::DepthTest {
protected:
    // A narrow frame with bright content and a black bar of that many rows at
    // the bottom.
    static cv::Mat barFrame(int bar, int height = 1080, int width = 16) {
        cv::Mat frame(height, width, CV_8UC4, cv::Scalar(200, 180, 160, 255));
        if (bar > 0) frame.rowRange(height - bar, height).setTo(cv::Scalar(0, 0, 0, 255));
        return frame;
    }
    // One measurement: the checker reads pixels on every tenth call.
    void measure(const cv::Mat& frame) {
        // Starting from a counter that ends in 0, the ten calls include exactly one measuring
        // call, so each measure adds exactly one height.
        for (int i = 0; i < 10; ++i) checker.check(frame);
    }
    BlackEdgeChecker checker;
};

TEST_F(BlackEdgeCheckerTest, ReportsABarAfterTheSixthMeasurement) {
    const cv::Mat frame = barFrame(140);
    // Calls 1, 11, 21, 31 and 41 measure, so 50 calls leave five heights, one short of the six
    // needed before anything is reported.
    for (int call = 1; call <= 50; ++call) checker.check(frame);
    EXPECT_EQ(checker.heights().size(), 5u);
    EXPECT_EQ(checker.reportedHeight(), 0);
    checker.check(frame);  // the 51st call makes the 6th measurement
    EXPECT_EQ(checker.heights(), std::vector<std::int64_t>(6, 140));
    EXPECT_EQ(checker.reportedHeight(), 140);
    EXPECT_EQ(checker.counter(), 51);
}

TEST_F(BlackEdgeCheckerTest, CountsEveryBlackRowOfTheBottomQuarter) {
    struct Case {
        const char* name;
        cv::Mat frame;
        std::int64_t rows;
    };
    // In a 400-row frame the bottom quarter is rows 300 to 399: the bar gives 30 rows (370 to 399)
    // and rows 310, 320 and 330 add 3, for 33.
    cv::Mat scattered = barFrame(30, 400);
    for (int y : {310, 320, 330, 5}) scattered.row(y).setTo(cv::Scalar(0, 0, 0, 255));  // row 5 is above the quarter
    cv::Mat nearlyBlack = barFrame(0, 400);
    // Rows 380 to 399 all read 3, but rows 390 to 399 carry a 4 in one column, so only rows 380 to
    // 389 count: every colour channel of every pixel must be at most 3.
    nearlyBlack.rowRange(380, 400).setTo(cv::Scalar(3, 3, 3, 255));
    nearlyBlack.rowRange(390, 400).colRange(4, 5).setTo(cv::Scalar(3, 4, 3, 255));
    cv::Mat tall = barFrame(0, 400);
    // All 400 rows are black, but only the 100 rows of the bottom quarter are counted.
    tall.rowRange(0, 400).setTo(cv::Scalar(0, 0, 0, 255));
    const Case cases[] = {
        {"a bar", barFrame(140), 140},
        {"scattered rows with the bar", scattered, 33},
        {"channels of 3 are black, one channel of 4 is not", nearlyBlack, 10},
        {"only the bottom quarter counts", tall, 100},
        {"no bar", barFrame(0), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checker.countBlackRows(c.frame), c.rows);
    }
    // An empty matrix and a single-channel matrix give no count at all, not zero.
    EXPECT_FALSE(checker.countBlackRows(cv::Mat()).has_value());
    EXPECT_FALSE(checker.countBlackRows(cv::Mat(400, 16, CV_8UC1, cv::Scalar(0))).has_value());
}

struct SequenceCase {
    const char* name;
    std::vector<int> heights;  // one measured bar height per measurement
    std::int64_t theMaxHeight;
    std::int64_t reported;
};

TEST_F(BlackEdgeCheckerTest, MeasuredSequencesGiveTheMostFrequentHeight) {
    // In the tie case 50 and 60 are each measured three times and 50 wins, matching
    // mostFrequentHeight keeping the first key met. A height of 20 still becomes theMaxHeight, but
    // only heights above 20 are reported.
    const SequenceCase cases[] = {
        {"five measurements are not enough", {140, 140, 140, 140, 140}, 0, 0},
        {"the sixth reports", {140, 140, 140, 140, 140, 140}, 140, 140},
        {"the larger count wins", {50, 50, 60, 60, 60, 50, 50}, 50, 50},
        {"a tie goes to the smaller height", {50, 50, 60, 60, 60, 50}, 50, 50},
        {"20 rows are not reported", {20, 20, 20, 20, 20, 20}, 20, 0},
        {"21 rows are", {21, 21, 21, 21, 21, 21}, 21, 21},
        {"no bar", {0, 0, 0, 0, 0, 0, 0}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh checker per case keeps counts and history from earlier cases out.
        BlackEdgeChecker fresh;
        for (int h : c.heights)
            for (int i = 0; i < 10; ++i) fresh.check(barFrame(h));
        EXPECT_EQ(fresh.heights().size(), c.heights.size());
        EXPECT_EQ(fresh.theMaxHeight(), c.theMaxHeight);
        EXPECT_EQ(fresh.reportedHeight(), c.reported);
    }
}

TEST_F(BlackEdgeCheckerTest, AFullHistoryIsHalvedAndLoggedOnce) {
    // 1280 calls give 128 measurements: 64 of height 30, then measurements 65 to 128 alternating
    // 41 for odd i and 40 for even i, which fills the history exactly.
    for (int i = 1; i <= 128; ++i) measure(barFrame(i <= 64 ? 30 : 40 + (i % 2)));
    EXPECT_EQ(checker.heights().size(), 128u);
    EXPECT_TRUE(logged(platform::LogType::Debug).empty());
    // The 129th measurement overflows the history: the older 64, all the 30s, are dropped, the
    // newer 64 kept and 50 appended, giving 65 entries, and one debug line lists the rebuilt
    // counts.
    checker.check(barFrame(50));  // the 129th measurement
    const auto heights = checker.heights();
    ASSERT_EQ(heights.size(), 65u);
    EXPECT_EQ(heights.front(), 41);  // measurement 65
    EXPECT_EQ(heights.back(), 50);
    const std::map<std::int64_t, std::int64_t> expected = {{40, 32}, {41, 32}, {50, 1}};
    EXPECT_EQ(checker.heightsMap(), expected);
    EXPECT_EQ(logged(platform::LogType::Debug),
              std::vector<std::string>{"Half reduced BlackEdgeChecker heights map is [(40, 32), (41, 32), (50, 1)]"});
    // 40 and 41 both count 32; the smaller key, met first in the map, wins.
    EXPECT_EQ(checker.theMaxHeight(), 40);
}

TEST_F(BlackEdgeCheckerTest, DisablingClearsAndIgnoresFrames) {
    for (int i = 0; i < 6; ++i) measure(barFrame(140));
    ASSERT_EQ(checker.reportedHeight(), 140);
    // Disabling empties the history and zeroes the reported height at once.
    checker.disable();
    EXPECT_EQ(checker.reportedHeight(), 0);
    EXPECT_TRUE(checker.heights().empty());
    const auto counter = checker.counter();
    measure(barFrame(140));
    EXPECT_EQ(checker.counter(), counter) << "a disabled checker does not even count";
    EXPECT_TRUE(checker.heights().empty());

    checker.enable();
    EXPECT_TRUE(checker.isEnabled());
    // The history restarts empty after re-enabling, so five measurements stay below the six
    // needed.
    for (int i = 0; i < 5; ++i) measure(barFrame(140));
    EXPECT_EQ(checker.reportedHeight(), 0) << "fewer than 6 measurements since the clear";
    checker.enable();  // already enabled: nothing is cleared
    EXPECT_EQ(checker.heights().size(), 5u);
}

TEST_F(BlackEdgeCheckerTest, AnUnreadableFrameStillCounts) {
    // Call 1 is a measuring call, but the empty frame yields no count, so the counter moves while
    // no height is stored.
    checker.check(cv::Mat());
    EXPECT_EQ(checker.counter(), 1);
    EXPECT_TRUE(checker.heights().empty());
}

TEST_F(BlackEdgeCheckerTest, TheCounterWrapsAfter108000) {
    const cv::Mat frame = barFrame(0, 8, 4);
    // A tiny 8 by 4 frame keeps the 108000 calls cheap; the counter reaches 108000 and the next
    // call sets it to 0 instead of 108001.
    for (int i = 0; i < 108000; ++i) checker.check(frame);
    EXPECT_EQ(checker.counter(), 108000);
    checker.check(frame);
    EXPECT_EQ(checker.counter(), 0);
}

TEST(BlackEdgeCheckerMostFrequentTest, TiesGoToTheFirstHeightMet) {
    // An empty map has no answer; on equal counts the first entry in ascending key order is kept,
    // so 50 beats 60 at 3 each.
    EXPECT_EQ(BlackEdgeChecker::mostFrequentHeight({}), std::nullopt);
    EXPECT_EQ(BlackEdgeChecker::mostFrequentHeight({{50, 4}, {60, 3}}), 50);
    EXPECT_EQ(BlackEdgeChecker::mostFrequentHeight({{50, 3}, {60, 3}}), 50);
    EXPECT_EQ(BlackEdgeChecker::mostFrequentHeight({{50, 3}, {60, 4}}), 60);
}

}  // namespace
