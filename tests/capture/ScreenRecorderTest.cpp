/*
 * Tests the screen recorder, its capture engine and the simulated capture stream. It covers which
 * display and settings a start captures, and how start, stop and display selection behave when
 * repeated or interleaved with a pending content load. It also covers how failures are logged,
 * which sample buffers makeFrame accepts, and how a pool of three frames holds back the frames a
 * consumer keeps. The fixture adds a built-in display and the glasses, and starts recorders with a
 * frame block that records each frame's content rectangle, size and scale. TearDown stops every
 * recorder still running, then releases the frames kept, which model a consumer that has fallen
 * behind.
 */
#include <gtest/gtest.h>

#include "CaptureFixture.h"
#include "capture/CaptureEngine.h"
#include "capture/ScreenRecorder.h"

namespace {

using capturetest::CaptureTest;
using platform::CaptureFrameStatus;

class ScreenRecorderTest : public CaptureTest {
protected:
    ScreenRecorderTest() {
        builtIn = addBuiltIn();
        glasses = addGlasses();
    }

    // Starts a recorder that counts the frames it gets.
    std::shared_ptr<ScreenRecorder> startRecorder() {
        // No main window host is given, so no window of the app is looked up among the content.
        auto recorder = std::make_shared<ScreenRecorder>(capture, nullptr);
        recorder->frameUpdateBlock = [this](const CapturedFrame& frame) { see(frame); };
        // The completion does not run while the start's capture keeps going. The first test sees
        // zero, and the restart test sees it counted only when a start returns or the recorder
        // stops.
        recorder->start([this] { ++startsEnded; });
        drain();
        started.push_back(recorder);
        return recorder;
    }

    // A running recorder lives until it is stopped, as its owner would.
    void TearDown() override {
        for (auto& recorder : started)
            if (recorder->isRunning) stop(recorder);
        // Kept frames hold their surfaces, so they are released after the stops.
        kept.clear();
    }

    void stop(const std::shared_ptr<ScreenRecorder>& recorder) {
        recorder->stop();
        drain();
    }

    platform::CaptureStreamSim* onlyStream() {
        auto streams = capture->liveStreams();
        // Null unless exactly one stream is live, so that a doubled stream makes the test fail
        // rather than pass on the first one.
        return streams.size() == 1 ? streams.front() : nullptr;
    }

    // Records the frame; holds on to it (and so to its surface) only when asked.
    void see(const CapturedFrame& frame) {
        frames.push_back({frame.contentRect, frame.imageBuffer->image.cols, frame.imageBuffer->image.rows,
                          frame.scaleFactor});
        // Keeping the frame keeps its pixel buffer and surface alive, which is what occupies a
        // slot in the stream's pool.
        if (keepFrames) kept.push_back(frame);
    }

    struct Seen {
        platform::DisplayRect contentRect;
        int cols = 0;
        int rows = 0;
        double scaleFactor = 0;
    };
    platform::DisplayID builtIn = 0;
    platform::DisplayID glasses = 0;
    std::vector<Seen> frames;
    std::vector<CapturedFrame> kept;
    bool keepFrames = false;
    std::vector<std::shared_ptr<ScreenRecorder>> started;
    int startsEnded = 0;
};

TEST_F(ScreenRecorderTest, FirstStartLoadsTheContentCapturesTheFirstDisplayAndDeliversFramesAtSixtyPerSecond) {
    auto recorder = startRecorder();
    ASSERT_TRUE(recorder->isRunning);
    EXPECT_TRUE(recorder->isSetup);
    ASSERT_EQ(recorder->availableDisplays.size(), 2u);
    ASSERT_TRUE(recorder->selectedDisplay());
    // With no display chosen, the first available display, the built-in one, is captured.
    EXPECT_EQ(recorder->selectedDisplay()->displayID, builtIn);

    auto* stream = onlyStream();
    ASSERT_NE(stream, nullptr);
    const auto configuration = stream->configuration();
    EXPECT_EQ(configuration.pixelFormat, platform::kPixelFormatBGRA);
    EXPECT_EQ(configuration.colorSpaceName, platform::kColorSpaceSRGB);
    // The stream is configured at twice the display's 1512 x 982 points, matching the scale factor
    // of 2.0 that the frames report.
    EXPECT_EQ(configuration.width, 1512u * 2);
    EXPECT_EQ(configuration.height, 982u * 2);
    EXPECT_EQ(configuration.minimumFrameInterval, (platform::CaptureTime{1, 60}));
    EXPECT_EQ(configuration.queueDepth, 3);
    EXPECT_EQ(stream->filter().display.displayID, builtIn);
    EXPECT_TRUE(stream->filter().excludingApplications.empty());

    advance(0.5);
    // 30 ticks in half a second; the frames are handed on as they come, so the pool never runs dry.
    EXPECT_EQ(frames.size(), 30u);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().cols, 1512 * 2);
    EXPECT_EQ(frames.back().rows, 982 * 2);
    EXPECT_EQ(frames.back().scaleFactor, 2.0);
    EXPECT_EQ(frames.back().contentRect, (platform::DisplayRect{0, 0, 1512, 982}));
    EXPECT_EQ(recorder->contentSize, (platform::DisplayPoint{1512, 982}));
    EXPECT_EQ(startsEnded, 0);
}

