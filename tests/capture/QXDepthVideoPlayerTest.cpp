/*
 * Tests the depth frame player against the capture fixture's simulated views, depth network and
 * clock. Each test makes a player, feeds it pixel buffers through renderFrame and advances the
 * clock. It then reads what the last recording view received, how many predictions the network
 * made, and the player's remembered buffer and letterbox crop heights. PlayerTest adds the glasses
 * and selects game mode before any player exists, and makePlayer drains so that queued loading
 * work has run before the first frame. The rule that fits a frame to an eye is checked on its own,
 * without a player.
 */
#include <gtest/gtest.h>

#include "CaptureFixture.h"
#include "capture/QXDepthVideoPlayer.h"
#include "depth/MLDepthModelManager.h"
#include "display/QXMouseManager.h"
#include "services/QXPreferences.h"

namespace {

using capturetest::CaptureTest;

// A captured buffer of its own surface, filled with a picture that has
// black bars of the given height above and below it.
platform::PixelBufferRef makeBuffer(int width, int height, int bar = 0) {
    auto pixels = std::make_shared<platform::CapturePixelBuffer>();
    pixels->surface = std::make_shared<platform::CaptureSurface>();
    pixels->surface->pixels = cv::Mat(height, width, CV_8UC4);
    // The scene is drawn over the whole surface first, so the bars painted below overwrite its top
    // and bottom rows and the middle keeps the scene.
    platform::CaptureServiceSim::drawScene(pixels->surface->pixels, 7, 0);
    if (bar > 0) {
        // Opaque black in a four-channel buffer. For height 1080 and bar 45, rows 0 to 44 and rows
        // 1035 to 1079 are painted, and the two ranges have the same height.
        pixels->surface->pixels.rowRange(0, bar).setTo(cv::Scalar(0, 0, 0, 255));
        pixels->surface->pixels.rowRange(height - bar, height).setTo(cv::Scalar(0, 0, 0, 255));
    }
    // An OpenCV Mat assignment shares the pixel data, so the image the player reads is the
    // surface's own pixels and not a copy.
    pixels->image = pixels->surface->pixels;
    return pixels;
}

class PlayerTest : public CaptureTest {
protected:
    PlayerTest() {
        addGlasses();
        // Game mode is selected here so that every player made by default never measures letterbox
        // bars. Movie-mode tests switch the mode before calling makePlayer, because the player
        // reads it as frames come in.
        QXPreferences::shared()->setAi3DMode(AI3DMode::game);
    }

    std::shared_ptr<QXDepthVideoPlayer> makePlayer() {
        auto player = QXDepthVideoPlayer::make(*views);
        // The shared model manager is touched before the drain, so that its queued work runs
        // within that drain rather than during the first render.
        MLDepthModelManager::shared();
        drain();  // the network loads
        return player;
    }

    // Renders one buffer and runs the clock until the frame is done.
    bool render(const std::shared_ptr<QXDepthVideoPlayer>& player, const platform::PixelBufferRef& buffer,
                double seconds = 0.02) {
        bool done = false;
        // The completion lambda captures a stack variable by reference. The test therefore depends
        // on the completion running within the advance below, before this function returns.
        player->renderFrame(buffer, [&] { done = true; });
        advance(seconds);
        return done;
    }

