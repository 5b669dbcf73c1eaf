/*
 * Tests the shared pipeline manager's connect, choice of capture target, retries, tear-down and
 * refresh. It uses the simulated display server and capture service, a virtual display factory and
 * a recording main window. PipelineTest installs the recorder and the factory as the platform's
 * main window host and display factory. Because the manager is one shared instance, each test ends
 * with a tear-down so that no capture carries over. A connect runs in timed steps: the layout is
 * arranged after kArrangeDelay, then the depth player and recorder exist, the window shows after
 * kShowGlassWindowDelay and full screen comes later. Several tests disconnect between these steps
 * and check that nothing of that connection starts.
 */
#include <gtest/gtest.h>

#include "CaptureFixture.h"
#include "capture/QXPipeLineManager.h"
#include "display/DisplayManager.h"
#include "display/DummyManager.h"
#include "display/QXDumyLayoutManager.h"
#include "display/QXDummyGroups.h"
#include "hid/QXHIDNotifications.h"
#include "services/QXPreferences.h"

namespace {

using capturetest::CaptureTest;
using Target = QXPipeLineManager::CaptureTarget;

class PipelineTest : public CaptureTest {
protected:
    PipelineTest() {
        platform::install<MainWindowHost>(host);
        platform::install<platform::VirtualDisplayFactory>(factory);
    }

    // A connected pipeline keeps capturing until it is torn down.
    void TearDown() override {
        QXPipeLineManager::shared()->tearDown();
        // The clock is advanced after the tear-down so that its queued stop work runs before the
        // fixture goes away.
        advance(0.1);
    }