TEST_F(ScreenRecorderTest, StartWhileRunningAndRestartAfterStopNeitherReloadsNorDoublesTheStream) {
    auto recorder = startRecorder();
    // A second start while running returns at once and makes no second stream.
    recorder->start([this] { ++startsEnded; });
    drain();
    EXPECT_EQ(startsEnded, 1);  // returned at once
    EXPECT_EQ(capture->streamsMade(), 1);

    stop(recorder);
    EXPECT_FALSE(recorder->isRunning);
    EXPECT_TRUE(wasLogged(platform::LogType::Info, "continuation finished"));
    // The stop ends the first start's continuation, which brings the completion count to two.
    EXPECT_EQ(startsEnded, 2);
    EXPECT_TRUE(capture->liveStreams().empty());

    recorder->frameUpdateBlock = [this](const CapturedFrame& frame) { see(frame); };
    recorder->start();
    drain();
    EXPECT_TRUE(recorder->isRunning);
    // The restart makes a new stream without querying the shareable content again.
    EXPECT_EQ(capture->shareableContentQueries(), 1);
    EXPECT_EQ(capture->streamsMade(), 2);
    frames.clear();
    advance(0.1);
    // Six frames in 0.1 s, matching sixty a second.
    EXPECT_EQ(frames.size(), 6u);
}

TEST_F(ScreenRecorderTest, ContentSizeFollowsTheContentRectangleAndStaysForA1080pDisplay) {
    auto recorder = std::make_shared<ScreenRecorder>(capture, nullptr);
    // The first load lists the displays. After the glasses are resized, a second load is needed
    // for the listed display to carry the new size.
    recorder->reloadShareableContent();
    drain();
    // Select the glasses, shown in 2D for this test: 1920 x 1080 content.
    server->setDisplaySize(glasses, 1920, 1080);
    recorder->reloadShareableContent();
    drain();
    for (const auto& d : recorder->availableDisplays)
        if (d.displayID == glasses) recorder->setSelectedDisplay(d);
    recorder->start();
    drain();
    started.push_back(recorder);
    advance(0.05);
    // contentSize follows the frames' content rectangle, here the glasses shown at 1920 x 1080.
    EXPECT_EQ(recorder->contentSize, (platform::DisplayPoint{1920, 1080}));
}