    // Each player made adds a view, so the last view belongs to the most recently made player.
    std::shared_ptr<capturetest::RecordingView> view() { return views->views.back(); }
};

TEST_F(PlayerTest, AFrameBecomesAPairOnTheViewAndIsRemembered) {
    auto player = makePlayer();
    auto buffer = makeBuffer(320, 180);
    ASSERT_TRUE(render(player, buffer));
    ASSERT_EQ(view()->pairs, 1);
    ASSERT_TRUE(view()->left && view()->right);
    EXPECT_EQ(view()->left->size(), cv::Size(320, 180));
    EXPECT_EQ(view()->right->size(), cv::Size(320, 180));
    EXPECT_EQ(view()->orientation, 1u);
    // The player remembers the very buffer object it rendered, compared here by pointer.
    EXPECT_EQ(player->lastRenderedPixelBuffer(), buffer);
    // The two eyes see the scene from different places.
    EXPECT_GT(cv::norm(*view()->left, *view()->right, cv::NORM_L1), 0.0);
}

TEST(PlayerFitTest, AFrameLargerThanItsEyeIsReducedToFitKeepingItsShape) {
    struct Case {
        const char* name;
        cv::Size frame, eye, expected;
    };
    // The scale is the smaller of the width and height ratios, and never above one. For the
    // cropped movie, min(1920/3200, 1080/1403) = 0.6, which gives 1920 x 841.8, rounded to 842.
    // For the portrait frame, min(1.78, 0.5625) gives 607.5, rounded to 608. An eye with zero
    // width leaves the frame as it is.
    const Case cases[] = {
        {"the glasses' eye, a wide capture", {3200, 1800}, {1920, 1080}, {1920, 1080}},
        {"a cropped movie: the width bounds it", {3200, 1403}, {1920, 1080}, {1920, 842}},
        {"a portrait frame: the height bounds it", {1080, 1920}, {1920, 1080}, {608, 1080}},
        {"a frame that fits is kept", {1280, 720}, {1920, 1080}, {1280, 720}},
        {"an eye not known yet", {3200, 1800}, {0, 0}, {3200, 1800}},
        {"a view with no width", {3200, 1800}, {0, 1080}, {3200, 1800}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat frame(c.frame, CV_8UC4, cv::Scalar(10, 20, 30, 255));
        const cv::Mat fitted = QXDepthVideoPlayer::fitToEye(frame, c.eye);
        EXPECT_EQ(fitted.size(), c.expected);
        EXPECT_EQ(fitted.type(), CV_8UC4);
        if (c.expected == c.frame) {
            // Equal data pointers prove that a frame which already fits comes back as the same
            // Mat, with no resize and no copy.
            EXPECT_EQ(fitted.data, frame.data) << "kept, not copied";
        }
        // The frame is a single colour, so the centre pixel must keep that colour and the
        // four-channel layout whether the frame is resized or not.
        EXPECT_EQ(fitted.at<cv::Vec4b>(fitted.rows / 2, fitted.cols / 2), cv::Vec4b(10, 20, 30, 255));
    }
}

TEST_F(PlayerTest, TheEyesAreMadeAtTheSizeTheViewShowsThem) {
    auto player = makePlayer();
    // The eye size must be set before the render, because the fit reads it per frame. Here 640 x
    // 360 scales by 0.25 to 160 x 90.
    view()->eye = cv::Size(160, 90);
    ASSERT_TRUE(render(player, makeBuffer(640, 360)));
    ASSERT_EQ(view()->pairs, 1);
    EXPECT_EQ(view()->left->size(), cv::Size(160, 90));
    EXPECT_EQ(view()->right->size(), cv::Size(160, 90));
    // A smaller frame is not enlarged.
    ASSERT_TRUE(render(player, makeBuffer(128, 72)));
    // At 128 x 72 the frame already fits inside 160 x 90, so the scale is capped at one.
    EXPECT_EQ(view()->left->size(), cv::Size(128, 72));
}

TEST_F(PlayerTest, TheSameBufferTwiceCostsNoDepthWorkAndDrawsNothing) {
    auto player = makePlayer();
    auto buffer = makeBuffer(320, 180);
    ASSERT_TRUE(render(player, buffer));
    // Baseline taken after the first frame, so that only predictions made for the repeated buffer
    // would count.
    const int predictions = network->predictionCount();

    bool done = false;
    player->renderFrame(buffer, [&] { done = true; });
    advance(0.007);
    // The completion of a repeated buffer comes after a wait of between 7 and 8 milliseconds, not
    // at once.
    EXPECT_FALSE(done);  // it waits half a display slot first
    advance(0.001);
    EXPECT_TRUE(done);
    // The pair count stays at one and the prediction count is unchanged, which shows that a repeat
    // neither predicts nor draws.
    EXPECT_EQ(view()->pairs, 1);
    EXPECT_EQ(network->predictionCount(), predictions);
    EXPECT_EQ(player->lastRenderedPixelBuffer(), buffer);
}

TEST_F(PlayerTest, FramesAreDroppedWhenTheViewIsOutOfTheWindowOrThereIsNoDepth) {
    {
        SCOPED_TRACE("view out of the window");
        // The flag must be set before makePlayer so that this player's view starts outside the
        // window. It is reset at the end so that the next block's view starts inside it.
        views->viewsStartInWindow = false;
        auto player = makePlayer();
        // A dropped frame still calls its completion, so render returns true even though nothing
        // reaches the view.
        EXPECT_TRUE(render(player, makeBuffer(320, 180)));
        EXPECT_EQ(view()->pairs, 0);
        EXPECT_EQ(network->predictionCount(), 0);
        EXPECT_EQ(player->lastRenderedPixelBuffer(), nullptr);
        views->viewsStartInWindow = true;
    }
    {
        SCOPED_TRACE("the prediction fails");
        auto player = makePlayer();
        // The error is set after makePlayer, so loading the network is unaffected and only the
        // prediction fails.
        network->setPredictionError("the network failed");
        auto buffer = makeBuffer(320, 180);
        EXPECT_TRUE(render(player, buffer));
        EXPECT_EQ(view()->pairs, 0);
        EXPECT_EQ(player->lastRenderedPixelBuffer(), nullptr);
        // The dropped frame is not remembered: the same buffer is tried again.
        const int predictions = network->predictionCount();
        network->setPredictionError(std::nullopt);
        EXPECT_TRUE(render(player, buffer));
        EXPECT_EQ(network->predictionCount(), predictions + 1);
        EXPECT_EQ(view()->pairs, 1);
    }
}

TEST_F(PlayerTest, MovieModeCropsLetterboxBarsStepByStepAndGameModeNever) {
    QXPreferences::shared()->setAi3DMode(AI3DMode::game);
    auto gamePlayer = makePlayer();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(render(gamePlayer, makeBuffer(96, 1080, 45)));
    // The game-mode checker's counter stays at zero over twenty frames, so no bar was ever
    // measured.
    EXPECT_EQ(gamePlayer->blackEdgeChecker->counter(), 0);
    EXPECT_EQ(gamePlayer->renderedBEHeight(), 0);
    EXPECT_EQ(view()->left->rows, 1080);

    QXPreferences::shared()->setAi3DMode(AI3DMode::movie);
    auto player = makePlayer();
    // The bars are measured before the depth step: frames whose depth fails still count.
    network->setPredictionError("skipped");
    std::vector<std::int64_t> crops;
    // The loop stops once the crop reaches 45, with at most 120 frames. Only positive crops are
    // recorded, so the frames before the first crop step leave no entry.
    for (int i = 0; i < 120 && (crops.empty() || crops.back() != 45); ++i) {
        ASSERT_TRUE(render(player, makeBuffer(96, 1080, 45)));
        if (player->renderedBEHeight() > 0) crops.push_back(player->renderedBEHeight());
    }
    network->setPredictionError(std::nullopt);
    ASSERT_TRUE(render(player, makeBuffer(96, 1080, 45)));
    EXPECT_EQ(player->targetBEHeight(), 45);
    // The rendered crop moves toward the 45-row target by at most ten rows a frame: 10, 20, 30 and
    // 40, then a last step of 5.
    EXPECT_EQ(crops, (std::vector<std::int64_t>{10, 20, 30, 40, 45}));
    // 45 rows off the bottom, 45 + 37 off the top.
    EXPECT_EQ(view()->left->rows, 1080 - 45 - 45 - 37);

    // A measured change of one row leaves the crop where it is.
    network->setPredictionError("skipped");
    // Bars of 46 rows for 80 frames leave the target at 45.
    for (int i = 0; i < 80; ++i) ASSERT_TRUE(render(player, makeBuffer(96, 1080, 46)));
    EXPECT_EQ(player->targetBEHeight(), 45);

    // The mouse moving switches the measurement off: the crop shrinks away, 10 rows a frame.
    runtime().notificationCenter().post(QXMouseMovedNotification);
    // The drain delivers the posted notification, which switches the checker off.
    drain();
    EXPECT_FALSE(player->blackEdgeChecker->isEnabled());
    crops.clear();
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(render(player, makeBuffer(96, 1080, 45)));
        crops.push_back(player->renderedBEHeight());
    }
    // Each step removes ten rows and stops at zero: 45, 35, 25, 15, 5, then 0 instead of -5, and 0
    // again.
    EXPECT_EQ(crops, (std::vector<std::int64_t>{35, 25, 15, 5, 0, 0}));
    runtime().notificationCenter().post(QXMouseBecomeStationaryNotification);
    drain();
    // A stationary mouse turns the measurement back on.
    EXPECT_TRUE(player->blackEdgeChecker->isEnabled());
}

// A fifth of 1080 rows is 216. Bars of 250 rows are measured, yet the crop target stays at zero.
TEST_F(PlayerTest, BarsOfAFifthOfTheFrameOrMoreAreNotCropped) {
    QXPreferences::shared()->setAi3DMode(AI3DMode::movie);
    auto player = makePlayer();
    network->setPredictionError("skipped");
    for (int i = 0; i < 70; ++i) ASSERT_TRUE(render(player, makeBuffer(96, 1080, 250)));
    EXPECT_GT(player->blackEdgeChecker->reportedHeight(), 216);
    EXPECT_EQ(player->targetBEHeight(), 0);
    EXPECT_EQ(player->renderedBEHeight(), 0);
}

TEST_F(PlayerTest, TheRateSummaryIsLoggedEveryMinute) {
    auto player = makePlayer();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(render(player, makeBuffer(64, 36)));
    // One simulated minute after the frames, the rate summary is due. The rfind call with position
    // 0 tests whether a logged line starts with the prefix.
    advance(60);
    bool summary = false;
    for (const auto& line : logged(platform::LogType::Info))
        summary = summary || line.rfind("Top 3 session FPSs: ", 0) == 0;
    EXPECT_TRUE(summary);
}

}  // namespace