    std::shared_ptr<capturetest::WindowRecorder> host = std::make_shared<capturetest::WindowRecorder>();
    std::shared_ptr<platform::VirtualDisplayFactorySim> factory =
        std::make_shared<platform::VirtualDisplayFactorySim>(server);
};

TEST_F(PipelineTest, ConnectCapturesTheReplacementDisplayConvertsFramesAndADisconnectTearsAllDown) {
    addBuiltIn();
    const auto glasses = addGlasses();
    auto pipeline = QXPipeLineManager::shared();
    // canStart is cleared before connect, so that reading true after the disconnect shows the
    // pipeline itself handed the start back.
    QXPreferences::shared()->canStart = false;

    pipeline->connect();
    EXPECT_EQ(QXDumyLayoutManager::selectedGroupTag(), QXPipeLineManager::kConnectGroupTag);
    // Right after connect, the player does not exist yet. It only appears once the arrange delay
    // has passed.
    EXPECT_EQ(pipeline->depthVideoPlayer, nullptr);
    advance(QXDumyLayoutManager::kArrangeDelay);
    ASSERT_NE(pipeline->depthVideoPlayer, nullptr);
    drain();

    // Extended mode with a built-in display: the replacement virtual display is captured.
    ASSERT_TRUE(DummyManager::replacementDummy());
    const auto replacementID = DummyManager::replacementDummy()->dummy->displayIdentifier;
    ASSERT_NE(pipeline->recorder, nullptr);
    EXPECT_TRUE(pipeline->recorder->isRunning);
    ASSERT_TRUE(pipeline->recorder->selectedDisplay());
    EXPECT_EQ(pipeline->recorder->selectedDisplay()->displayID, replacementID);
    ASSERT_EQ(capture->liveStreams().size(), 1u);
    const auto replacementBounds = server->bounds(replacementID);
    // The stream is configured at twice the display's width in points.
    EXPECT_EQ(capture->liveStreams().front()->configuration().width, std::uint32_t(replacementBounds.width) * 2);

    // Frames are converted and handed to the view at the display's pace.
    auto view = views->views.back();
    view->inWindow = true;
    advance(0.5);
    // This allows up to two fewer than the 30 frames that half a second gives at sixty frames a
    // second.
    EXPECT_GE(view->pairs, 28);
    EXPECT_LE(view->pairs, 30);
    ASSERT_TRUE(view->left);
    // Captured at twice the display's size; frames taller than 1080 rows are converted at 1080.
    const double rows = std::min(1080.0, replacementBounds.height * 2);
    // For example, a 1512 x 982 display is captured at 3024 x 1964. That is taller than 1080 rows,
    // so it is converted at 3024 * 1080 / 1964 = 1662 (truncated) by 1080.
    EXPECT_EQ(view->left->size(), cv::Size(int(replacementBounds.width * 2 * rows / (replacementBounds.height * 2)), int(rows)));

    // Two seconds after capture started the result goes full screen on the
    // glasses; meanwhile the screen stands still.
    view->inWindow = false;
    // The 400 idle statuses cover the show, full-screen and final-frame waits, so no new frame
    // arrives during them.
    capture->queueFrameStatuses(std::vector<platform::CaptureFrameStatus>(400, platform::CaptureFrameStatus::idle));
    advance(QXPipeLineManager::kShowGlassWindowDelay);
    ASSERT_EQ(host->subviews.size(), 1u);
    EXPECT_EQ(host->subviews.front(), pipeline->depthVideoPlayer->sbsView);
    EXPECT_TRUE(view->inWindow);
    EXPECT_GE(host->ordersFront, 1);
    ASSERT_FALSE(host->origins.empty());
    const auto glassesBounds = server->bounds(glasses);
    // The window's x origin is the glasses display's left edge plus half its width.
    EXPECT_EQ(host->origins.back().x, glassesBounds.x + glassesBounds.width * 0.5);
    EXPECT_TRUE(wasLogged(platform::LogType::Info, "delayShowGlassWindow()"));
    advance(QXPipeLineManager::kFullScreenToggleDelay);
    EXPECT_TRUE(host->fullScreen);
    advance(QXPipeLineManager::kFinalFrameLogDelay);
    bool finalFrame = false;
    for (const auto& line : logged(platform::LogType::Info))
        finalFrame = finalFrame || line.rfind("Main Window final frame: ", 0) == 0;
    EXPECT_TRUE(finalFrame);

    // The glasses go away: nothing runs any more and the user may start again.
    runtime().notificationCenter().post(qxnotification::QXGlassDisconnectedNotification);
    advance(0.1);
    EXPECT_EQ(pipeline->depthVideoPlayer, nullptr);
    EXPECT_EQ(pipeline->recorder, nullptr);
    EXPECT_TRUE(capture->liveStreams().empty());
    EXPECT_TRUE(QXPreferences::shared()->canStart);
    EXPECT_FALSE(host->fullScreen);
    EXPECT_TRUE(host->subviews.empty());
    EXPECT_EQ(host->closes, 1);
    // The replacement virtual display is disconnected as part of the tear-down.
    EXPECT_FALSE(DummyManager::replacementDummy()->dummy->isConnected);
}

TEST_F(PipelineTest, TheCapturedDisplayFollowsTheLayoutTheDisplaysAndExtendedMode) {
    struct Case {
        const char* name;
        bool builtIn;
        std::uint32_t builtInWidth;
        bool monitor;
        std::uint8_t tag;
        bool extended;
        Target expected;
        bool replacementMade = true;
    };
    const std::vector<Case> cases{
        {"one screen, built-in, extended", true, 1512, false, 5, true, Target::replacementDummy},
        {"one screen, built-in, mirrored", true, 1512, false, 5, false, Target::physicalDisplay},
        {"one screen, external only, extended", false, 0, true, 5, true, Target::physicalDisplay},
        {"portrait beside a wide built-in", true, 2000, false, 7, true, Target::physicalDisplay},
        {"portrait beside a narrow built-in", true, 1512, false, 7, true, Target::replacementDummy},
        {"portrait beside a narrow built-in, mirrored", true, 1512, false, 7, false, Target::physicalDisplay},
        {"three stacked", true, 1512, false, 2, true, Target::physicalDisplay},
        {"cross of five", true, 1512, false, 3, true, Target::physicalDisplay},
        {"no display of the user's own", false, 0, false, 5, true, Target::replacementDummy},
        {"replacement that could not be made", true, 1512, false, 5, true, Target::physicalDisplay, false},
        {"nothing at all", false, 0, false, 5, true, Target::none, false},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty display server, so displays from earlier cases cannot
        // affect the target.
        for (auto id : server->displayIDs()) server->removeDisplay(id);
        if (c.builtIn) server->addDisplay(platform::DisplayServerSim::builtInDisplay(c.builtInWidth, 982));
        if (c.monitor) addMonitor();
        addGlasses();
        QXPreferences::shared()->setIsExtendMode(c.extended);
        // The order matters: the mode and displays are set before the groups are built for the
        // chosen tag. failCreate is set before the replacement connects, which is how the "could
        // not be made" cases are produced.
        configureDisplays();
        QXDumyLayoutManager::selectedGroupTag() = c.tag;
        DummyManager::setupDummyGroups();
        factory->failCreate = !c.replacementMade;
        DummyManager::replacementDummy()->dummy->connect(false);
        // With no slot given, the choice depends only on the layout tag, the displays present,
        // extended mode and whether the replacement exists.
        EXPECT_EQ(QXPipeLineManager::captureTarget(std::nullopt), c.expected) << c.name;
    }
    // A slot with a virtual display of its own captures that display.
    const auto& slots = QXDumyLayoutManager::selectedGroup()->definedDummys();
    for (const auto& slot : slots) {
        if (slot) {
            EXPECT_EQ(QXPipeLineManager::captureTarget(slot), Target::dummy);
        }
    }
}

TEST_F(PipelineTest, ThreeFailedStartsHalfASecondApartThenTheConnectionIsGivenUp) {
    addBuiltIn();
    addGlasses();
    capture->failShareableContent(3);
    auto pipeline = QXPipeLineManager::shared();
    QXPreferences::shared()->canStart = false;
    pipeline->connect();
    advance(QXDumyLayoutManager::kArrangeDelay);
    ASSERT_NE(pipeline->depthVideoPlayer, nullptr);

    auto retries = [&] {
        std::vector<std::string> lines;
        for (const auto& line : logged(platform::LogType::Error))
            if (line.rfind("makeSceneAndStartCapture retry ", 0) == 0) lines.push_back(line);
        return lines;
    };
    // Nothing is retried at 0.49 s, and the first retry is logged at exactly half a second after
    // the arrange step.
    advance(0.49);
    EXPECT_TRUE(retries().empty());
    advance(0.01);
    EXPECT_EQ(retries(), (std::vector<std::string>{"makeSceneAndStartCapture retry 1 times"}));
    advance(0.5);
    EXPECT_EQ(retries().size(), 2u);
    // The player stays in place between retries, so a later success could still use it.
    EXPECT_NE(pipeline->depthVideoPlayer, nullptr);
    advance(0.5);
    EXPECT_EQ(retries(), (std::vector<std::string>{"makeSceneAndStartCapture retry 1 times",
                                                   "makeSceneAndStartCapture retry 2 times",
                                                   "makeSceneAndStartCapture retry 3 times"}));
    // Only three content queries are made in all, even though three retries are logged.
    EXPECT_EQ(capture->shareableContentQueries(), 3);

    // Nothing captures, so the pipeline does not stay connected.
    EXPECT_TRUE(wasLogged(platform::LogType::Error, "makeSceneAndStartCapture gave up, tearing down"));
    EXPECT_EQ(pipeline->depthVideoPlayer, nullptr);
    EXPECT_EQ(pipeline->recorder, nullptr);
    EXPECT_TRUE(QXPreferences::shared()->canStart);
    // Five more seconds bring no further query and no stream, which shows that giving up is final.
    advance(5);
    EXPECT_EQ(capture->shareableContentQueries(), 3);
    EXPECT_EQ(capture->streamsMade(), 0);
}

TEST_F(PipelineTest, ADisconnectDuringTheRetryWaitEndsTheAttempts) {
    addBuiltIn();
    addGlasses();
    capture->failShareableContent(1);
    auto pipeline = QXPipeLineManager::shared();
    pipeline->connect();
    // The first query fails at the arrange step, and its retry would be due half a second later.
    // The disconnect comes 0.2 s after the arrange step, so it lands in that wait.
    advance(QXDumyLayoutManager::kArrangeDelay + 0.2);
    pipeline->disconnect();
    advance(3);
    // The count stays at one, so the pending retry never ran.
    EXPECT_EQ(capture->shareableContentQueries(), 1);
    EXPECT_EQ(capture->streamsMade(), 0);
    EXPECT_EQ(pipeline->depthVideoPlayer, nullptr);
}

// The glasses unplugged while the connect's layout waits to be arranged:
// the connection is over, so no arrangement, no frame player, no capture
// and no main window come after it.
TEST_F(PipelineTest, AnUnplugBeforeTheLayoutIsArrangedEndsTheConnection) {
    addBuiltIn();
    addGlasses();
    auto pipeline = QXPipeLineManager::shared();
    pipeline->connect();
    // The unplug comes halfway through the arrange wait, before the layout is arranged.
    advance(QXDumyLayoutManager::kArrangeDelay / 2);
    rt::Runtime::current().notificationCenter().post(qxnotification::QXGlassDisconnectedNotification);
    advance(QXPipeLineManager::kShowGlassWindowDelay + 1);
    EXPECT_FALSE(wasLogged(platform::LogType::Info, "layoutDummys()"));
    EXPECT_FALSE(wasLogged(platform::LogType::Info, "makeSceneAndStartCapture()"));
    EXPECT_EQ(pipeline->depthVideoPlayer, nullptr);
    EXPECT_EQ(capture->streamsMade(), 0);
    EXPECT_TRUE(capture->liveStreams().empty());
    EXPECT_TRUE(host->subviews.empty());
    EXPECT_EQ(host->ordersFront, 0);
}

// The glasses unplugged while a later step of the connection is still to
// come, the capture's content query or a refresh's new connect: nothing of
// that connection starts afterwards.
TEST_F(PipelineTest, AnUnplugBeforeAQueuedStepOfTheConnectionEndsIt) {
    addBuiltIn();
    addGlasses();
    auto pipeline = QXPipeLineManager::shared();
    // Both cases run on the same shared pipeline, so the stream count is taken afresh in each
    // iteration.
    for (const bool refresh : {false, true}) {
        SCOPED_TRACE(refresh ? "refresh queued" : "content query under way");
        pipeline->connect();
        if (refresh) {
            advance(QXDumyLayoutManager::kArrangeDelay + 0.1);
            ASSERT_EQ(capture->liveStreams().size(), 1u);
            pipeline->reFreshAllLayout();
        } else {
            // Holding the content answer keeps the capture's query unanswered until after the
            // disconnect.
            capture->holdShareableContent();
            advance(QXDumyLayoutManager::kArrangeDelay);
            ASSERT_EQ(capture->heldShareableContentAnswers(), 1u);
        }
        const int streamsBefore = capture->streamsMade();
        pipeline->disconnect();
        // The hold is lifted and the held answer is released only after the disconnect, so the
        // answer arrives for a connection that is already over.
        capture->holdShareableContent(false);
        capture->releaseShareableContent();
        advance(QXPipeLineManager::kShowGlassWindowDelay + 1);
        EXPECT_EQ(pipeline->depthVideoPlayer, nullptr);
        EXPECT_EQ(pipeline->recorder, nullptr);
        EXPECT_EQ(capture->streamsMade(), streamsBefore);
        EXPECT_TRUE(capture->liveStreams().empty());
        EXPECT_TRUE(host->subviews.empty());
    }
}

// A tear-down while the recorder it holds still loads its content: that
// capture never begins. The next connect captures once, as ever.
TEST_F(PipelineTest, ATearDownWhileTheRecorderStartsBeginsNoCaptureAndTheNextConnectCapturesOnce) {
    addBuiltIn();
    addGlasses();
    auto pipeline = QXPipeLineManager::shared();
    capture->holdShareableContent();
    pipeline->connect();
    advance(QXDumyLayoutManager::kArrangeDelay);
    capture->releaseShareableContent();  // the pipeline's own query
    drain();
    auto recorder = pipeline->recorder;
    ASSERT_NE(recorder, nullptr);
    ASSERT_EQ(capture->heldShareableContentAnswers(), 1u);  // the recorder's
    pipeline->disconnect();
    capture->holdShareableContent(false);
    capture->releaseShareableContent();
    advance(1);
    // The recorder obtained before the disconnect never starts, even though its content answer
    // came afterwards.
    EXPECT_FALSE(recorder->isRunning);
    EXPECT_EQ(capture->streamsMade(), 0);
    EXPECT_TRUE(capture->liveStreams().empty());

    pipeline->connect();
    advance(QXDumyLayoutManager::kArrangeDelay + 0.1);
    // Exactly one stream, which shows that the cancelled start left nothing behind to begin
    // alongside the new one.
    EXPECT_EQ(capture->streamsMade(), 1);
    EXPECT_EQ(capture->liveStreams().size(), 1u);
}

TEST_F(PipelineTest, ARecorderTheTearDownDidNotHoldStopsAtItsNextFrame) {
    addBuiltIn();
    addGlasses();
    auto pipeline = QXPipeLineManager::shared();
    pipeline->connect();
    advance(QXDumyLayoutManager::kArrangeDelay + 0.1);
    // As with an earlier display of a layout of several: the pipeline holds only the last recorder.
    auto earlier = pipeline->recorder;
    ASSERT_NE(earlier, nullptr);
    ASSERT_TRUE(earlier->isRunning);
    // Dropping the pipeline's reference leaves the disconnect unable to reach this recorder
    // directly. It still stops within 0.1 s.
    pipeline->recorder.reset();

    pipeline->disconnect();
    advance(0.1);
    EXPECT_FALSE(earlier->isRunning);
    EXPECT_TRUE(capture->liveStreams().empty());
}

TEST_F(PipelineTest, TearDownLeavesFullScreenOnlyForAWindowWiderThan700Points) {
    auto pipeline = QXPipeLineManager::shared();
    // A width of exactly 700 leaves the toggle untouched and 701 toggles it once, so the test is
    // strictly wider than 700. The window closes in both cases.
    host->frame.width = 700;
    pipeline->tearDown();
    EXPECT_EQ(host->fullScreenToggles, 0);
    EXPECT_EQ(host->closes, 1);
    host->frame.width = 701;
    pipeline->tearDown();
    EXPECT_EQ(host->fullScreenToggles, 1);

    // Without a main window the show step only logs.
    host->window = false;
    pipeline->delayShowGlassWindow();
    EXPECT_TRUE(wasLogged(platform::LogType::Error, "Main window not found"));
}

TEST_F(PipelineTest, RefreshTearsDownAndConnectsAgainOnTheNextTurn) {
    addBuiltIn();
    addGlasses();
    auto pipeline = QXPipeLineManager::shared();
    pipeline->connect();
    advance(QXDumyLayoutManager::kArrangeDelay + 0.1);
    auto first = pipeline->depthVideoPlayer;
    ASSERT_NE(first, nullptr);

    pipeline->reFreshAllLayout();
    // The refresh clears the player at once, while the new connect waits for a later turn and the
    // arrange delay.
    EXPECT_EQ(pipeline->depthVideoPlayer, nullptr);
    EXPECT_TRUE(wasLogged(platform::LogType::Info, "reFreshAllLayout()"));
    advance(QXDumyLayoutManager::kArrangeDelay + 0.1);
    ASSERT_NE(pipeline->depthVideoPlayer, nullptr);
    // A new player object, and a single live stream, so the old capture did not survive beside the
    // new one.
    EXPECT_NE(pipeline->depthVideoPlayer, first);
    EXPECT_EQ(capture->liveStreams().size(), 1u);
}

}  // namespace