TEST_F(ScreenRecorderTest, SelectingAnotherDisplayWhileRunningUpdatesConfigurationThenFilter) {
    auto recorder = startRecorder();
    std::optional<platform::CaptureDisplay> glassesDisplay;
    for (const auto& d : recorder->availableDisplays)
        if (d.displayID == glasses) glassesDisplay = d;
    ASSERT_TRUE(glassesDisplay);

    // While running, the selection updates the existing stream: both its filter and its configured
    // width change, and no new stream is made.
    recorder->setSelectedDisplay(glassesDisplay);
    drain();
    auto* stream = onlyStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->filter().display.displayID, glasses);
    EXPECT_EQ(stream->configuration().width, 3840u * 2);
    frames.clear();
    advance(0.05);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().contentRect.width, 3840);

    // A stopped recorder only remembers the choice.
    stop(recorder);
    // Once stopped, the selection is only stored: the stream count stays the same and the chosen
    // display is reported back.
    const int made = capture->streamsMade();
    recorder->setSelectedDisplay(recorder->availableDisplays.front());
    drain();
    EXPECT_EQ(capture->streamsMade(), made);
    EXPECT_EQ(recorder->selectedDisplay()->displayID, builtIn);
}

TEST_F(ScreenRecorderTest, FailuresAreLoggedAndLeaveTheRecorderAsStated) {
    {
        SCOPED_TRACE("the shareable content cannot be read: nothing to capture, no stream");
        capture->failShareableContent(1);
        auto recorder = startRecorder();
        EXPECT_TRUE(wasLogged(platform::LogType::Error,
                              "ScreenRecorder: failed to get the shareable content. The user declined TCCs for "
                              "application, window, display capture"));
        EXPECT_FALSE(recorder->isRunning);
        // Even when the content query fails, the recorder counts as set up while it is not
        // running.
        EXPECT_TRUE(recorder->isSetup);
        EXPECT_EQ(capture->streamsMade(), 0);
    }
    {
        SCOPED_TRACE("the output cannot be added: the frame stream ends with the error");
        capture->setAddOutputFails(true);
        auto recorder = startRecorder();
        EXPECT_TRUE(wasLogged(platform::LogType::Error, "Fail to start capture"));
        EXPECT_TRUE(wasLogged(platform::LogType::Error,
                              "ScreenRecorder.start(): The stream output could not be added."));
        EXPECT_FALSE(recorder->isRunning);
        capture->setAddOutputFails(false);
    }
    {
        SCOPED_TRACE("the capture stops by itself with an error");
        auto recorder = startRecorder();
        ASSERT_TRUE(recorder->isRunning);
        capture->stopStreamsWithError({-3817, "The display went away."});
        advance(0.05);
        EXPECT_TRUE(wasLogged(platform::LogType::Error, "ScreenRecorder.start(): The display went away."));
        EXPECT_FALSE(recorder->isRunning);
    }
    {
        SCOPED_TRACE("a stop that fails keeps the stream but ends the frames");
        auto recorder = startRecorder();
        capture->setStopFails(true);
        // endCapture is called on the engine directly, with the stream's stop failing.
        recorder->captureEngine->endCapture();
        drain();
        EXPECT_TRUE(wasLogged(platform::LogType::Error, "Fail to stop capture"));
        // The stream object remains but the output is gone, and no frame arrives over the next 0.1
        // s.
        EXPECT_NE(recorder->captureEngine->stream, nullptr);
        EXPECT_EQ(recorder->captureEngine->streamOutput, nullptr);
        frames.clear();
        advance(0.1);
        EXPECT_TRUE(frames.empty());
        capture->setStopFails(false);
    }
    {
        SCOPED_TRACE("an update that fails keeps the earlier settings");
        auto recorder = startRecorder();
        auto* stream = capture->liveStreams().back();
        capture->setUpdateFails(true);
        recorder->setSelectedDisplay(recorder->availableDisplays.back());
        drain();
        EXPECT_TRUE(wasLogged(platform::LogType::Error,
                              "Failed to update the stream session: The stream could not be updated."));
        // The failed update leaves the stream filtering the built-in display.
        EXPECT_EQ(stream->filter().display.displayID, builtIn);
    }
}

TEST_F(ScreenRecorderTest, OnlyCompleteFramesWithPixelsOnASurfaceBecomeFrames) {
    auto complete = [] {
        platform::CaptureSampleBuffer buffer;
        auto pixels = std::make_shared<platform::CapturePixelBuffer>();
        pixels->surface = std::make_shared<platform::CaptureSurface>();
        pixels->image = cv::Mat(4, 4, CV_8UC4, cv::Scalar(1, 2, 3, 255));
        buffer.imageBuffer = pixels;
        rt::Value::Dictionary info{
            {platform::kFrameInfoStatus, rt::Value(0)},
            {platform::kFrameInfoContentRect, rt::Value(platform::CaptureSampleBuffer::rectDictionary({0, 0, 2, 2}))},
            {platform::kFrameInfoContentScale, rt::Value(1.0)},
            {platform::kFrameInfoScaleFactor, rt::Value(2.0)}};
        // The frame information sits in the first dictionary of the attachments array, which
        // makeFrame reads.
        buffer.sampleAttachments = rt::Value::Array{rt::Value(info)};
        return buffer;
    };
    // This returns a reference to that first dictionary, so each spoiling lambda edits the
    // buffer's information in place.
    auto info = [](platform::CaptureSampleBuffer& b) -> rt::Value::Dictionary& {
        return *(*b.sampleAttachments)[0].asDictionary();
    };
    // The unspoiled buffer is accepted, which shows that each rejection below comes from its one
    // change.
    ASSERT_TRUE(makeFrame(complete()));
    EXPECT_EQ(makeFrame(complete())->scaleFactor, 2.0);

    struct Case {
        const char* name;
        std::function<void(platform::CaptureSampleBuffer&)> spoil;
    };
    const std::vector<Case> cases{
        {"no attachments", [](auto& b) { b.sampleAttachments.reset(); }},
        {"empty attachments", [](auto& b) { b.sampleAttachments = rt::Value::Array{}; }},
        {"idle", [&](auto& b) { info(b)[platform::kFrameInfoStatus] = rt::Value(int(CaptureFrameStatus::idle)); }},
        {"blank", [&](auto& b) { info(b)[platform::kFrameInfoStatus] = rt::Value(int(CaptureFrameStatus::blank)); }},
        {"suspended",
         [&](auto& b) { info(b)[platform::kFrameInfoStatus] = rt::Value(int(CaptureFrameStatus::suspended)); }},
        {"started", [&](auto& b) { info(b)[platform::kFrameInfoStatus] = rt::Value(int(CaptureFrameStatus::started)); }},
        {"stopped", [&](auto& b) { info(b)[platform::kFrameInfoStatus] = rt::Value(int(CaptureFrameStatus::stopped)); }},
        {"status not an integer", [&](auto& b) { info(b)[platform::kFrameInfoStatus] = rt::Value("0"); }},
        {"no image buffer", [](auto& b) { b.imageBuffer.reset(); }},
        {"no surface",
         [](auto& b) {
             // A new pixel buffer is made as a copy with its surface cleared, which keeps the
             // image while removing the surface.
             auto pixels = std::make_shared<platform::CapturePixelBuffer>(*b.imageBuffer);
             pixels->surface.reset();
             b.imageBuffer = pixels;
         }},
        {"no content rectangle", [&](auto& b) { info(b).erase(platform::kFrameInfoContentRect); }},
        {"content rectangle not a dictionary",
         [&](auto& b) { info(b)[platform::kFrameInfoContentRect] = rt::Value("{0, 0, 2, 2}"); }},
        {"no content scale", [&](auto& b) { info(b).erase(platform::kFrameInfoContentScale); }},
        {"scale factor not a floating-point value",
         [&](auto& b) { info(b)[platform::kFrameInfoScaleFactor] = rt::Value(2); }},
    };
    for (const auto& c : cases) {
        auto buffer = complete();
        c.spoil(buffer);
        EXPECT_FALSE(makeFrame(buffer)) << c.name;
    }
}

TEST_F(ScreenRecorderTest, IncompleteFramesFromTheServiceNeverReachTheBlock) {
    capture->queueFrameStatuses({CaptureFrameStatus::idle, CaptureFrameStatus::blank, CaptureFrameStatus::started});
    auto recorder = startRecorder();
    // The queued statuses apply to the first three ticks in order, and only the later three
    // complete frames reach the block.
    advance(0.1);  // six ticks, three of them incomplete
    EXPECT_EQ(frames.size(), 3u);
}

TEST_F(ScreenRecorderTest, FramesInFlightNeverOutnumberThePoolAndHeldBackFramesAreDropped) {
    // A consumer that keeps every frame it gets, as a conversion that has fallen behind does.
    keepFrames = true;
    auto recorder = startRecorder();
    advance(1.0);
    // Only three frames reach the block in a whole second while all three are held, matching the
    // queue depth of three.
    ASSERT_EQ(frames.size(), 3u);
    auto* stream = onlyStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->framesDelivered(), 3);
    // Of about sixty ticks, at least 55 are held back rather than queued.
    EXPECT_GE(stream->framesHeldBack(), 55);

    // Once the consumer lets go, capture resumes with the current picture; nothing stale was queued.
    kept.clear();
    keepFrames = false;
    frames.clear();
    advance(0.05);
    EXPECT_EQ(frames.size(), 3u);
    // Three new frames in 0.05 s bring the delivered total to six, and none of them is a frame
    // from the held-back second.
    EXPECT_EQ(stream->framesDelivered(), 6);
}

TEST_F(ScreenRecorderTest, TheMainWindowIsFoundAmongTheContentsWindows) {
    auto host = std::make_shared<capturetest::WindowRecorder>();
    // The host's number 7 matches the second window listed, which is how the main window is found.
    host->number = 7;
    capture->setWindows({{3, "Terminal"}, {7, "Stereovane"}});
    auto recorder = std::make_shared<ScreenRecorder>(capture, host);
    recorder->reloadShareableContent();
    drain();
    ASSERT_TRUE(recorder->mainSCWindow);
    EXPECT_EQ(recorder->mainSCWindow->windowID, 7u);
    EXPECT_TRUE(wasLogged(platform::LogType::Info,
                          "mainSCWindow is Optional(SCWindow(windowID: 7, title: \"Stereovane\"))"));

    // On an Intel machine the window is the filter's one excepted window.
    systemInfo->machineName = "x86_64";
    // captureFilter is built at each call, so changing the machine name between calls changes the
    // result.
    ASSERT_TRUE(recorder->captureFilter());
    ASSERT_EQ(recorder->captureFilter()->exceptingWindows.size(), 1u);
    systemInfo->machineName = "arm64";
    EXPECT_TRUE(recorder->captureFilter()->exceptingWindows.empty());
}

// An output that counts the sample buffers it gets and those with pixels.
class CountingOutput final : public platform::CaptureStreamOutput {
public:
    explicit CountingOutput(bool readsPixels) : reads_(readsPixels) {}
    void didOutputSampleBuffer(const platform::CaptureSampleBuffer& buffer, platform::CaptureOutputType) override {
        ++buffers;
        if (buffer.imageBuffer) ++withPixels;
    }
    bool readsPixels() const override { return reads_; }
    int buffers = 0;
    int withPixels = 0;

private:
    const bool reads_;
};

// A frame nobody looks at is not drawn: while no output reads pixels, the
// stream still ticks and sends each frame's status and attachments, without
// an image; once an output reads them, frames carry pixels again.
TEST_F(ScreenRecorderTest, AStreamDrawsFramesOnlyWhileSomeOutputReadsThem) {
    platform::CaptureContentFilter filter;
    const auto bounds = server->bounds(builtIn);
    filter.display = {builtIn, std::uint32_t(bounds.width), std::uint32_t(bounds.height), bounds};
    platform::CaptureStreamConfiguration configuration;
    configuration.minimumFrameInterval = {1, 60};
    auto stream = capture->makeStream(filter, configuration, {});
    auto watcher = std::make_shared<CountingOutput>(false);
    // The add is expected to return an empty result. An output that reads no pixels makes the
    // stream tick without drawing.
    ASSERT_FALSE(stream->addStreamOutput(watcher, platform::CaptureOutputType::screen, runtime().main()));
    stream->startCapture();
    advance(0.05);
    // Three ticks in 0.05 s, each with status and attachments but no image.
    EXPECT_EQ(watcher->buffers, 3);
    EXPECT_EQ(watcher->withPixels, 0);

    auto reader = std::make_shared<CountingOutput>(true);
    ASSERT_FALSE(stream->addStreamOutput(reader, platform::CaptureOutputType::screen, runtime().main()));
    advance(0.05);
    EXPECT_EQ(reader->buffers, 3);
    EXPECT_EQ(reader->withPixels, 3);
    EXPECT_EQ(watcher->withPixels, 3) << "a drawn frame goes to every output";

    // Dropping the test's reference to the reader is enough. Over the next 0.05 s the watcher gets
    // three more buffers, up to nine, and none of them has pixels.
    reader.reset();  // the reader goes: frames are not drawn again
    advance(0.05);
    EXPECT_EQ(watcher->buffers, 9);
    EXPECT_EQ(watcher->withPixels, 3);
    // The stream is stopped and drained so that no tick outlives the test.
    stream->stopCapture({});
    drain();
}

// An owner that stops a recorder whose start still loads its content wants
// no capture: the start's completion runs and no stream ever begins. A start
// after that stop is wanted again, and makes exactly one stream.
TEST_F(ScreenRecorderTest, AStopWhileTheStartLoadsItsContentBeginsNoStreamUntilTheNextStart) {
    // Each pass makes a fresh recorder and takes its own stream baseline, so the two cases do not
    // depend on each other.
    for (const bool startAgain : {false, true}) {
        SCOPED_TRACE(startAgain ? "started again" : "stopped");
        auto recorder = std::make_shared<ScreenRecorder>(capture, nullptr);
        started.push_back(recorder);
        recorder->frameUpdateBlock = [this](const CapturedFrame& frame) { see(frame); };
        const int streamsBefore = capture->streamsMade();
        startsEnded = 0;
        capture->holdShareableContent();
        recorder->start([this] { ++startsEnded; });
        drain();
        ASSERT_EQ(capture->heldShareableContentAnswers(), 1u);
        recorder->stop();
        // The second start comes before the held content answer arrives, so that one answer must
        // serve the wanted start.
        if (startAgain) recorder->start();
        capture->holdShareableContent(false);
        capture->releaseShareableContent();
        drain();
        // The first start's completion runs exactly once in both cases, even though it never
        // captured.
        EXPECT_EQ(startsEnded, 1);
        EXPECT_EQ(recorder->isRunning, startAgain);
        EXPECT_EQ(capture->streamsMade(), streamsBefore + (startAgain ? 1 : 0));
        EXPECT_EQ(capture->liveStreams().size(), startAgain ? 1u : 0u);
        frames.clear();
        advance(0.1);
        EXPECT_EQ(frames.size(), startAgain ? 6u : 0u);
        // Once begun, a stop ends the stream.
        stop(recorder);
        EXPECT_FALSE(recorder->isRunning);
        EXPECT_TRUE(capture->liveStreams().empty());
    }
}

// The launch screen's warm-up sets no frame block: it runs, and hands on no
// frame, as none is drawn for it.
TEST_F(ScreenRecorderTest, AWarmUpWithoutAFrameBlockRunsWithoutFrames) {
    auto recorder = std::make_shared<ScreenRecorder>(capture, nullptr);
    recorder->start();
    drain();
    started.push_back(recorder);
    ASSERT_TRUE(recorder->isRunning);
    auto* stream = onlyStream();
    ASSERT_NE(stream, nullptr);
    advance(0.1);
    // At least five ticks in 0.1 s. None is held back, since no block keeps a frame.
    EXPECT_GE(stream->framesDelivered(), 5);
    EXPECT_EQ(stream->framesHeldBack(), 0);
    // A consumer set afterwards gets the frames of the next start.
    stop(recorder);
    recorder->frameUpdateBlock = [this](const CapturedFrame& frame) { see(frame); };
    recorder->start();
    drain();
    advance(0.05);
    // The block set after the stop receives the next start's frames: three in 0.05 s.
    EXPECT_EQ(frames.size(), 3u);
}

}  // namespace
